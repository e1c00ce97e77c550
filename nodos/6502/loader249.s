; NoDOS loader 249: 7 boot sectors, spinner and progress bar, ZX02 segments, high-speed reading.
B       = 7
SPIN    = 1
PACK    = 1
HS      = 1
RESADDR = $018A
        .include "loader.s"
