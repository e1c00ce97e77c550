; Waits at `wait` for a key code in CH, keeps it in `key`, and stays at `stop`.
        .include "atari.inc"

        .code
run:    lda #$FF                ; no key yet
        sta CH
wait:   lda CH
        cmp #$FF
        beq wait
        sta key
        lda #$FF
        sta CH
stop:   jmp stop

key:    .byte 0
