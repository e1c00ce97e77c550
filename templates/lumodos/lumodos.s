; LumoDOS: a small disk operating system that lives in the first sectors of
; its disk. The OS boot loads it at $0700; it installs the D: handler, raises
; MEMLO above itself and, on the first start, runs the first file that matches
; ????????.AR0 as a binary load file. Files use the Atari DOS 2 layout: the
; VTOC in sector 360 (DOS 2.5 enhanced density: also sector 1024; MyDOS: the
; sectors below 360 as well), the directory in sectors 361-368, and sector
; chains whose last three bytes hold the link and the byte count.
;
; Build options, set by the file that includes this one:
;   SECLEN    128 or 256 bytes per sector (sectors 1-3 always hold 128)
;   FS25      1: Atari DOS 2.5 enhanced density (second map in sector 1024)
;   MYDOSFS   1: MyDOS layout with 16-bit sector links
;   LASTSEC   the disk's highest sector number
;   VTOCSECS  VTOC sectors (MyDOS: 360, 359, ...)
;   WRITABLE  1: files can be written, appended, deleted, renamed and locked
;   NFILES    files open at the same time (1 to 8)
;   HISPEED   1: sectors are read at the drive's high speed when it has one
;   BURST     burst I/O: 0 none, 1 GET CHARACTERS, 2 GET and PUT CHARACTERS;
;             with it, sectors that a GET CHARACTERS wants whole are read
;             straight into the caller's buffer
;   NAME      the DOS and variant name, kept in the boot area
        .include "atari.inc"

DLEN    = SECLEN - 3            ; data bytes in a sector
WIDE    = MYDOSFS
.if MYDOSFS
BOOTFLAG = 'M'                  ; MyDOS disks start with "M"
.else
BOOTFLAG = 0
.endif
.if FS25
VTOCLEN = 16 + 128              ; sector 360's start, then sector 1024
.else
VTOCLEN = VTOCSECS * SECLEN
.endif
.if MYDOSFS
MAPEND  = LASTSEC + 1           ; the first sector beyond the map
.elseif FS25
MAPEND  = 1024
.else
MAPEND  = 720
.endif
.if WIDE
FILEFLAG = $46                  ; in use, written by DOS 2, 16-bit links
.else
FILEFLAG = $42
.endif

; Status codes.
OK      = 1
ENDFILE = 136
WRITEONLY = 131                 ; the channel's file is being written
NOTOPEN = 133                   ; the channel has no file
READONLY = 135                  ; the channel's file is being read
NOTIMP  = 146
NOFCB   = 161
FULL    = 162
FILENUM = 164
BADNAME = 165
LOCKED  = 167
DIRFULL = 169
NOFILE  = 170

; The file manager's zero page.
zbuf    = FMSZPG                ; the sector buffer in use
zptr    = FMSZPG+2              ; file name, map byte
zsec    = FMSZPG+4              ; the sector to transfer
ztmp    = FMSZPG+6

.macro  cmpsec value            ; C set when zsec >= value
        lda zsec
        cmp #<(value)
        lda zsec+1
        sbc #>(value)
.endmacro

        .code
; --- Boot sectors -------------------------------------------------------------
start:  .byte BOOTFLAG
.if SECLEN = 256
        .byte 3                 ; the OS reads the three 128-byte sectors
.else
        .byte (codeend - start + 127) / 128
.endif
        .word start
        .word dosini

; Boot continuation. On 256-byte disks it reads the rest of the DOS, which
; follows in sectors 4, 5, ... (256 bytes each) right after the first 384 bytes.
.if SECLEN = 256
LASTDOS = 3 + (codeend - start - 384 + 255) / 256
        lda #4
        sta zsec
        lda #0
        sta zsec+1
        lda #<(start + 384)
        sta zbuf
        lda #>(start + 384)
        sta zbuf+1
bload:  lda #'R'
        jsr stdio
        bmi bfail
        inc zbuf+1
        inc zsec
        lda zsec
        cmp #LASTDOS + 1
        bne bload
.endif
        clc
bootrts:
        rts
.if SECLEN = 256
bfail:  sec
        rts
.endif

.if HISPEED
; Reads or writes sector zsec (command A): reads at the drive's high speed
; when it has one (asked once per drive), through the OS when it has none,
; writes through the OS. A sector that fails twice at high speed is read
; through the OS, and so is every sector of that drive from then on: a drive
; that answers $3F but does not take fast command frames (or cannot keep up
; with them) would cost two failed tries for every sector.
dosio:  cmp #'R'
        bne stdio
        ldx curunit
        lda hsdiv,x
        bne :+
        jsr hsquery
:       cmp #$FF
        beq @os
        jsr hsxfer
        bcc bootrts
        jsr hsxfer
        bcc bootrts
        jsr hsnone
@os:    lda #'R'
.else
dosio   = stdio
.endif

; Fills the device control block for sector zsec of drive curunit, buffer
; zbuf, command A, and transfers the sector through the OS: status in Y.
stdio:  jsr dcb
        jmp SIOV
dcb:    sta DCOMND
        cmp #'W'                ; 'W' sends data ($80), the others receive
        lda #$40
        bcc :+
        asl
:       sta DSTATS
        lda #$31
        sta DDEVIC
        lda curunit
        sta DUNIT
        lda zbuf
        sta DBUFLO
        lda zbuf+1
        sta DBUFHI
        lda #$0F
        sta DTIMLO
        lda #<SECLEN
        sta DBYTLO
        lda #>SECLEN
        sta DBYTHI
        lda zsec
        sta DAUX1
        lda zsec+1
        sta DAUX2
        rts

curunit:        .byte 1         ; drive of the current operation
coldflag:       .byte 1         ; the first start runs the AR0 file
.if SECLEN = 256
        ; The OS boots only the three 128-byte sectors: the boot continuation
        ; and all it calls and reads must lie in them.
        .assert * <= start + 384, error, "the boot continuation lies in the first 384 bytes"
