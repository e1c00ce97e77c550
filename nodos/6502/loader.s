; NoDOS boot loader: reads the XEX-like streams of a NoDOS disk sector by
; sector and runs them. One source for all variants; the variant's file sets
;   B       boot sectors (the loader's code and data, 128 bytes each)
;   SPIN    spinner and progress bar; the sector buffer follows the code
;   PACK    ZX02 segments (start $0000, then the load address)
;   HS      high-speed reading at the POKEY divisor the drive announces
;   INPLACE sectors that hold only bytes of a long segment are read straight
;           to their place instead of through the buffer, and a sector whose
;           bytes are all used is not read again when loading resumes
;   RESADDR where the resident part runs: up to $01FF, above the stack
; and then includes this file. The boot sectors are assembled at $0400; the
; resource builder finds the bytes to relocate by assembling at $0500 too.
;
; Resident part. What must outlive an INIT routine that overwrites the loader
; pages lives at the top of the stack page: the current sector and buffer
; index, the command block, the OS read, the check of the boot area with its
; reload, the spinner and bar pointers and the high-speed divisor. Everything
; else runs from the loader pages, whose bytes are back to their state on
; disk at the end of every segment (self-modified operands are restored), so
; that their XOR is $5A whenever an INIT routine is called.
;
; Zero page is left alone: segments may load there.

        .include "atari.inc"
        .macpack longbranch

.ifndef SPIN
SPIN    = 0
.endif
.ifndef PACK
PACK    = 0
.endif
.ifndef HS
HS      = 0
.endif
.ifndef INPLACE
INPLACE = 0
.endif

        .code
start:
.if SPIN
buffer  = start + B * 128       ; the 128 bytes after the boot sectors
.else
buffer  = $0100                 ; the bottom of the stack page
.endif

; ---- boot header --------------------------------------------------------
        .byte 0                 ; boot flags
        .byte B                 ; boot sectors
        .word start             ; load address
        .word dosini            ; initialisation address (DOSINI)

; ---- boot continuation (start + 6) ---------------------------------------
; The OS has loaded the boot sectors and calls here. The stack moves below
; the resident part before that is copied in, so that interrupts cannot
; overwrite it; the OS's return address is dropped: the loader never returns.
        ldx #<(RESADDR - 1)
        txs
        inx
@copy:  lda resimg - <RESADDR,x ; up to $01FF
        sta $0100,x
        inx
        bne @copy
.if HS
        ; Ask the drive for its high-speed divisor (command $3F, 1 byte).
        ; A drive that fails to answer keeps the OS routine.
        jsr setdcb
        lda #$3F
        sta DCOMND
        lda #<divisor
        sta DBUFLO
        lda #>divisor
        sta DBUFHI
        lda #1
        sta DBYTLO
        jsr SIOV
        tya                     ; the status
        bpl resume
        lda #$FF
        sta divisor
.endif

; ---- resume point ---------------------------------------------------------
; Reached at boot, after every INIT routine (through the resident re-entry)
; and from the menu program: the current sector is read again, since an INIT
; routine may have used the buffer (with INPLACE not when its bytes are all
; used, as at boot).
resume: lda #0
        sta INITAD+1
.if INPLACE
        ldx index               ; a used-up buffer is not needed again
        bmi segment
.endif
        jsr read

; ---- segments --------------------------------------------------------------
segment:
        jsr getbyte
        sta store+1
        jsr getbyte
        sta store+2
        tay
        and store+1
        cmp #$FF
        beq segment             ; $FFFF between segments
        tya
        ora store+1
        bne ordinary
.if PACK
        jsr getbyte             ; start $0000: the end mark, or a ZX02
        sta put+1               ; segment whose load address follows
        jsr getbyte
        sta put+2
        ora put+1
        jne zx02
        lda #$FF                ; back to its state on disk
        sta put+1
        sta put+2
.endif
        jmp (RUNAD)             ; the end mark: a program that returns
                                ; lands on the reset vector (below)

; An ordinary segment: the bytes go one by one from the buffer to the
; address in `store` until it reaches the end address, which stands in the
; two compare instructions. At the end of the segment both hold the end
; address, so their bytes cancel in the XOR of the boot area.
ordinary:
        jsr getbyte
        sta endlo+1
        jsr getbyte
        sta endhi+1
body:   jsr bufx
bodybyte:
        lda buffer,x
store:  sta $FFFF
        lda store+1
endlo:  cmp #$FF
        bne bodyinc
        lda store+2
endhi:  cmp #$FF
        beq bodydone
bodyinc:
        inc store+1
        bne bodynext
        inc store+2
bodynext:
        inx
        bpl bodybyte
        stx index
.if INPLACE
        bmi inplace
.else
        bmi body
.endif
bodydone:
        inx
        stx index

; End of a segment: the INIT routine runs when the segment set one.
segend: lda INITAD+1
        jeq segment
        lda #>(reentry - 1)
        pha
        lda #<(reentry - 1)
        pha
        jmp (INITAD)

.if INPLACE
; The buffer is used up. Unless the segment ends in the page that the next
; sector would reach, that sector is read straight to its place, but only
; into $0400-$CEFF: below are the OS's vectors and command block, above the
; hardware registers, all in use while the OS reads.
inplace:
.if HS
        ldy divisor             ; the loader's own routine reads into the buffer
        iny
        bne body
.endif
        ldy store+2
        cpy #>$0400
        bcc body
        cpy #>$CF00
        bcs body
        ldx store+1
        cpx #$80                ; C: the sector ends in the next page
        tya
        adc #0                  ; the page of store + 128
        cmp endhi+1
        bcs body                ; the segment ends in it or before
        txa                     ; store + 128: where the bytes go on
        eor #$80
        sta store+1
        bmi @same
        inc store+2
@same:  txa                     ; the sector goes to the old store, Y its page
        jsr nextto
        beq inplace             ; X = 0 after it
.endif

; ---- reading -----------------------------------------------------------------
; The next byte of the stream in A.
getbyte:
        jsr bufx
        lda buffer,x
        inc index
.if INPLACE
bufhave:
.endif
dosini: rts

; X = buffer index of the next byte; the next sector is read first when the
; buffer is used up.
bufx:   ldx index
        bpl bufhave
.if INPLACE
        asl index               ; it is $80 when used up: now 0
        lda #<buffer
        ldy #>buffer
; Reads the next sector to the address in A (low) and Y (high); X = 0
; after it. Every read of bufx points the command block at the buffer
; again, and the last read before a segment ends is one of them: the resume
; point reads into the buffer.
nextto: sta dcb+4
        sty dcb+5
.endif
        inc sector
        bne bufsame
        inc sector+1
bufsame:
flash:  inc COLBK
.if SPIN
spincall:
        jsr progress
.endif
.if INPLACE
        jmp read                ; X = 0 after it
.else
        jsr read
        ldx #0
        stx index
bufhave:
        rts
.endif

.if HS
; The current sector: at high speed when the drive announced a divisor,
; tried twice, then with the OS. A drive that took two tries and still
; failed is read with the OS from then on: one that announces high speed
; but cannot keep up would cost two failed tries for every sector.
read:   ldx divisor
        inx
        beq @os
        jsr hsread
        bcc hsdone
        jsr hsread
        bcc hsdone
        lda #$FF
        sta divisor
@os:    jmp osread
.if INPLACE
hsdone: ldx #0                  ; as after osread
        rts
.else
hsdone  = bufhave               ; an RTS
.endif
.else
read    = osread
.endif

.if SPIN
; The spinner character by the sector number, then one bar cell each time
; the accumulator carries. Both pointers are $FFFF (nowhere) until an INIT
; routine sets them.
progress:
        lda sector
        and #3
        tax
        lda spinchars,x
        jsr spinner
        clc
        lda acc
        adc step
        sta acc
        lda acc+1
        adc step+1
        sta acc+1
        bcc @done
        lda #$0E                ; "." in screen code
        jsr barcell
        inc barcell+1
        bne @done
        inc barcell+2
@done:  rts
spinchars:
        .byte $0F, $0D, $3C, $7C ; / - \ |
.endif

.if HS
; Reads the current sector into the buffer by driving POKEY at the drive's
; divisor, with interrupts off. Carry set when the drive did not answer,
; answered with something else than ACK and COMPLETE, or the data checksum
; was wrong.
hsread: sei
        inc CRITIC              ; 0 outside the OS's SIO
        lda divisor
        sta AUDF3
        lda #0
        sta AUDF4
        sta sum
        sta IRQEN
        lda #$28                ; channel 3 at 1.79 MHz, joined with 4
        sta AUDCTL
        lda #$23                ; serial output clocked by channel 4
        sta SKCTL
        sta SKRES
        lda #$34                ; command line asserted
        sta PBCTL
        ldx #LEAD
        jsr buswait
        lda #$10
        sta IRQEN
        lda #$31
        jsr send
        lda #$52
        jsr send
        lda sector
        jsr send
        lda sector+1
        jsr send
        lda sum
        jsr send
        lda #$08                ; wait until the last bit has left
        sta IRQEN
@shift: lda IRQST
        and #$08
        bne @shift
        ldx #TRAIL
        jsr buswait
        lda #$3C                ; command line released
        sta PBCTL
        lda #$13                ; receive
        sta SKCTL
        sta SKRES
        lda #$20
        sta IRQEN
        ldx #2
        jsr getser
        bcs @fail
        cmp #'A'
        bne @fail
        ldx #100                ; the drive may have to seek
        jsr getser
        bcs @fail
        cmp #'C'
        bne @fail
        lda #0
        sta sum
        tay
@data:  ldx #2
        jsr getser
        bcs @fail
        sta buffer,y
        jsr addsum
        iny
        bpl @data
        ldx #2
        jsr getser
        bcs @fail
        cmp sum
        clc
        beq @end
@fail:  sec
@end:   lda POKMSK
        sta IRQEN
        lda SSKCTL
        sta SKCTL
        dec CRITIC
        cli
        rts

; Sends A as the next byte of the command frame.
send:   sta SEROUT
        jsr addsum
@wait:  lda IRQST
        and #$10
        bne @wait
        lda #0
        sta IRQEN
        lda #$10
        sta IRQEN
        rts

; The waits on the command line, counted in cycles at the faster NTSC clock
; (1.79 MHz) and made no shorter by screen DMA or the vertical blank: from
; the line going low to the first start bit (750 to 1600 us; the wait and
; the way to SEROUT take 7 * LEAD + 31 cycles, 768 us) and from the last
; stop bit to the line going high (650 to 950 us; 7 * TRAIL + 19 cycles and
; the poll that sees the bit go, 676 us). 7 * X + 11 cycles with the call.
LEAD    = 192
TRAIL   = 170
buswait:
@wait:  nop
        dex
        bne @wait
        rts

; Adds A to the checksum, with the carry folded back in.
addsum: clc
        adc sum
        adc #0
        sta sum
        rts

; The next byte from the serial port in A with carry clear, or carry set
; when none came within X frames.
getser: txa
        clc
        adc RTCLOK+2
        tax
@wait:  lda IRQST
        and #$20
        beq @got
        cpx RTCLOK+2
        bne @wait
        sec
        rts
@got:   lda #0
        sta IRQEN
        lda #$20
        sta IRQEN
        lda SERIN
        clc
        rts

sum     = DUNUSE            ; scratch: the OS read copies the block anew
.endif

.if PACK
; ---- ZX02 ------------------------------------------------------------------
; Decodes into memory from the load address in `put`. Lengths and the high
; part of offsets are 8-bit: 256 comes out as 0 and counts 256 times.
; `noff` holds the last offset as its complement minus one, ready to add:
; source = destination + noff. Back-references read the destination memory.
zx02:
@lit:   jsr elias
        sta len
@copy:  jsr getbyte
        jsr put
        dec len
        bne @copy
        jsr getbit
        bcs @new
        jsr elias               ; copy from the last offset
        jsr copy
        jsr getbit
        bcc @lit
@new:   jsr elias               ; copy from a new offset
        beq @end                ; 256: the end marker
        adc #$FF                ; m - 1 (carry is clear after elias)
        lsr
        eor #$FF
        sta noff+1
        lda #0
        ror
        sta noff
        jsr getbyte
        lsr                     ; bit 0: first control bit of the length
        ora noff
        eor #$FF
        sta noff
        jsr eliasc
        clc
        adc #1                  ; length = h + 1; h = 256 gives 1
        jsr copy
        jsr getbit
        bcs @new
        bcc @lit
@end:   lda #$FF            ; back to the state on disk; the store
        sta put+1               ; and compare operands both hold $0000
        sta put+2
        sta src+1
        sta src+2
        sta noff
        sta noff+1
        lda #$80
        sta bits
        lda #0
        sta endlo+1
        sta endhi+1
        jmp segend

; Copies A bytes (0 = 256) from destination + noff.
copy:   sta len
        clc
        lda put+1
        adc noff
        sta src+1
        lda put+2
        adc noff+1
        sta src+2
src:    lda $FFFF
        inc src+1
        bne @same
        inc src+2
@same:  jsr put
        dec len
        bne src
        rts

; Stores A at the destination and advances it.
put:    sta $FFFF
        inc put+1
        bne @done
        inc put+2
@done:  rts

; An interlaced Elias gamma number in A (256 as 0), Z set for 0, carry clear;
; eliasc takes the first control bit from the carry.
elias:  jsr getbit
eliasc: lda #1
        sta val
        bcc @done
@more:  jsr getbit
        rol val
        jsr getbit
        bcs @more
@done:  lda val
        rts

; The next bit of the stream in the carry. The bit byte holds the bits not
; yet used followed by a marker bit; when only the marker is left the next
; byte of the stream becomes the bit byte.
getbit: asl bits
        bne @done
        jsr getbyte
        sec
        rol
        sta bits
@done:  rts

noff:   .word $FFFF
bits:   .byte $80
val:    .byte 0
len:    .byte 0
.endif

; ---- resident part -------------------------------------------------------------
resimg:
        .org RESADDR
resstart:
        .word fail - 1          ; on top of the stack while the program runs
; The command block of every read: device $31, unit 1, "R", direction
; $40, the buffer, time-out $0F, 128 bytes, and the current sector, which is
; followed by the buffer index ($80 and above: read the next sector first).
dcb:    .byte $31, 1, $52, $40
        .word buffer
        .byte $0F, 0
        .word 128
sector: .word B
index:  .byte $80

; Copies the command block to $0300; Y = $FF afterwards.
setdcb: ldy #11
@copy:  lda dcb,y
        sta DDEVIC,y
        dey
        bpl @copy
        rts

; Reads the current sector with the OS. SIOV with the command block at
; $0300; a failed read restarts the machine.
osread: jsr setdcb
siocall:
        jsr SIOV
        tya                     ; the status
        bmi fail
.if INPLACE
        ldx #0                  ; what bufx returns
.endif
        rts
fail:   jmp ($FFFC)

; INIT routines return here. When the XOR of the boot area is not $5A the
; routine has overwritten the loader pages: they are read from sectors 1 to
; B again before loading goes on.
reentry:
        lda #$5A
.if B = 3
        ldx #127                ; three sectors: shorter in steps of 128
@xor:
.repeat B, I
        eor start + I * 128,x
.endrep
        dex
        bpl @xor
        inx
.else
        ldx #0
@xor:
.repeat B / 2, I
        eor start + I * 256,x
.endrep
        inx
        bne @xor
.if B .mod 2
        ldx #127
@half:  eor start + (B - 1) * 128,x
        dex
        bpl @half
        inx
.endif
.endif
        tay                     ; Z: the XOR was $5A
        beq @back
@reload:
        jsr setdcb              ; X = sector - 1 here, Y = $FF after
        iny
        sty DAUX2
        sty DBUFLO
        txa
        lsr
        ror DBUFLO              ; even sector: second half of the page
        adc #>start
        sta DBUFHI
        inx
        stx DAUX1
        jsr siocall
        ldx DAUX1
        cpx #B
        bne @reload
@back:  jmp resume

.if SPIN
; The INIT routine of the loading display points these at the screen.
spinner:
        sta $FFFF
        rts
barcell:
        sta $FFFF
        rts
acc:    .word 0
step:   .word 0
.endif

.if HS
divisor:
        .byte $FF               ; $FF: read with the OS
.endif
resend:
        .reloc

.if resend <> $0200
        .error .sprintf("the resident part must end at $01FF: set RESADDR = $%04X", $0200 - (resend - resstart))
.endif
.if resstart < $0186
        .error "the resident part does not fit in $0186-$01FF"
.endif

; ---- check byte and signature --------------------------------------------------
        .assert * <= start + B * 128 - 6, error, "loader does not fit its boot sectors"
        .res start + B * 128 - 6 - *, 0
check:  .byte 0                 ; set by the resource builder
        .byte "NoDOS"
