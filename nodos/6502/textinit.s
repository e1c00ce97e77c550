; Loading display INIT routine at $0640: prints "Loading /" at row 12,
; column 15 and, with a progress bar, a frame of 20 cells two rows below;
; points the loader's spinner at the "/" and its bar at the first cell.
;
; The builder patches this template: the text follows the code (its length
; goes into `textlen`), the spinner and bar code gets the loader's resident
; addresses, and parts that are not wanted become NOPs. The three parts
; keep fixed shapes that the builder checks:
;   spinner, bar pointer: CLC, LDA SAVMSC, ADC #lo, STA ptr,
;                         LDA SAVMSC+1, ADC #hi, STA ptr+1
;   bar parameters:       LDA #, STA acc / acc+1 / step / step+1
; After the code, the offsets of the patch points follow in the resource.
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
spinner:
        clc
        lda SAVMSC
        adc #<503               ; the "/"
        sta $FFFF
        lda SAVMSC+1
        adc #>503
        sta $FFFF
barptr: clc
        lda SAVMSC
        adc #<570               ; row 14, column 10
        sta $FFFF
        lda SAVMSC+1
        adc #>570
        sta $FFFF
barpar: lda #0
        sta $FFFF
        lda #0
        sta $FFFF
        lda #0
        sta $FFFF
        lda #0
        sta $FFFF
tail:   rts
text:
