; NoDOS loader 275: 4 boot sectors, ZX02 segments.
B       = 4
SPIN    = 0
PACK    = 1
HS      = 0
RESADDR = $01A3
        .include "loader.s"
