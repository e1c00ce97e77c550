; Loading display INIT routine at $0640: prints "Loading /" at row 12,
; column 15 and, with a progress bar, a frame of 20 cells two rows below;
; points the loader's spinner at the "/" and its bar at the first cell.
;
; The builder patches this template: the text follows the code (its length
; goes into `textlen`), and the spinner and bar part (initpointers.inc) gets
; the screen offsets and the loader's resident addresses. After the code,
; the offsets of the patch points follow in the resource.
        .include "atari.inc"

        .code
init:   lda #1
        sta CRSINH              ; no cursor
        lda #12
        sta ROWCRS
        lda #15
        sta COLCRS
        ldx #0
        stx COLCRS+1
        lda #PUTCHR             ; put bytes through IOCB 0
        sta ICCOM
        lda #<text
        sta ICBAL
        lda #>text
        sta ICBAH
textlen:
        lda #9
        sta ICBLL
        stx ICBLH
        jsr CIOV
        .include "initpointers.inc"
text:
