#!/usr/bin/env bash
# Seeds of the XEX and ZX02 harnesses: small programs and streams made here,
# plus the XEX files among the shared test data.
#   xex-zx02.sh SEEDDIR TESTDATA
set -euo pipefail
seeds=$1
testdata=$2
mkdir -p "$seeds/FuzzXex" "$seeds/FuzzZx02"
# One segment $2000-$2002 and a RUN segment.
printf '\xff\xff\x00\x20\x02\x20\xa9\x00\x60\xe0\x02\xe1\x02\x00\x20' >"$seeds/FuzzXex/run"
# Two segments with an INIT segment between them.
printf '\xff\xff\x00\x30\x00\x30\x60\xe2\x02\xe3\x02\x00\x30\x00\x40\x01\x40\x01\x02' >"$seeds/FuzzXex/init"
if [[ -d "$testdata" ]]; then
  find "$testdata/" -type f -iname '*.xex' -size -64k -exec cp {} "$seeds/FuzzXex/" \;
fi
# 256 zero bytes compressed, and a single literal.
printf '\x3f\x00\xff\x6a\xaa\x80' >"$seeds/FuzzZx02/zeros"
printf '\x6a\x07\xaa\x80' >"$seeds/FuzzZx02/literal"
head -c 300 /dev/zero | tr '\0' 'A' >"$seeds/FuzzZx02/text"