.endif

; --- Start and RESET ----------------------------------------------------------
; The OS calls this after the boot and after every RESET: the D: handler goes
; (back) into the handler table, MEMLO above the DOS, and every file is closed.
dosini: ldx #0
        ldy #$FF
hfind:  lda HATABS,x
        bne @used
        cpy #$FF
        bne @next
        txa
        tay                     ; the first free entry (A: not 'D')
@used:  cmp #'D'
        beq hset
@next:  inx
        inx
        inx
        cpx #MAXDEV + 3
        bcc hfind
        tya
        tax
        bmi hdone               ; the table is full
hset:   lda #'D'
        sta HATABS,x
        lda #<handler
        sta HATABS+1,x
        lda #>handler
        sta HATABS+2,x
hdone:  lda #<memend
        sta MEMLO
        lda #>memend
        sta MEMLO+1
        ldx #zeroend - fcbof - 1 ; no IOCB has a file, the rest is zero
:       lda #0
        cpx #8
        bcs :+
        lda #$FF
:       sta fcbof,x
        dex
        bpl :--
        lsr coldflag
        bcc :+
; The AR0 program runs inside the boot's DOSINI call, and most programs never
; return from it. While it runs, the cold start counts as finished, as the OS
; marks it once DOSINI returns (COLDST 0, BOOT? incremented for the disk):
; RESET then warm-starts through DOSINI instead of booting the disk again.
; When the program returns, the marks are undone for the OS to set them.
        lda #0
        sta COLDST
        inc BOOTQ
        jsr autorun
        dec BOOTQ
        dec COLDST
:       rts

; The autorun's reads and closes go through CIO on IOCB 1.
arinit: jmp (INITAD)
arclose:
        ldx #$10
        lda #CLOSE
        sta ICCOM,x
        jmp CIOV
; Two bytes into word (rdword) or segstart (rdseg).
rdword: lda #<word
        ldy #>word
        bne rdat                ; (always)
rdseg:  lda #<segstart
        ldy #>segstart
rdat:   ldx #$10
        sta ICBAL,x
        tya
        sta ICBAH,x
        lda #GETCHR
        sta ICCOM,x
        lda #2
        sta ICBLL,x
        lda #0
        sta ICBLH,x
        jmp CIOV

; Runs the first ????????.AR0 file of drive 1 as a binary load file: each
; segment is stored, INITAD is called when a segment set it, RUNAD at the end.
autorun:
        ldx #$10
        lda #OPEN
        sta ICCOM,x
        lda #4
        sta ICAX1,x
        lda #<arname
        sta ICBAL,x
        lda #>arname
        sta ICBAH,x
        inc preset              ; the open takes the AR0 pattern as its name
        jsr CIOV
        lda #0
        sta preset
        tya
        bmi arclose
        jsr rdword
        bmi arclose
        lda word
        and word+1
        cmp #$FF
        bne arclose             ; not a binary load file
        lda #0
        sta RUNAD
        sta RUNAD+1
arseg:  jsr rdseg
        bmi ardone              ; the end of the file
        lda segstart
        and segstart+1
        cmp #$FF
        bne :+
        jsr rdseg
        bmi ardone
:       jsr rdword
        bmi arquit
        ldx #$10
        lda segstart
        sta ICBAL,x
        lda segstart+1
        sta ICBAH,x
        lda word
        sec
        sbc segstart
        sta ICBLL,x
        lda word+1
        sbc segstart+1
        sta ICBLH,x
        bcc arquit              ; the segment ends before it starts
        inc ICBLL,x
        bne :+
        inc ICBLH,x
:       lda #0                  ; (ICCOM: GET CHARACTERS from rdword)
        sta INITAD
        sta INITAD+1
        jsr CIOV
        bmi arquit
        lda INITAD
        ora INITAD+1
        beq arseg
        jsr arinit
        jmp arseg
arquit: jmp arclose
ardone: jsr arclose
        lda RUNAD
        ora RUNAD+1
        beq :+
        jmp (RUNAD)
:       rts
arname: .byte "D1:", EOL
arpat:  .byte "????????AR0"

; --- The D: handler -----------------------------------------------------------
handler:
        .word open-1, close-1, get-1, put-1, status-1, special-1
        jmp initrts

; GET: the next byte of the file. Bytes come from the buffer while it holds
; some; the rest (a new sector, the directory listing, the end) is in getmore.
; A channel without a file (one whose OPEN failed: the OS leaves it pointing
; at D: all the same) gets 133 and nothing else happens.
get:    jsr fcbx
        bmi notopen
        ldy fpos,x
        tya
        cmp fcnt,x
        bcs getmore
        jsr usefcb
.if BURST
        lda ICCOMZ
        cmp #GETCHR
        bne :+
        lda fcnt,x
        sbc fpos,x              ; the bytes held (C set by the cmp)
.if BURST > 1
        ldy #zbuf               ; from the buffer to the caller
.endif
        jsr burst
:       ldy fpos,x
.endif
        lda (zbuf),y
        inc fpos,x
        ldy #OK
initrts:
        rts
notopen:
        ldy #NOTOPEN
        rts
.if WRITABLE
getwrite:
        ldy #WRITEONLY
        rts
.endif

getmore:
        ldx ICIDNO
        jsr enter
        lda fmode,x
        cmp #6
        bcc :+
.if WRITABLE
        bne getwrite            ; 8, 9: a file being written gives no bytes
.endif
        jmp dirget
:       lda fsecl,x
        sta zsec
        ora fsech,x
        bne :+
        ldy #ENDFILE
        rts
:       lda fsech,x
        sta zsec+1
