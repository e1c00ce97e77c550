; The plain way to read sectors: SIOV called for sector after sector of a
; drive into one buffer, with nothing else done between the reads. The test
; sets the drive (`dcb` + 1), the first sector (`dcb` + 10) and the last one
; (`last`). From `begin` to `stop` the loop reads them all; a read that
; fails ends it early and leaves its status in `status`.
        .include "atari.inc"

        .code
run:    ldx #11
@copy:  lda dcb,x
        sta DDEVIC,x
        dex
        bpl @copy
begin:
@read:  lda #$40                ; SIO leaves its status here
        sta DSTATS
        jsr SIOV
        tya
        bmi @failed
        lda DAUX1
        cmp last
        lda DAUX2
        sbc last+1
        bcs stop
        inc DAUX1
        bne @read
        inc DAUX2
        bne @read
@failed:
        sty status
stop:   jmp stop

; Disk drive $31, unit 1 (the test sets it), "R", direction $40, the buffer,
; time-out $0F, 128 bytes, the sector.
dcb:    .byte $31, 1, $52, $40
        .word buffer
        .byte $0F, 0
        .word 128
        .word 1
last:   .word 1
status: .byte 0
buffer: .res 128
