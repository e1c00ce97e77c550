# Script mode: the bytes of an assembled routine as a C++ array.
#   cmake -DIN=<file.bin> -DOUT=<file.h> -DNAME=<array name> -P BinToHeader.cmake
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
set(text "// Generated from ${IN}; do not edit.\n#pragma once\n#include <cstdint>\n\n")
string(APPEND text "inline constexpr std::uint8_t ${NAME}[] = {${bytes}};\n")
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
