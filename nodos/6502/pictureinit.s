; Loading picture INIT routine at $0640: reads the 8 sectors of the picture
; area straight into screen memory, then points the loader's spinner and
; progress bar into the picture. The builder patches the first sector into
; the command block and the spinner and bar parts as in the text routine.
        .include "atari.inc"

        .code
init:   ldx #11
@copy:  lda block,x
        sta DDEVIC,x
        dex
        bpl @copy
        lda SAVMSC
        sta DBUFLO
        lda SAVMSC+1
        sta DBUFHI
@read:  jsr SIOV
        lda #$40                ; SIO left its status there
        sta DSTATS
        clc
        lda DBUFLO
        adc #128
        sta DBUFLO
        bcc @same
        inc DBUFHI
@same:  inc DAUX1
        lda DAUX1
        sec
        sbc block+10
        cmp #8
        bne @read
        .include "initpointers.inc"
; Device $31, unit 1, "R", direction $40, buffer (screen), time-out $0F,
; 128 bytes, the first sector of the picture area.
block:  .byte $31, 1, $52, $40, 0, 0, $0F, 0, 128, 0, 0, 0
