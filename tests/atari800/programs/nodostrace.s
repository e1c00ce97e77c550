; A program for the NoDOS cases. `init` is its INIT routine: each call keeps
; the byte at `probe` (which the segments before it have loaded) in `seen`
; and counts itself in `inits`. The run address `run` counts its calls in
; `runs` and stays at `stop`, where the test looks at what was loaded.
        .code
probe   = $4000

run:    inc runs
stop:   jmp stop

init:   ldx inits
        lda probe
        sta seen,x
        inc inits
        rts

runs:   .byte 0
inits:  .byte 0
seen:   .res 4
