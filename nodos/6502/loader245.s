; NoDOS loader 245: 3 boot sectors, spinner and progress bar;
; long segments read in place.
B       = 3
SPIN    = 1
PACK    = 0
HS      = 0
INPLACE = 1
RESADDR = $0191
        .include "loader.s"