.if BURST
; A GET CHARACTERS from CIO that still wants a whole sector or more gets the
; sector straight into its buffer: no copy. Its bytes after the sector's data
; (the link, and what a short sector leaves unused) are inside the length
; asked for, and the next bytes go over them; only after the end of the file
; do they stay there. The caller must be CIO, as for burst.
        lda ICCOMZ
        cmp #GETCHR
        clc
        bne @own
        ldx savesp
        lda $0102,x             ; the handler's return address, high byte
        cmp #$C0
        bcc @own
        lda ICBLHZ
.if SECLEN = 128
        bne @direct
        lda ICBLLZ
        cmp #128
        bcc @own
.else
        cmp #1
        bcc @own
.endif
@direct:
        lda ICBALZ
        sta zbuf
        lda ICBAHZ
        sta zbuf+1
@own:   php                     ; C set: the caller's buffer
.endif
        jsr readsec
        ldx curfcb
        jsr seccount
        sta fcnt,x
        dey
        lda (zbuf),y
        sta fsecl,x
        dey
        lda (zbuf),y
.if WIDE
        sta fsech,x
.else
        pha
        and #3
        sta fsech,x
        pla
        lsr
        lsr
        cmp fslot,x
        beq :+
        ldy #FILENUM            ; the sector belongs to another file
        jmp fail
:
.endif
        lda #0
        sta fpos,x
.if BURST
        plp
        bcc @next
        ldy fcnt,x
        beq @next               ; no bytes in it: the next sector
        sta fcnt,x              ; (0) the file's buffer holds none
        dey
        sty ztmp                ; the steps CIO is spared
        lda (zbuf),y            ; the last byte, for CIO's own step
        jmp bstep
@next:
.endif
        ldx ICIDNO
        jmp get

; Common start of the other entries: keeps the stack pointer for `fail`, the
; IOCB (X) and the drive; finds the IOCB's file: X, C clear, or C set.
enter:  lda ICDNOZ
        sta curunit
        jsr fcbx
        sty cioidx
        txa
        tsx
        inx
        inx
        stx savesp
        tax
        bmi nofcb
        lda funit,x
        sta curunit
        clc
; Makes file X the current one: its buffer, bufs + X * SECLEN, becomes zbuf
; (X and Y are kept, C is clear when it was).
usefcb: stx curfcb
.if NFILES = 1
        lda #<bufs
        sta zbuf
        lda #>bufs
.elseif SECLEN = 256
        lda #<bufs
        sta zbuf
        txa
        clc
        adc #>bufs
.else
        txa
        lsr                     ; C: X is odd
        pha
        lda #0
        ror                     ; (X & 1) * 128, C clear
        adc #<bufs
        sta zbuf
        pla                     ; X / 2
        adc #>bufs
.endif
        sta zbuf+1
        rts
nofcb:  sec
        rts

; zsec = the first sector of the file in the slot at Y.
slotsec:
        iny
        iny
        iny
        lda (zbuf),y
        sta zsec
        iny
        lda (zbuf),y
        sta zsec+1
        rts

; Sector zsec becomes the current sector of file X.
cursec: lda zsec
        sta fsecl,x
        lda zsec+1
        sta fsech,x
        rts

; The bytes that the sector in zbuf holds (at most DLEN); Y: SECLEN - 1.
seccount:
        ldy #SECLEN - 1
        lda (zbuf),y
        cmp #DLEN + 1
        bcc :+
        lda #DLEN
:       rts

; Y = the IOCB of X (IOCB * 16), X = its file ($FF, N set, for none).
fcbx:   txa
        lsr
        lsr
        lsr
        lsr
        tay
        ldx fcbof,y
        rts

; Leaves the handler entry with the status in Y.
fail:   ldx savesp
        txs
        rts

; A free file: X and its buffer, or the error 161.
freefcb:
        ldx #NFILES - 1
:       lda fmode,x
        beq usefcb
        dex
        bpl :-
        ldy #NOFCB
        jmp fail

; Sector 1024 or 360 (io1024, io360: command A) or zsec (readsec: read;
; iosec: command A) of drive curunit to or from zbuf; an error ends the entry.
.if FS25
io1024: ldx #<1024
        ldy #>1024
        bne iosecxy
.endif
io360:  ldx #<360
        ldy #>360
iosecxy:
        stx zsec
        sty zsec+1
        .byte $2C               ; (skips the next instruction)
readsec:
        lda #'R'
iosec:  jsr dosio
        bmi fail
        rts
.if WRITABLE
writesec:
        lda #'W'
        bne iosec
.endif

; Transfers the directory sector of slot dslot (command A).
dirio:  pha
        lda dslot
        lsr
        lsr
        lsr
        clc
        adc #<361
        tax
        ldy #>361
        pla
        jsr iosecxy
; Y = the offset of slot dslot in its directory sector.
slotoff:
        lda dslot
        and #7
        asl
        asl
        asl
        asl
        tay
        rts

; OPEN: aux1 4 reads a file, 6 lists the directory, 8 writes a new file
; (replacing one of the same name), 9 appends to a file.
open:   jsr enter
        jsr freefcb
        lda curunit
        sta funit,x
        lda #0
        sta fpos,x
        sta fcnt,x
        lda ICAX1Z
        cmp #6
        beq odir
        jsr getname
        lda ICAX1Z
        cmp #4
        beq oread
.if WRITABLE
        cmp #8
        bne :+
        jmp owrite
:       cmp #9
        bne :+
        jmp oappend
:
.endif
        ldy #NOTIMP
        rts

oread:  jsr findfile
        jsr slotsec
        ldx curfcb
        jsr cursec
        lda dslot
        sta fslot,x
        lda #4
; The file is open in mode A.
opened: ldx curfcb
        sta fmode,x
        ldy cioidx
        txa
        sta fcbof,y
        ldy #OK
        rts

; The listing keeps its pattern (an empty one lists everything) and starts
; before the first slot.
odir:   jsr parseraw
        ldx #10
        lda pat
        cmp #' '
        bne @keep
        lda #'?'
