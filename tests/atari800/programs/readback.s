; Runs as AUTORUN.SYS from an Atari DOS 2 disk (run address `run`): reads
; D1:DATA.BIN through the DOS's own handler into `buffer` in one GET
; CHARACTERS, keeps the status and the count, then writes the first 256
; bytes it read as D1:OUT.BIN and stays at `stop`. Every CIO status is kept.
        .include "atari.inc"

buffer  = $4000
maxread = $2000

        .code
run:    ldx #$10
        lda #<inname
        ldy #>inname
        jsr setname
        lda #4                  ; read
        jsr open
        sty openstatus
        lda #<maxread
        ldy #>maxread
        jsr setbuffer
        lda #GETCHR
        jsr cio
        sty getstatus
        lda ICBLL,x             ; what GET CHARACTERS moved
        sta count
        lda ICBLH,x
        sta count+1
        jsr close
        sty closestatus

        lda #<outname
        ldy #>outname
        jsr setname
        lda #8                  ; write
        jsr open
        sty wopenstatus
        lda #0
        ldy #1                  ; 256 bytes
        jsr setbuffer
        lda #PUTCHR
        jsr cio
        sty putstatus
        jsr close
        sty wclosestatus
stop:   jmp stop

; A/Y: the file name of IOCB 1
setname:
        sta ICBAL,x
        tya
        sta ICBAH,x
        rts

; OPEN IOCB 1 with aux1 = A
open:   sta ICAX1,x
        lda #0
        sta ICAX2,x
        lda #OPEN
        ; fall through
cio:    sta ICCOM,x
        jsr CIOV
        ldx #$10
        rts

close:  lda #CLOSE
        bne cio

; `buffer` and a length of A (low) / Y (high) for IOCB 1
setbuffer:
        sta ICBLL,x
        tya
        sta ICBLH,x
        lda #<buffer
        sta ICBAL,x
        lda #>buffer
        sta ICBAH,x
        rts

inname:         .byte "D1:DATA.BIN", EOL
outname:        .byte "D1:OUT.BIN", EOL
openstatus:     .byte 0
getstatus:      .byte 0
count:          .word 0
closestatus:    .byte 0
wopenstatus:    .byte 0
putstatus:      .byte 0
wclosestatus:   .byte 0
