; NoDOS loader 246: 5 boot sectors, spinner and progress bar, ZX02 segments;
; long segments read in place.
B       = 5
SPIN    = 1
PACK    = 1
HS      = 0
INPLACE = 1
RESADDR = $018C
        .include "loader.s"
