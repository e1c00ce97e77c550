; NoDOS loader 248: 6 boot sectors, spinner and progress bar, high-speed reading.
B       = 6
SPIN    = 1
PACK    = 0
HS      = 1
RESADDR = $0193
        .include "loader.s"
