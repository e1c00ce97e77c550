; A program for NoDOS disks: its run address `run` counts its calls in
; `runs` and stays at `stop`, where the test looks at what was loaded.
        .code
run:    inc runs
stop:   jmp stop

runs:   .byte 0
