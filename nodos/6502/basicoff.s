; INIT routine at $0600 in front of the first stream: on an XL/XE operating
; system (a JMP at $FCD8) it switches the built-in BASIC off, and when BASIC
; had kept RAMTOP at $A0, moves the screen up to the memory it leaves by
; reopening the screen editor on IOCB 0. Exactly 63 bytes ($0600-$063E).
        .include "atari.inc"
        .include "editor.inc"

        .code
basicoff:
        lda $FCD8
        cmp #$4C
        bne done
        lda #1
        sta BASICF
        lda PORTB
        ora #2                  ; bit 1 set: BASIC off
        sta PORTB
        lda RAMTOP
        cmp #$A0
        bne done
        lda #$C0
        sta RAMTOP
        lda #$FF                ; IOCB 0 closed, then opened anew
        sta ICHID
        openeditor ename
done:   rts
ename:  .byte "E:"
        .assert * - basicoff = 63, error, "the BASIC-off routine must be 63 bytes"
