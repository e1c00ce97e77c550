; NoDOS menu program, loaded at $0700 as the last segment of the menu stream
; and run through RUNAD. The builder fills the table below and appends the
; 960-byte menu screen right after the code. The program restores a plain
; text screen, shows the menu, waits for a digit key (1-9, 0 for the tenth
; program; SHIFT and CONTROL do not matter) whose program exists, and hands
; that program's first sector to the loader, which goes on reading there.
        .include "atari.inc"
        .include "editor.inc"

        .code
menu:   jmp start
        .byte "MENU"
resumeat:
        .word 0                 ; the loader's resume point
sectorvar:
        .word 0                 ; the loader's current sector and buffer index
stackval:
        .byte 0                 ; the loader's stack pointer
count:  .byte 0                 ; number of programs, 1 to 10
firstlo:
        .res 10                 ; first sector of each program's stream
firsthi:
        .res 10
names:  .res 10 * 12            ; "NAME.EXT" of each program
        .assert * - menu = 153, error, "the menu table must end at offset 153"

start:  lda #$40                ; vertical blank only: no display list interrupts
        sta NMIEN
        lda #$E0                ; the standard character set
        sta CHBAS
        lda #2                  ; normal characters
        sta CHACT
        ldx #4
@color: lda colors,x
        sta COLOR0,x
        dex
        bpl @color
        ldx #0                  ; screen editor closed and opened anew
        lda #CLOSE
        sta ICCOM
        jsr CIOV
        openeditor ename
        lda #1
        sta CRSINH
        ldy #0                  ; clear, then copy the menu screen
        jsr screen
        ldy #1
        jsr screen

        lda #$FF
        sta CH
keywait:                        ; until CH holds a key code
        lda CH
        cmp #$FF
        beq keywait
        ldx #$FF
        stx CH
        and #$3F                ; without SHIFT and CONTROL
        ldx #9
@find:  cmp keys,x
        beq @found
        dex
        bpl @find
        bmi keywait
@found: cpx count
        bcs keywait             ; no such program

        stx choice
        ldy #0
        jsr screen              ; clear
        ldx choice
        lda firstlo,x
        sta target
        lda firsthi,x
        sta target+1
        lda #0
        sta target+2            ; buffer index 0
        lda sectorvar
        sta @put+1
        lda sectorvar+1
        sta @put+2
        ldx #2
@copy:  lda target,x
@put:   sta $FFFF,x
        dex
        bpl @copy
        ldx stackval
        txs
        jmp (resumeat)

; Y = 0: clears the 960 bytes of screen memory; Y = 1: copies the menu
; screen into it. Four blocks of 240 bytes.
screen: lda SAVMSC
        sta @dst+1
        lda SAVMSC+1
        sta @dst+2
        lda #<menuscreen
        sta @src+1
        lda #>menuscreen
        sta @src+2
        lda #4
        sta blocks
@block: ldx #239
@byte:  lda #0
        cpy #0
        beq @dst
@src:   lda $FFFF,x
@dst:   sta $FFFF,x
        dex
        cpx #$FF
        bne @byte
        clc
        lda @src+1
        adc #240
        sta @src+1
        bcc @srcsame
        inc @src+2
@srcsame:
        clc
        lda @dst+1
        adc #240
        sta @dst+1
        bcc @dstsame
        inc @dst+2
@dstsame:
        dec blocks
        bne @block
        rts

; Key codes of 1, 2, ... 9 and 0.
keys:   .byte $1F, $1E, $1A, $18, $1D, $1B, $33, $35, $30, $32
colors: .byte $28, $CA, $94, $46, $00
ename:  .byte "E:", EOL
blocks: .byte 0
choice: .byte 0
target: .res 3
menuscreen:                     ; the builder appends the screen here
