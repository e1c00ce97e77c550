; NoDOS loader 274: 2 boot sectors.
B       = 2
SPIN    = 0
PACK    = 0
HS      = 0
RESADDR = $01A6
        .include "loader.s"
