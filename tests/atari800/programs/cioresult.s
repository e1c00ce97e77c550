; Runs from a LumoDOS disk as its AR0 program (run address `run`): writes
; the 16 bytes of `text` to D1:RESULT.DAT through CIO on IOCB 1, keeps the
; status of the OPEN, the PUT CHARACTERS and the CLOSE, and stays at `stop`.
        .include "atari.inc"

        .code
run:    ldx #$10
        lda #OPEN
        sta ICCOM,x
        lda #8                  ; write
        sta ICAX1,x
        lda #0
        sta ICAX2,x
        lda #<name
        sta ICBAL,x
        lda #>name
        sta ICBAH,x
        jsr CIOV
        sty openstatus
        ldx #$10
        lda #PUTCHR
        sta ICCOM,x
        lda #<text
        sta ICBAL,x
        lda #>text
        sta ICBAH,x
        lda #textend-text
        sta ICBLL,x
        lda #0
        sta ICBLH,x
        jsr CIOV
        sty putstatus
        ldx #$10
        lda #CLOSE
        sta ICCOM,x
        jsr CIOV
        sty closestatus
stop:   jmp stop

name:           .byte "D1:RESULT.DAT", EOL
text:           .byte "WRITTEN BY CIO.", EOL
textend:
openstatus:     .byte 0
putstatus:      .byte 0
closestatus:    .byte 0