@fill:  sta pat,x
        dex
        bpl @fill
@keep:  ldx curfcb
        ldy #0
@copy:  lda pat,y
        sta fpat,x
        txa
        clc
        adc #NFILES
        tax
        iny
        cpy #11
        bne @copy
        ldx curfcb
        lda #$FF
        sta fslot,x
        lda #6
        jmp opened

; Directory listing, one character at a time: for each file a line of its
; lock mark, name, extension and sector count as Atari DOS 2 shows them,
; then the free sectors.
dirget: lda fslot,x
        cmp #$FF
        bne :+
        jsr dirnext
:       lda fslot,x
        cmp #64
        beq dfree
        bcc :+
        ldy #ENDFILE
        rts
:       and #7
        asl
        asl
        asl
        asl
        sta ztmp                ; the slot in the buffer
        lda fpos,x
        cmp #14
        bcs dcount
        tay
        beq dlock
        cmp #1
        beq dspace
        cmp #13
        beq dspace
        adc ztmp                ; name and extension: slot bytes 5-15 (C clear)
        adc #3
        tay
        lda (zbuf),y
        jmp dout
dlock:  ldy ztmp
        lda (zbuf),y
        and #$20
        beq dspace
        lda #'*'
        bne dout
dspace: lda #' '
dout:   inc fpos,x
        ldy #OK
        rts
dcount: ldy ztmp
        iny
        lda (zbuf),y
        pha
        iny
        lda (zbuf),y
        tay
        pla
        jsr todec
        ldx curfcb
        lda fpos,x
        sec
        sbc #14
        cmp ndig
        bcc ddigit
        jsr dirnext
        lda #EOL
        ldy #OK
        rts
dfree:  lda fsecl,x
        ldy fsech,x
        jsr todec
        ldx curfcb
        lda fpos,x
        cmp ndig
        bcc ddigit
        sbc ndig
        tay
        lda freetext,y
        cmp #EOL
        bne dout
        inc fslot,x             ; 65: the listing has ended
        bne dout
ddigit: tay
        lda digits,y
        jmp dout

; Moves the listing of the current file to its next matching slot; after
; the last one it reads the free sector count from the VTOC.
dirnext:
        ldy #0
:       lda fpat,x
        sta pat,y
        txa
        clc
        adc #NFILES
        tax
        iny
        cpy #11
        bne :-
        ldx curfcb
        lda fslot,x
        sta dslot
        jsr dirseek
        ldx curfcb
        lda dslot
        sta fslot,x
        lda #0
        sta fpos,x
        bcc :+
        lda #64
        sta fslot,x
        lda #'R'
        jsr io360
        ldy #3
        lda (zbuf),y
        sta ztmp
        iny
        lda (zbuf),y
        pha
.if FS25
        lda #'R'
        jsr io1024
        ldy #122
        lda (zbuf),y
        clc
        adc ztmp
        sta ztmp
        pla
        iny
        adc (zbuf),y
        pha
.endif
        ldx curfcb
        pla
        sta fsech,x
        lda ztmp
        sta fsecl,x
:       rts

; A 16-bit number (A low, Y high) as decimal digits, at least three.
todec:  sta num
        sty num+1
        ldx #0
        ldy #0
tdpow:  lda #'0'
        sta ztmp
tdsub:  lda num
        cmp powlo,x
        lda num+1
        sbc powhi,x
        bcc tddig
        sta num+1
        lda num
        sbc powlo,x
        sta num
        inc ztmp
        bne tdsub
tddig:  lda ztmp
        cpy #0
        bne :+
        cpx #2
        bcs :+
        cmp #'0'
        beq :++                 ; no leading zeros before the last three
:       sta digits,y
        iny
:       inx
        cpx #5
        bne tdpow
        sty ndig
        rts

; The name for OPEN, STATUS and the XIO calls: the AR0 pattern when the
; autorun asked for it, else the name after "Dn:".
getname:
        lda preset
        beq parse
        ldx #10
:       lda arpat,x
        sta pat,x
        dex
        bpl :-
        rts

; The name at ICBAL after the device name into pat (8 name and 3 extension
; bytes, blank-padded; "*" fills its part with "?"). An empty name is 165.
parse:  jsr parseraw
; 165 when the name just parsed is empty.
pcheck: ldx pbase
        lda pat,x
        cmp #' '
        beq badname
        rts
badname:
        ldy #BADNAME
        jmp fail
parseraw:
        lda ICBALZ
        sta zptr
        lda ICBAHZ
        sta zptr+1
        ldy #0
@colon: lda (zptr),y
        iny
        cmp #':'
        beq @name
        cpy #3
        bcc @colon
        bcs badname
@name:  ldx #0
; The name at (zptr),Y into pat+X; Y then points after it.
parsenm:
        stx pbase
        txa
        clc
        adc #8
        sta plim
        adc #3
        sta pend
        tax
        lda #' '
@blank: dex
        sta pat,x
        cpx pbase
        bne @blank
@next:  lda (zptr),y
        cmp #'*'
        bne @dot
@star:  cpx plim
        bcs @skip
        lda #'?'
        sta pat,x
        inx
        bne @star
@dot:   cmp #'.'
        bne @char
        lda plim
        cmp pend
        beq @done               ; a second dot ends the name
        lda pbase
        adc #8                  ; C clear
        tax
        lda pend
        sta plim
        bne @skip
@char:  cmp #'!'
        bcc @done
        cmp #'z' + 1
        bcs @done
        cmp #','
        beq @done
        cpx plim
        bcs @skip               ; too long: the rest is dropped
        sta pat,x
        inx
@skip:  iny
        bne @next
@done:  rts

; The first live file whose name matches pat, from the start of the
; directory: dslot and Y (its offset in the buffer). None is 170.
findfile:
        lda #$FF
        sta dslot
        jsr dirseek
        bcc :+
        ldy #NOFILE
        jmp fail
