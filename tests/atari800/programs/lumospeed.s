; Runs from a LumoDOS disk as its AR0 program: first reads the sectors
; listed at `sectors` (words, ended by 0) one SIOV call each, as plainly as
; a loader does, into one buffer; stays a moment at `looped`; then reads
; D1:BIG.DAT through CIO on IOCB 1 (OPEN, one GET CHARACTERS of `length`
; bytes into `data`, CLOSE) and stays at `stop`. The test sets `seclen`,
; `sectors` and `length` in a segment of its own; the frames between the
; stops at `run`, `looped` and `stop` are the times of the two reads.
        .include "atari.inc"

DATA    = $3400                 ; the file goes to $3400-$B3FF

        .zeropage
at:     .res 2

        .code
run:    lda #<sectors
        sta at
        lda #>sectors
        sta at+1
next:   ldy #0
        lda (at),y
        iny
        ora (at),y
        beq looped
        lda #$31
        sta DDEVIC
        lda #1
        sta DUNIT
        lda #'R'
        sta DCOMND
        lda #$40
        sta DSTATS
        lda #<buffer
        sta DBUFLO
        lda #>buffer
        sta DBUFHI
        lda #$0F
        sta DTIMLO
        lda seclen
        sta DBYTLO
        lda seclen+1
        sta DBYTHI
        lda (at),y
        sta DAUX2
        dey
        lda (at),y
        sta DAUX1
        jsr SIOV
        bpl :+
        sty siostatus           ; the last failure
:       lda at
        clc
        adc #2
        sta at
        bcc next
        inc at+1
        bne next

looped: ldx #$10
        lda #OPEN
        sta ICCOM,x
        lda #4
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
        lda #GETCHR
        sta ICCOM,x
        lda #<DATA
        sta ICBAL,x
        lda #>DATA
        sta ICBAH,x
        lda length
        sta ICBLL,x
        lda length+1
        sta ICBLH,x
        jsr CIOV
        sty getstatus
        ldx #$10
        lda ICBLL,x
        sta got
        lda ICBLH,x
        sta got+1
        lda #CLOSE
        sta ICCOM,x
        jsr CIOV
        sty closestatus
stop:   jmp stop

name:           .byte "D1:BIG.DAT", EOL
siostatus:      .byte 1
openstatus:     .byte 0
getstatus:      .byte 0
closestatus:    .byte 0
got:            .word 0

        .bss
seclen:         .res 2
length:         .res 2
sectors:        .res 2 * 300
buffer:         .res 256
