; Runs from a LumoDOS disk as its AR0 program and carries out, in order, the
; CIO calls that the test put at `script`, 8 bytes each:
;   IOCB * 16, command, aux1, aux2 (set for OPEN only), buffer, length
; and for each keeps 4 bytes at `results`: the status (Y), ICBLL, ICBLH and
; A (the byte of a GET into A). An IOCB byte of $FE calls `mark` instead
; (a place to stop at and look at memory or change it), $FF ends the script:
; the program then stays at `stop`.
        .include "atari.inc"

ENTRIES = 128

        .zeropage
op:     .res 2
res:    .res 2
areg:   .res 1

        .code
run:    lda #<script
        sta op
        lda #>script
        sta op+1
        lda #<results
        sta res
        lda #>results
        sta res+1
next:   ldy #0
        lda (op),y
        cmp #$FF
        beq stop
        cmp #$FE
        bne call
        jsr mark
        jmp advance
call:   tax
        iny
        lda (op),y
        sta ICCOM,x
        cmp #OPEN
        bne :+
        iny
        lda (op),y
        sta ICAX1,x
        iny
        lda (op),y
        sta ICAX2,x
:       ldy #4
        lda (op),y
        sta ICBAL,x
        iny
        lda (op),y
        sta ICBAH,x
        iny
        lda (op),y
        sta ICBLL,x
        iny
        lda (op),y
        sta ICBLH,x
        jsr CIOV
        sta areg
        tya
        ldy #0
        sta (res),y
        lda (op),y
        tax
        lda ICBLL,x
        iny
        sta (res),y
        lda ICBLH,x
        iny
        sta (res),y
        lda areg
        iny
        sta (res),y
advance:
        lda op
        clc
        adc #8
        sta op
        bcc :+
        inc op+1
:       lda res
        clc
        adc #4
        sta res
        bcc next
        inc res+1
        bne next

mark:   nop
        rts

stop:   jmp stop

        .bss
script:         .res 8 * ENTRIES
results:        .res 4 * ENTRIES