:       rts

; The next slot after dslot that holds a live file matching pat, reading
; directory sectors into zbuf as needed: C clear and Y its offset in the
; buffer, or C set at the end of the directory. Free slots on the way are
; offered to takeslot.
dirseek:
        inc dslot
        lda dslot
        cmp #64
        bcs dsend
        and #7
        bne :+
        lda #'R'
        jsr dirio
:       jsr slotoff
        lda (zbuf),y
        beq dsstop              ; never used: the directory ends here
        bmi dsfree              ; deleted
        and #$10                ; a MyDOS subdirectory
        bne dirseek
        jsr match
        bne dirseek
        clc
        rts
dsfree:
.if WRITABLE
        jsr takeslot
.endif
        jmp dirseek
dsstop:
.if WRITABLE
        jsr takeslot
.endif
        lda #64
        sta dslot
        sec
dsend:  rts

; Z set when the name of the slot at Y matches pat ("?" matches anything).
match:  sty ztmp
        tya
        clc
        adc #5
        tay
        ldx #0
:       lda pat,x
        cmp #'?'
        beq :+
        cmp (zbuf),y
        bne :++
:       iny
        inx
        cpx #11
        bne :--
:       php
        ldy ztmp
        plp
        rts

; STATUS: 1 for an open file or an existing unlocked one; 167, 170.
status: jsr enter
        bcc stok
        jsr freefcb
        jsr getname
        jsr findfile
.if WRITABLE
        jsr unlocked
.else
        lda (zbuf),y
        and #$20
        beq stok
        ldy #LOCKED
        rts
.endif
stok:   ldy #OK
        rts

; CLOSE: a file being written gets its last sector, its directory entry and
; the VTOC.
close:  jsr enter
        bcs stok
        ldy cioidx
        lda #$FF
        sta fcbof,y
        ldy fmode,x
        lda #0
        sta fmode,x
.if WRITABLE
        cpy #8                  ; files being written end here
.else
        beq stok                ; (A is 0)
.endif
.if WRITABLE
        bcc stok
        dec nwriters
        ldy fpos,x              ; the unused end of the last sector is zero
        lda #0
:       cpy #DLEN
        bcs :+
        sta (zbuf),y
        iny
        bne :-
:       sta nextsec
        sta nextsec+1
        jsr trailer
        jsr writecur
        ldx curfcb
        lda fslot,x
        sta dslot
        lda #'R'
        jsr dirio
        ldx curfcb
        lda #FILEFLAG
        sta (zbuf),y
        iny
        lda fnsl,x
        sta (zbuf),y
        iny
        lda fnsh,x
        sta (zbuf),y
        lda #'W'
        jsr dirio
        jmp vtocsave            ; (Y: 1, the status of its transfer)

; The trailer of file X's buffer: link to nextsec and the byte count.
trailer:
        ldy #SECLEN - 3
.if WIDE
        lda nextsec+1
.else
        lda fslot,x
        asl
        asl
        ora nextsec+1
.endif
        sta (zbuf),y
        iny
        lda nextsec
        sta (zbuf),y
        iny
        lda fpos,x
        sta (zbuf),y
        rts

; Writes file X's buffer to its current sector.
writecur:
        lda fsecl,x
        sta zsec
        lda fsech,x
        sta zsec+1
        jmp writesec

; PUT: stores a byte; a full buffer first goes to disk, linked to a new sector.
; A channel without a file gets 133, one whose file is being read 135, and
; nothing else happens (BASIC's PRINT calls this routine without CIO, which
; would have refused a channel open for reading).
put:    pha
        jsr fcbx
        bmi @none
        ldy #READONLY
        lda fmode,x
        cmp #8
        bcc @refuse
        jsr usefcb
        ldy fpos,x
        cpy #DLEN
        bcs putmore
        pla
        sta (zbuf),y
.if BURST > 1
        ldy ICCOMZ
        cpy #PUTCHR
        bne :+
        lda #DLEN
        sbc fpos,x              ; the room left (C set by the cpy)
        ldy #zptr               ; from the caller to the buffer
        jsr burst
:
.endif
        inc fpos,x
        ldy #OK
        rts
@none:  ldy #NOTOPEN
@refuse:
        pla
        rts
putmore:
        pla
        sta pchar
        ldx ICIDNO
        jsr enter
        jsr allocnext
        jsr trailer
        jsr writecur
        ldx curfcb
        lda nextsec
        sta fsecl,x
        lda nextsec+1
        sta fsech,x
        inc fnsl,x
        bne :+
        inc fnsh,x
:       lda #0
        sta fpos,x
        lda pchar
        ldx ICIDNO
        jmp put

; OPEN 8: the old file of that name is deleted first; the new one gets the
; first free slot (held by a deleted placeholder with its name until CLOSE
; writes the entry) and one sector.
owrite: ldx #10
        lda #'?'
:       cmp pat,x
        beq badwild
        dex
        bpl :-
        jsr vtocload
        lda #$FF
        sta dslot
        sta wslot
        lda #0
        sta deleted
@scan:  jsr dirseek            ; (free slots go to takeslot)
        bcs owend
        jsr delslot
        inc deleted
        jsr takeslot
        jmp @scan
badwild:
        ldy #BADNAME
        rts
owend:  lda deleted
        beq :+
        jsr vtocsave
:       lda wslot
        bpl :+
        ldy #DIRFULL
        rts
:       jsr allocnext
        jsr cursec
        lda #1
        sta fnsl,x
        lda #0
        sta fnsh,x
        lda wslot
        sta fslot,x
        sta dslot
        lda #'R'
        jsr dirio
        lda #$80
        sta (zbuf),y
        lda #0
        iny
        sta (zbuf),y
        iny
        sta (zbuf),y
        iny
        lda nextsec
        sta (zbuf),y
        iny
        lda nextsec+1
        sta (zbuf),y
        ldx #0
