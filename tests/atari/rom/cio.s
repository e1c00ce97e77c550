; The byte loop of CIO's GET and PUT commands (GET RECORD 5, GET CHARACTERS 7,
; PUT RECORD 9, PUT CHARACTERS 11) as 6502 code in the simulated OS ROM, so
; that what CIO spends on every byte is executed rather than assumed. The
; CIOV trap checks the IOCB and the command and jumps here with X = IOCB * 16
; and the caller's return address on the stack.
;
; As in the Atari OS: the IOCB is copied to the zero-page IOCB, whose buffer
; address (ICBALZ) and length (ICBLLZ) serve as the loop's pointer and count.
; For each byte the handler's GET BYTE or PUT BYTE entry is called through
; its table in HATABS (the address - 1 pushed, then RTS) with X = IOCB * 16,
; the byte (PUT) in A; it returns the byte (GET) in A and its status in Y.
; CIO then stores the byte, advances ICBALZ and counts ICBLLZ down, reading
; both anew each time: a handler that moves bytes itself and advances them
; (burst I/O) shortens the loop. At the end ICBLLZ becomes the number of
; bytes moved (the length asked for, still in the IOCB, minus what is left),
; ICBALZ the buffer address again, and the zero-page IOCB goes back to the
; IOCB. The status returns in Y (with the N flag), the last byte in A.
        .include "atari.inc"

TRUNCATED = 137                 ; a record longer than the buffer

cio:    stx ICIDNO
        ldy #0
@in:    lda ICHID,x
        sta ICHIDZ,y
        inx
        iny
        cpy #12
        bne @in
        lda ICCOMZ
        cmp #PUTREC
        bcs put

; GET RECORD and GET CHARACTERS: until the buffer is full, a record also
; until its EOL. When the buffer is full first, the rest of the record is read
; and dropped and the status is 137 (also when the buffer has no room at all).
get:    lda ICBLLZ
        ora ICBLHZ
        beq skip
getbyte:
        ldy #4
        jsr gohand
        sty ICSTAZ
        cpy #0
        bmi done
        ldy #0
        sta (ICBALZ),y
        sta CIOCHR
        ldx ICCOMZ
        cpx #GETREC
        bne :+
        cmp #EOL
        beq last
:       jsr advance
        bne getbyte
        lda ICCOMZ
        cmp #GETREC
        bne done
skip:   ldy #4
        jsr gohand
        sty ICSTAZ
        cpy #0
        bmi done
        sta CIOCHR
        cmp #EOL
        bne skip
        lda #TRUNCATED
        sta ICSTAZ
        bne done

; PUT RECORD and PUT CHARACTERS: the buffer, a record up to and with its
; first EOL; a record without one gets an EOL after its last byte.
put:    ldy #0
        lda (ICBALZ),y
        sta CIOCHR
        ldy #6
        jsr gohand
        sty ICSTAZ
        cpy #0
        bmi done
        lda ICCOMZ
        cmp #PUTREC
        bne :+
        lda CIOCHR
        cmp #EOL
        beq last
:       jsr advance
        bne put
        lda ICCOMZ
        cmp #PUTREC
        bne done
        lda #EOL
        sta CIOCHR
        ldy #6
        jsr gohand
        sty ICSTAZ
        jmp done

last:   jsr advance
done:   ldx ICIDNO
        sec
        lda ICBLL,x
        sbc ICBLLZ
        sta ICBLLZ
        lda ICBLL+1,x
        sbc ICBLHZ
        sta ICBLHZ
        lda ICBAL,x
        sta ICBALZ
        lda ICBAL+1,x
        sta ICBAHZ
        ldy #0
@out:   lda ICHIDZ,y
        sta ICHID,x
        inx
        iny
        cpy #12
        bne @out
        lda CIOCHR
        ldx ICIDNO
        ldy ICSTAZ
        rts

; The next byte of the buffer: ICBALZ up, ICBLLZ down; Z set when none is left.
advance:
        inc ICBALZ
        bne :+
        inc ICBAHZ
:       lda ICBLLZ
        bne :+
        dec ICBLHZ
:       dec ICBLLZ
        lda ICBLLZ
        ora ICBLHZ
        rts

; Calls entry Y of the open handler's table (4 GET BYTE, 6 PUT BYTE) with
; X = IOCB * 16 and A = CIOCHR: the entry (its routine's address - 1) goes on
; the stack and RTS starts the routine, whose RTS returns to our caller.
gohand: tya
        ldy ICHIDZ
        clc
        adc HATABS+1,y
        sta ICSPRZ
        lda HATABS+2,y
        adc #0
        sta ICSPRZ+1
        ldy #1
        lda (ICSPRZ),y
        pha
        dey
        lda (ICSPRZ),y
        pha
        lda CIOCHR
        ldx ICIDNO
        rts
