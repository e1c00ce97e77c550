#!/usr/bin/env bash
# Seeds of the image harness for the formats without an ATR header: the
# DiskComm archives and headerless disks among the shared test data, gzip
# copies of small images, and small archives made here.
#   formats.sh SEEDDIR TESTDATA
set -euo pipefail
seeds=$1
testdata=$2
mkdir -p "$seeds/FuzzImage"
if [[ -d "$testdata" ]]; then
  find "$testdata/" -type f \( -iname '*.dcm' -o -iname '*.xfd' \) -exec cp {} "$seeds/FuzzImage/" \;
  for f in "$testdata"/dos3/*.atr "$testdata"/xfd/dos25_master.xfd; do
    [[ -f "$f" ]] && gzip -c "$f" >"$seeds/FuzzImage/$(basename "$f").gz"
  done
fi
# A one-pass archive: sector 1 whole, sector 2 the same, sector 3 in runs,
# then sector 720 changed at its end.
{
  printf '\xfa\x81\x01\x00\xc7'
  head -c 128 /dev/zero | tr '\0' 'A'
  printf '\xc6\x43\x03abc\x64\x55\x80\x00\xd0\x02\x44\x7e\x01\x02\x00\x00\x45'
} >"$seeds/FuzzImage/dcm-single"
# Two passes in double density with the beginning of a sector changed.
printf '\xfa\x21\x01\x00\xc6\x41\x02xyz\x00\x00\x45\xfa\xa2\x05\x00\xc6\x45' >"$seeds/FuzzImage/dcm-two-passes"