:       lda pat,x
        iny
        sta (zbuf),y
        inx
        cpx #11
        bne :-
        lda #'W'
        jsr dirio
        inc nwriters
        lda #8
        jmp opened

; Remembers slot dslot as the new file's slot unless one is chosen already
; or another open file holds it.
takeslot:
        lda wslot
        bpl @done
        ldx #NFILES - 1
@file:  lda fmode,x
        cmp #8
        bcc @other
        lda funit,x
        cmp curunit
        bne @other
        lda fslot,x
        cmp dslot
        beq @done
@other: dex
        bpl @file
        lda dslot
        sta wslot
@done:  rts

; OPEN 9: the file's last sector comes into the buffer; writing goes on
; after its last byte.
oappend:
        jsr vtocload
        jsr findfile
        jsr firstsec
        ldx curfcb
        lda dslot
        sta fslot,x
        lda #0
        sta fnsl,x
        sta fnsh,x
apnext: jsr readsec
        ldx curfcb
        inc fnsl,x
        bne :+
        inc fnsh,x
:       lda fnsl,x
        cmp #<(LASTSEC + 1)     ; a chain longer than the disk is a loop
        lda fnsh,x
        sbc #>(LASTSEC + 1)
        bcc :+
        ldy #FILENUM
        jmp fail
:       jsr cursec
        jsr nextlink
        lda zsec
        ora zsec+1
        bne apnext
        jsr seccount
        sta fpos,x
        inc nwriters
        lda #9
        jmp opened

; zsec = the link in the trailer of the sector in zbuf.
nextlink:
        ldy #SECLEN - 2
        lda (zbuf),y
        sta zsec
        dey
        lda (zbuf),y
.if !WIDE
        and #3
.endif
        sta zsec+1
        rts

; zsec = the first sector of the file in the slot at Y; 167 when it is locked.
firstsec:
        jsr unlocked
        jmp slotsec

; Fails with 167 when the slot at Y is locked.
unlocked:
        lda (zbuf),y
        and #$20
        beq :+
        ldy #LOCKED
        jmp fail
:       rts

; Deletes the file in slot dslot (Y its offset): its sectors become free in
; the VTOC and the slot is marked deleted on disk; the directory sector is
; in the buffer again afterwards.
delslot:
        jsr firstsec
dchain: lda zsec
        ora zsec+1
        beq dcdone
        jsr locate
        bcs dcdone
        ldy #0
        lda (zptr),y
        and mask
        bne dcdone              ; free already: the chain loops or is damaged
        jsr readsec
        jsr flip
        jsr nextlink
        jmp dchain
dcdone: lda #'R'
        jsr dirio
        lda #$80
        sta (zbuf),y
        lda #'W'
        jmp dirio

; XIO: 33 deletes, 32 renames ("Dn:OLD,NEW"), 35 locks and 36 unlocks the
; matching files.
special:
        jsr enter
        lda ICCOMZ
        eor #32                 ; 32, 33, 35, 36: 0, 1, 3, 4
        cmp #5
        bcs :+
        cmp #2
        bne @known
:       ldy #NOTIMP
        rts
@known: jsr freefcb
        lda ICCOMZ
        cmp #33
        bne xmodify
        jsr getname
        jsr vtocload
        jsr xfirst
@del:   jsr dirseek
        bcs @saved
        jsr delslot
        inc found
        bne @del
@saved: jsr vtocsave
        jmp xend

xmodify:
        cmp #32
        bne @lock
        jsr parse               ; the old name (a pattern), then the new one
        lda (zptr),y
        cmp #','
        bne xbad
        iny
        ldx #11
        jsr parsenm
        jsr pcheck
        jmp @scan
@lock:  jsr getname
@scan:  jsr xfirst
@next:  jsr dirseek
        bcs xend
        inc found
        lda ICCOMZ
        cmp #32
        bne @flag
        jsr unlocked
        tya
        clc
        adc #5
        tay
        ldx #0
@copy:  lda pat+11,x            ; "?" keeps the old character
        cmp #'?'
        beq @keep
        sta (zbuf),y
@keep:  iny
        inx
        cpx #11
        bne @copy
        beq @write
@flag:  lda (zbuf),y
        ora #$20
        ldx ICCOMZ
        cpx #36
        bne @set
        and #$DF
@set:   sta (zbuf),y
@write: lda #'W'
        jsr dirio
        jmp @next
xbad:   ldy #BADNAME
        rts
xfirst: lda #$FF
        sta dslot
        lda #0
        sta found
        rts
xend:   ldy #OK
        lda found
        bne :+
        ldy #NOFILE
:       rts

; The VTOC of drive curunit in memory: read anew unless files are being
; written, which keep theirs (on one drive at a time). The map then has one
; bit per sector at vtoc + 10 + sector / 8; for DOS 2.5 the whole of sector
; 1024 lies at vtoc + 16, where its map of sectors 48-1023 lines up with
; that of sector 360 (which holds 0-719, sharing 48-719).
vtocload:
        lda nwriters
        beq :+
        lda vtocunit
        cmp curunit
        beq vrts
        ldy #NOFCB
        jmp fail
:       lda curunit
        sta vtocunit
        lda #'R'
        .byte $2C               ; (skips the next instruction)
vtocsave:
        lda #'W'
        sta vcmd
        lda zbuf
        pha
        lda zbuf+1
        pha
.if FS25
        lda #<(vtoc + 16)
        sta zbuf
        lda #>(vtoc + 16)
        sta zbuf+1
        lda vcmd
        jsr io1024
        pla                     ; sector 360 goes through the file's buffer
        sta zbuf+1
        pla
        sta zbuf
        ldy #127
        lda vcmd
        cmp #'R'
        beq @get
