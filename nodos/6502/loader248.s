; NoDOS loader 248: 6 boot sectors, spinner and progress bar, high-speed reading;
; long segments read in place while the OS reads.
B       = 6
SPIN    = 1
PACK    = 0
HS      = 1
INPLACE = 1
RESADDR = $0191
        .include "loader.s"
