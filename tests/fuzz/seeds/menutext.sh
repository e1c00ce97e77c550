#!/usr/bin/env bash
# Seeds of the menu text and picture harness: a menu text with accents and a
# picture with graphics characters, a spinner mark and a progress bar.
#   menutext.sh SEEDDIR TESTDATA
set -euo pipefail
seeds=$1
mkdir -p "$seeds/FuzzMenuText"
printf '\xef\xbb\xbfMy games\r\n---\r\nRacer\nL\xc3\xb6we\nNa\xc3\xb1d\xc3\xba\n' >"$seeds/FuzzMenuText/menu"
printf '\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90\n\xe2\x94\x82 |\n[    ]\n\xe2\x96\x88\xe2\x96\x80\n' >"$seeds/FuzzMenuText/picture"
printf 'Loading\x9b[   ]\x9b|' >"$seeds/FuzzMenuText/atascii"