@put:   lda #0                  ; bytes 100-127 are not used
        cpy #100
        bcs :+
        lda vtoc,y
:       sta (zbuf),y
        dey
        bpl @put
@get:   lda vcmd
        jsr io360
        lda vcmd
        cmp #'R'
        bne vrts
        ldy #15
:       lda (zbuf),y
        sta vtoc,y
        dey
        bpl :-
.else
        lda #<vtoc
        sta zbuf
        lda #>vtoc
        sta zbuf+1
        lda vcmd
        jsr io360
.if VTOCSECS = 2
        inc zbuf+1
        dec zsec
        lda vcmd
        jsr iosec
.endif
        pla
        sta zbuf+1
        pla
        sta zbuf
.endif
vrts:   rts

; zptr and mask: where the map keeps sector zsec; C set when it has none.
locate: lda zsec
        and #7
        tax
        lda bitmask,x
        sta mask
        cmpsec MAPEND
        bcs :+
        lda zsec+1
        sta zptr+1
        lda zsec
        lsr zptr+1
        ror
        lsr zptr+1
        ror
        lsr zptr+1
        ror
        clc
        adc #<(vtoc + 10)
        sta zptr
        lda zptr+1
        adc #>(vtoc + 10)
        sta zptr+1
        clc
:       rts

; Turns the map bit of sector zsec over (in use <-> free) and counts it.
flip:   jsr locate
        bcs @done
        ldy #0
        lda (zptr),y
        eor mask
        sta (zptr),y
        and mask
        ldx #3
.if FS25
        pha
        cmpsec 720
        bcc :+
        ldx #16 + 122           ; sectors 720-1023 count in sector 1024
:       pla
.endif
        tay
        beq @taken
        inc vtoc,x              ; freed: one more
        bne @done
        inc vtoc+1,x
        rts
@taken: lda vtoc,x              ; taken: one less
        bne :+
        dec vtoc+1,x
:       dec vtoc,x
@done:  rts

; A free sector is taken for file curfcb: zsec and nextsec, X the file.
allocnext:
        jsr alloc
        lda zsec
        sta nextsec
        lda zsec+1
        sta nextsec+1
        ldx curfcb
        rts

; A free sector (the first in map order) is taken: zsec. None is 162.
alloc:  lda #0
        sta zsec
        sta zsec+1
@next:  jsr locate
        bcs @full               ; beyond the map
        ldy #0
        lda (zptr),y
        bne :+
        lda zsec                ; none of these eight is free
        ora #7
        sta zsec
        lda #0
:       and mask
        bne @take
        inc zsec
        bne @next
        inc zsec+1
        bne @next
@full:  ldy #FULL
        jmp fail
@take:  jmp flip
.else
put:
special:
        ldy #NOTIMP
        rts
.endif

.if BURST
; Burst I/O for GET and PUT CHARACTERS. CIO keeps its place in the caller's
; buffer in the zero-page IOCB (ICBALZ, ICBLLZ) and reads it anew after each
; call: the bytes from fpos on that the buffer has (A) and the caller still
; wants move here in one go, ICBALZ and ICBLLZ are advanced past all but the
; last of them, and CIO's own step finishes the call as for one byte (GET:
; the last byte, returned in A, goes where it is already). The byte of a PUT
; is the first of them; it is copied again from where CIO took it.
; Y: the operand of the copy's load, zbuf (GET) or zptr (PUT; the store uses
; the other). Returns when nothing moves: when the handler's caller is not
; CIO (its return address lies below the OS ROM at $C000: BASIC calls the
; PUT BYTE routine at ICPTL itself, the zero-page IOCB being what CIO left),
; or ICBLLZ is 0 (a GET of one byte into A). Otherwise it ends the call.
burst:
.if BURST > 1
        sty @load+1
        pha
        tya
        eor #zbuf ^ zptr
        sta @store+1
        pla
.endif
        stx ztmp
        tsx
        ldy $0104,x             ; the handler's return address, high byte
        ldx ztmp
        cpy #$C0
        bcc brts
        ldy ICBLHZ
        bne :+
        cmp ICBLLZ
        bcc :+
        lda ICBLLZ
:       tay                     ; the bytes that move
        beq brts
        pla                     ; the call ends here
        pla
        dey
        sty ztmp                ; the steps CIO is spared
        sec
        lda ICBALZ              ; zptr + fpos is the caller's byte
        sbc fpos,x
        sta zptr
        lda ICBAHZ
        sbc #0
        sta zptr+1
        lda fpos,x
        tay
        sec
        adc ztmp
        sta zsec                ; the end
        sta fpos,x              ; all of them are used
@load:  lda (zbuf),y
@store: sta (zptr),y
        iny
        cpy zsec
        bne @load
        dey
        lda (zbuf),y
; CIO's pointer and count go past all but the last byte (A) of ztmp + 1.
bstep:  pha
        lda ztmp
        clc
        adc ICBALZ
        sta ICBALZ
        bcc :+
        inc ICBAHZ
:       lda ICBLLZ
        sec
        sbc ztmp
        sta ICBLLZ
        bcs :+
        dec ICBLHZ
:       pla
        ldy #OK
brts:   rts
.endif

.if HISPEED
; Asks the drive for its high-speed divisor (command $3F) through the OS,
; reading the answer into the buffer that the sector goes to next:
; hsdiv = divisor + 1, or $FF for a drive without (or no faster) one.
hsquery:
        lda #$3F
        jsr dcb
        lda #1
        sta DBYTLO
        lsr
        sta DBYTHI
        jsr SIOV
        bmi hsnone
        ldy #0
        lda (zbuf),y
        cmp #$28
        bcs hsnone              ; no faster than the standard speed
        adc #1
        .byte $2C               ; (skips the next instruction)
; The drive curunit is read through the OS from now on.
hsnone: lda #$FF
        ldx curunit
        sta hsdiv,x
        rts

