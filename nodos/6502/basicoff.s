; INIT routine at $0600 in front of the first stream: switches the built-in
; BASIC of an XL/XE off, and when RAM then answers at $A000 where BASIC kept
; RAMTOP at $A0, moves the screen up to the memory it leaves by reopening the
; screen editor on IOCB 0. Exactly 63 bytes ($0600-$063E).
;
; No test of the OS: Atari's XL/XE OS and AltirraOS differ in the bytes that
; programs used to look at. Setting bit 1 of PORTB is harmless where it does
; not switch BASIC: on a 400/800 $D301 is the PIA's port for joysticks 3 and
; 4, set to input by the OS, and $03F8 (BASICF on an XL/XE) is unused. RAM
; is what decides: a cartridge keeps its ROM at $A000, and where there is
; no memory at all the byte read back is not the one written, so the screen
; stays where it is.
        .include "atari.inc"

        .code
basicoff:
; The name of the screen editor, at the routine's first byte so that its
; address has the low byte 0 that X holds for IOCB 0 below. As code, the
; two bytes are EOR $3A: only A and the flags change.
ename:  .byte "E:"
        lda PORTB
        ora #2                  ; bit 1 set: BASIC off
        sta PORTB
        ldx #1
        stx BASICF              ; and off after RESET too
        bit RAMTOP              ; V = bit 6: set for $C0, nothing to move
        bvs done
        ldy $A000               ; RAM when $A000 keeps what is written
        iny                     ; there: a byte it did not hold before
        sty $A000
        cpy $A000
        bne done
        lda #$C0
        sta RAMTOP
        lda #$FF                ; IOCB 0 closed, then opened anew
        sta ICHID
        dex                     ; X = 0: IOCB 0
        lda #OPEN
        sta ICCOM
        stx ICBAL               ; ename: low byte 0
        lda #>ename
        sta ICBAH
        lda #$0C
        sta ICAX1
        jsr CIOV
done:   rts
        .assert <ename = 0, error, "the editor's name must start the page"
        .assert * - basicoff = 63, error, "the BASIC-off routine must be 63 bytes"