; One transfer on the serial bus with POKEY driven here, interrupts off:
; the command frame at the drive's divisor, ACK, COMPLETE, the sector and
; its checksum. C clear when the sector came.
hsxfer: sec                     ; (failed, unless the sector comes)
        php
        sei
        inc CRITIC
        ldx curunit
        ldy hsdiv,x
        dey
        sty AUDF3
        lda #0
        sta AUDF4
        sta hsum
        lda #$28                ; channel 3 at 1.79 MHz, joined with 4
        sta AUDCTL
        lda #$23                ; serial output clocked by channel 4
        sta SKCTL
        sta SKRES
        lda #$34                ; command line asserted
        sta PBCTL
        jsr hswait
        lda #$10
        sta IRQEN
        lda curunit
        ora #$30
        jsr hsout
        lda #'R'
        jsr hsout
        lda zsec
        jsr hsout
        lda zsec+1
        jsr hsout
        lda hsum
        jsr hsout
        lda #$08                ; the last bit out
        sta IRQEN
:       lda IRQST
        and #$08
        bne :-
        jsr hswait
        lda #$3C                ; command line released
        sta PBCTL
        lda #$13                ; asynchronous receive
        sta SKCTL
        sta SKRES
        lda #$20
        sta IRQEN
        lda #12                 ; about 20 ms for the acknowledge
        jsr hsin
        bcs hsend
        cmp #'A'
        bne hsend
        ldy #12                 ; the drive may have to seek first
:       lda #0
        jsr hsin
        bcc :+
        dey
        bne :-
        beq hsend
:       cmp #'C'
        bne hsend
        ldy #0                  ; the sector: a tight loop, as a vertical
        sty hsum                ; blank may leave little time for a byte
@byte:  ldx #0
:       lda IRQST
        and #$20
        beq :+
        dex
        bne :-
        beq hsend               ; (no byte within 256 polls)
:       lda SERIN
        ldx #0
        stx IRQEN
        ldx #$20
        stx IRQEN
        sta (zbuf),y
        clc
        adc hsum
        adc #0
        sta hsum
        iny
.if SECLEN = 128
        cpy #128
.endif
        bne @byte
        lda #2
        jsr hsin
        bcs hsend
        cmp hsum
        bne hsend
        tsx
        dec $0101,x             ; the carry that plp gives back: clear
hsend:  lda POKMSK
        sta IRQEN
        lda SSKCTL
        sta SKCTL
        lda #0
        sta AUDCTL
        dec CRITIC
        plp
        ldy #OK
        rts

; Sends A, adds it to the checksum and waits until POKEY takes the next.
hsout:  sta SEROUT
        clc
        adc hsum
        adc #0                  ; end-around carry
        sta hsum
:       lda IRQST
        and #$10
        bne :-
        lda #0
        sta IRQEN
        lda #$10
        sta IRQEN
        rts

; A byte from POKEY in A with C clear, or C set when none came in time
; (A x 256 polls, 256 x 256 for A = 0). Y is kept.
hsin:   sta hswaitc
        ldx #0
:       lda IRQST
        and #$20
        beq :+
        dex
        bne :-
        dec hswaitc
        bne :-
        sec
        rts
:       lda #0
        sta IRQEN
        lda #$20
        sta IRQEN
        lda SERIN
        clc
        rts

; About 0.8 ms (1400 cycles) between the command line and the frame, as
; the serial bus wants 0.75-1.6 ms before it and 0.65-0.95 ms after it.
hswait: ldx #200
:       nop
        dex
        bne :-
        rts
.endif

; --- Tables and text ----------------------------------------------------------
bitmask:        .byte $80, $40, $20, $10, $08, $04, $02, $01
powlo:          .byte <10000, <1000, <100, <10, <1
powhi:          .byte >10000, >1000, >100, >10, >1
freetext:       .byte " FREE SECTORS", EOL
signature:      .byte NAME
codeend:

; --- Memory that is not on the disk -----------------------------------------------
        .bss
fcbof:          .res 8          ; each IOCB's file, $FF for none
segstart:       .res 2          ; the autorun's segment start and a word read
word:           .res 2
zeroed:                         ; cleared at every start
fmode:          .res NFILES     ; 0 free, 4 read, 6 listing, 8 write, 9 append
preset:         .res 1          ; the next open is the autorun's
.if WRITABLE
nwriters:       .res 1          ; files open for writing
.endif
.if HISPEED
hsdiv:          .res 9          ; per drive: 0 unknown, $FF none, divisor + 1
.endif
zeroend:
funit:          .res NFILES
fslot:          .res NFILES     ; directory slot (the file number)
fpos:           .res NFILES     ; next byte in the buffer
fcnt:           .res NFILES     ; bytes the buffer holds (reading)
fsecl:          .res NFILES     ; reading: next sector; writing: the sector
fsech:          .res NFILES     ; in the buffer; listing: free sectors
fpat:           .res NFILES * 11 ; listing pattern: character I of file X
                                ; at fpat + I * NFILES + X
.if WRITABLE
fnsl:           .res NFILES     ; sectors of the file being written
fnsh:           .res NFILES
vtocunit:       .res 1
vcmd:           .res 1
wslot:          .res 1
deleted:        .res 1
found:          .res 1
nextsec:        .res 2
pchar:          .res 1
mask:           .res 1
vtoc:           .res VTOCLEN
.endif
.if HISPEED
hsum:           .res 1
hswaitc:        .res 1
.endif
cioidx:         .res 1
savesp:         .res 1
curfcb:         .res 1
dslot:          .res 1
pbase:          .res 1
plim:           .res 1
pend:           .res 1
pat:            .res 22         ; a name; for rename the new one follows
num:            .res 2
ndig:           .res 1
digits:         .res 5
bufs:           .res NFILES * SECLEN
memend:
