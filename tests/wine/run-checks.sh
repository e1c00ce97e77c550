#!/usr/bin/env bash
# Drives the real Windows plugin (zorva.wcx64) under Wine with the test host,
# the way the file manager does, and compares what it sees with the native
# build of the same plugin (zorva.wcx), which the test host drives the way
# Double Commander does on Linux. The test host prints both in one form.
#   tests/wine/run-checks.sh WIN64_BUILD_DIR NATIVE_BUILD_DIR
set -uo pipefail

win=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
testdata=$(cd "$root/.." && pwd)/shared/testdata

# A message box blocks forever when a display is present; without one it
# returns at once.
unset DISPLAY WAYLAND_DISPLAY
# shellcheck source=tests/wine/common.sh
source "$root/tests/wine/common.sh"
use_wine_prefix "$win"

work=$(mktemp -d)
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Windows form of a host path (drive Z: maps the root of the file system).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

host_win() { (cd "$win" && wine ./wcxhost.exe zorva.wcx64 "$@" 2>/dev/null | tr -d '\r'); }
host_native() { "$native/tests/host/wcxhost" "$native/zorva.wcx" "$@"; }

mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 || true

# Each check runs against both plugins: "win" under Wine, "native" directly.
host_on() { # host_on SIDE ARGS...
  local side=$1
  shift
  if [[ $side == win ]]; then host_win "$@"; else host_native "$@"; fi
}
path_on() { if [[ $1 == win ]]; then winpath "$2"; else printf '%s' "$2"; fi; }

exports=(OpenArchive OpenArchiveW ReadHeader ReadHeaderEx ReadHeaderExW ProcessFile
  ProcessFileW CloseArchive CanYouHandleThisFile CanYouHandleThisFileW GetPackerCaps
  SetProcessDataProc SetProcessDataProcW SetChangeVolProc SetChangeVolProcW
  PackSetDefaultParams GetBackgroundFlags PackFiles PackFilesW DeleteFiles DeleteFilesW
  ConfigurePacker)

# ---- the DLL itself: undecorated exports, only system DLLs imported ----------
dump=$(x86_64-w64-mingw32-objdump -p "$win/zorva.wcx64")
for export in "${exports[@]}"; do
  if grep -qE "^\s+\[ *[0-9]+\] $export\$" <<<"$dump"; then pass; else fail "export $export missing"; fi
done
imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
extra=$(tr ' ' '\n' <<<"$imports" | grep -vxE 'kernel32\.dll|user32\.dll|msvcrt\.dll|advapi32\.dll|' || true)
if [[ -z "$extra" ]]; then pass; else fail "imports beyond system DLLs: $extra"; fi

# ---- the Linux library: the same exports, nothing else visible -------------
symbols=$(nm -D --defined-only "$native/zorva.wcx" | awk '$2 == "T" { print $3 }' | sort)
expect "exports of zorva.wcx" "$(printf '%s\n' "${exports[@]}" | sort)" "$symbols"

# ---- exports and capabilities ----------------------------------------------
# Only the Windows plugin has a setup dialog (capability 16).
expect "GetPackerCaps/GetBackgroundFlags (win)" $'caps 223\nbackground 0' "$(host_win caps)"
expect "GetPackerCaps/GetBackgroundFlags (native)" $'caps 207\nbackground 0' "$(host_native caps)"

# ---- CanYouHandleThisFile(W) -------------------------------------------------
printf '\x96\x02\x80\x16\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$work/atr16.atr"
printf '\x96\x02\x80\x16\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$work/atr15.atr"
printf 'AT8X\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$work/sig.atx"
printf 'FUJI\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$work/sig.cas"
printf 'This is a plain text file, not an image.\n' >"$work/text.txt"
mkdir -p "$work/folder.atr"
for side in win native; do
  for f in atr16.atr sig.atx sig.cas; do
    expect "CanYouHandleThisFile $f ($side)" "canhandle 1 1" \
      "$(host_on $side canhandle "$(path_on $side "$work/$f")")"
  done
  for f in atr15.atr text.txt missing.atr folder.atr; do
    expect "CanYouHandleThisFile $f ($side)" "canhandle 0 0" \
      "$(host_on $side canhandle "$(path_on $side "$work/$f")")"
  done
done

# ---- OpenArchiveW failures --------------------------------------------------
# An ATR of 720 empty sectors carries no DOS.
{ printf '\x96\x02\x80\x16\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'; head -c 92160 /dev/zero; } >"$work/nodos.atr"
for side in win native; do
  for f in missing.atr folder.atr text.txt nodos.atr; do
    expect "OpenArchiveW $f ($side)" "open null result 14" \
      "$(host_on $side open "$(path_on $side "$work/$f")")"
  done
done

# ---- the same listing and extraction as the native build --------------------
# Every image that opens natively must list and extract identically through
# the Windows DLL; one that does not open must fail the same way.
compare_image() { # compare_image IMAGE NAME
  local image=$1 name=$2 nat wine_out
  nat=$(host_native list "$image")
  wine_out=$(host_win list "$(winpath "$image")")
  if [[ "$nat" != "$wine_out" ]]; then
    fail "list $name differs"
    diff <(echo "$nat") <(echo "$wine_out") | head -10
    return
  fi
  pass
  # A Linux host before interface 2.22 passes the shorter wide record.
  expect "list $name (interface 2.10)" "$nat" "$(host_native --interface 2.10 list "$image")"
  if [[ "$nat" != open\ ok* ]]; then
    return
  fi
  mkdir -p "$work/n/$name" "$work/w/$name"
  host_native extract "$image" "$work/n/$name" >"$work/n.log"
  host_win extract "$(winpath "$image")" "$(winpath "$work/w/$name")" >"$work/w.log"
  # Names that differ only in case (an Atari disk may hold both) are one
  # file on Windows: the later one wins there. Leave them out.
  (cd "$work/n/$name" && find . -type f | sort -f | uniq -di) | while IFS= read -r dup; do
    find "$work/n/$name" "$work/w/$name" -ipath "*/${dup#./}" -delete
  done
  if ! diff -q "$work/n.log" "$work/w.log" >/dev/null; then
    fail "extract log of $name differs"
    diff "$work/n.log" "$work/w.log" | head -10
  elif ! diff -r "$work/n/$name" "$work/w/$name" >/dev/null; then
    fail "extracted files of $name differ"
  else
    pass
  fi
}

# Tapes, ATX disks and NoDOS disks cannot be changed: packing into them and
# deleting from them fail alike in both builds and leave the file as it was.
refuse_changes() { # refuse_changes IMAGE NAME
  local image=$1 name=$2 entry n_out w_out
  entry=$(host_native list "$image" | awk '$1 == "entry" { print $2; exit }')
  cp "$image" "$work/ro-n" && cp "$image" "$work/ro-w"
  mkdir -p "$work/ro-src" && printf 'new' >"$work/ro-src/new.dat"
  n_out=$(host_native pack "$work/ro-n" "$work/ro-src" "" 0 new.dat 2>/dev/null
    host_native delete "$work/ro-n" "$entry" 2>/dev/null)
  w_out=$(host_win pack "$(winpath "$work/ro-w")" "$(winpath "$work/ro-src")" "" 0 new.dat
    host_win delete "$(winpath "$work/ro-w")" "$entry")
  expect "changes to $name" $'pack 19\ndelete 19' "$n_out"
  expect "changes to $name through the DLL" "$n_out" "$w_out"
  if cmp -s "$image" "$work/ro-n" && cmp -s "$image" "$work/ro-w"; then pass; else
    fail "$name changed by a refused pack or delete"
  fi
}

if [[ -d "$testdata" ]]; then
  while IFS= read -r -d '' image; do
    name=${image#"$testdata"/}
    compare_image "$image" "$name"
    case $name in
    atx/* | cas/* | dcm/* | dos3/*)
      expect "open $name" "open ok result 0" "$(host_native open "$image")"
      refuse_changes "$image" "$name"
      ;;
    xfd/*)
      expect "open $name" "open ok result 0" "$(host_native open "$image")"
      ;;
    esac
  done < <(find "$testdata/" -type f \( -iname '*.atr' -o -iname '*.atx' -o -iname '*.cas' \
    -o -iname '*.xfd' -o -iname '*.dcm' \) -print0 | sort -z)
else
  echo "note: no shared test images at $testdata"
fi

# ---- XFD, DCM and compressed images -----------------------------------------
# Compressed copies made by gzip itself list and extract as the originals, in
# both builds; both recognise every form by its content.
entries_of() { host_native list "$1" | awk '$1 == "entry"'; }
if [[ -d "$testdata" ]]; then
  mkdir -p "$work/gz"
  for pair in "dos2/dos20s_master_atrcopy.atr:dos20s.atz" "xfd/dos25_master.xfd:dos25.xfz" \
    "dos3/dos3_master.atr:dos3.atr.gz" "edge/headerless_mrrobot.atr:mrrobot.xfd.gz"; do
    original=$testdata/${pair%%:*}
    copy=$work/gz/${pair#*:}
    [[ -f "$original" ]] || continue
    gzip -c "$original" >"$copy"
    touch -r "$original" "$copy" # entries without a date show the file's own time
    compare_image "$copy" "gz/${pair#*:}"
    expect "entries of gz/${pair#*:}" "$(entries_of "$original")" "$(entries_of "$copy")"
  done
  for side in win native; do
    for f in xfd/dos25_master.xfd dcm/textpro12a.dcm edge/headerless_mrrobot.atr; do
      [[ -f "$testdata/$f" ]] || continue
      expect "CanYouHandleThisFile $f ($side)" "canhandle 1 1" \
        "$(host_on $side canhandle "$(path_on $side "$testdata/$f")")"
    done
    [[ -f "$work/gz/dos25.xfz" ]] && expect "CanYouHandleThisFile dos25.xfz ($side)" "canhandle 1 1" \
      "$(host_on $side canhandle "$(path_on $side "$work/gz/dos25.xfz")")"
  done
fi
# A disk-sized file without a DOS and compressed text are not images.
head -c 92160 /dev/zero >"$work/blank.xfd"
gzip -c "$work/text.txt" >"$work/text.gz"
for side in win native; do
  for f in blank.xfd text.gz; do
    expect "CanYouHandleThisFile $f ($side)" "canhandle 0 0" \
      "$(host_on $side canhandle "$(path_on $side "$work/$f")")"
  done
done

# Packing into an empty .xfd makes a headerless disk; into a compressed image
# keeps it compressed (gzip itself reads it back). Both builds write the same.
printf '[ZORVA]\r\nNewTemplate=mydos455\r\n' >"$win/zorva.ini"
printf '[ZORVA]\nNewTemplate=mydos455\n' >"$native/zorva.ini"
mkdir -p "$work/fsrc"
head -c 1234 /dev/urandom >"$work/fsrc/data.bin"
for form in xfd atz; do
  : >"$work/n-new.$form"
  : >"$work/w-new.$form"
  expect "pack into an empty .$form" "pack 0" \
    "$(host_native pack "$work/n-new.$form" "$work/fsrc" "" 0 data.bin)"
  expect "pack into an empty .$form through the DLL" "pack 0" \
    "$(host_win pack "$(winpath "$work/w-new.$form")" "$(winpath "$work/fsrc")" "" 0 data.bin)"
  if [[ $form == xfd ]]; then
    expect "the new .xfd is headerless" "92160" "$(stat -c %s "$work/w-new.xfd")"
    if cmp -s "$work/n-new.xfd" "$work/w-new.xfd"; then pass; else fail "new .xfd disks differ"; fi
  else
    expect "the new .atz unpacks with gzip" "92176" "$(gzip -dc "$work/w-new.atz" | wc -c)"
    if cmp -s <(gzip -dc "$work/n-new.atz") <(gzip -dc "$work/w-new.atz"); then pass; else
      fail "new .atz disks differ"
    fi
  fi
  expect "the new .$form holds the file" "DATA.BIN 1234" \
    "$(host_win list "$(winpath "$work/w-new.$form")" | awk '$1 == "entry" { print $2, $4 }')"
done
rm -f "$win/zorva.ini" "$native/zorva.ini"

# Media made by the tests' own builders: NoDOS disks (menu, intro, ZX02
# segments), a Turbo 2000 tape, a boot-only ATX disk and an ATX disk with DOS 2.
"$native/tests/samples/zorva_media_samples" "$work/samples"
for image in "$work"/samples/*; do
  name=samples/$(basename "$image")
  expect "open $name" "open ok result 0" "$(host_native open "$image")"
  compare_image "$image" "$name"
  refuse_changes "$image" "$name"
done

# A tape file with a bad checksum fails the test and the extraction with the
# host's bad-data code (12); its bytes are written all the same. The names of
# the Turbo blocks are written as distinct files, none of them a device.
for side in win native; do
  tape=$(path_on $side "$work/samples/damaged.cas")
  expect "test of a damaged tape file ($side)" "process TAPE1.BIN -> 12" \
    "$(host_on $side test "$tape" | grep 'process TAPE1.BIN')"
  mkdir -p "$work/damaged-$side"
  expect "extraction of a damaged tape file ($side)" "process TAPE1.BIN -> 12" \
    "$(host_on $side extract "$tape" "$(path_on $side "$work/damaged-$side")" |
      grep 'process TAPE1.BIN')"
  expect "the damaged file's bytes are written ($side)" "300" \
    "$(stat -c %s "$work/damaged-$side/TAPE1.BIN" 2>/dev/null)"
  expect "every tape entry written as its own file ($side)" \
    "$(host_native list "$work/samples/damaged.cas" | grep -c '^entry')" \
    "$(find "$work/damaged-$side" -type f | wc -l)"
done

# ---- progress callback: "stop" ends the walk with 21 --------------------------
sample=$(find "$testdata/" -name 'dos20s_master_atrcopy.atr' 2>/dev/null | head -1)
if [[ -n "$sample" ]] && host_native open "$sample" | grep -q 'open ok'; then
  for side in win native; do
    out=$(host_on $side test "$(path_on $side "$sample")" --stop-after 1)
    if grep -q -- '-> 21' <<<"$out" && [[ $(grep -c '^progress' <<<"$out") == 2 ]]; then pass; else
      fail "stop from the progress callback ($side): $out"
    fi
  done
fi

# ---- new images with the default settings (no zorva.ini) -------------------
# The default template is an empty 720-sector MyDOS disk built into the DLL.
rm -f "$win/zorva.ini"
mkdir -p "$work/fresh"
printf 'hello' >"$work/fresh/hello.txt"
expect "pack into a missing file without zorva.ini" "pack 0" \
  "$(host_win pack "$(winpath "$work/fresh.atr")" "$(winpath "$work/fresh")" "" 0 hello.txt)"
# 720 sectors of 128 bytes after the header; a MyDOS boot sector starts with "M".
disk_kind() { echo "$(stat -c %s "$1") $(head -c 17 "$1" | tail -c 1)"; }
expect "the new disk is an empty MyDOS disk" "92176 M" "$(disk_kind "$work/fresh.atr")"
expect "the new disk holds the file" "HELLO.TXT 5" \
  "$(host_win list "$(winpath "$work/fresh.atr")" | awk '$1 == "entry" { print $2, $4 }')"
: >"$work/empty.atr"
# Opening it shows an empty disk and writes nothing, whatever the template
# (the NoDOS one in any letter case too); packing then takes the template's road.
for key in mydos455 nodos NoDOS; do
  printf '[ZORVA]\r\nNewTemplate=%s\r\n' "$key" >"$win/zorva.ini"
  : >"$work/empty.atr"
  expect "an empty file opens ($key)" "open ok result 0" \
    "$(host_win list "$(winpath "$work/empty.atr")" | head -1)"
  expect "an empty file opened stays empty ($key)" "0" "$(stat -c %s "$work/empty.atr")"
done
printf '\xff\xff\x00\x30\x09\x30ABCDEFGHIJ\xe0\x02\xe1\x02\x00\x30' >"$work/fresh/prog.xex"
expect "packing a program into it makes a NoDOS disk" "pack 0" \
  "$(host_win pack "$(winpath "$work/empty.atr")" "$(winpath "$work/fresh")" "" 0 prog.xex)"
expect "the NoDOS disk lists its program" "PROGRAM.XEX 22" \
  "$(host_win list "$(winpath "$work/empty.atr")" | awk '$1 == "entry" && $2 != "BOOT.BIN" { print $2, $4 }')"
rm -f "$win/zorva.ini"

# ---- packing and deleting: the same image from both builds ------------------
# The plugins read zorva.ini next to themselves: a built-in empty MyDOS disk
# serves as the template of new images.
printf '[ZORVA]\r\nNewTemplate=mydos180k\r\n' >"$win/zorva.ini"
printf '[ZORVA]\nNewTemplate=mydos180k\n' >"$native/zorva.ini"
mkdir -p "$work/src/GAMES/DEEP" "$work/src/New folder" "$work/src/%C1dir"
head -c 300 /dev/urandom >"$work/src/%C1dir/x.dat"
head -c 3000 /dev/urandom >"$work/src/GAMES/pac.xex"
head -c 125 /dev/urandom >"$work/src/GAMES/DEEP/exact.dat"
: >"$work/src/GAMES/empty.txt"
head -c 70000 /dev/urandom >"$work/src/big.bin"
steps=(
  "pack|:SRC:|SUB|2|GAMES\\|GAMES\\pac.xex|GAMES\\DEEP\\|GAMES\\DEEP\\exact.dat|GAMES\\empty.txt|New folder\\"
  "pack|:SRC:||0|big.bin"
  "delete|SUB\\GAMES\\pac.xex"
  "delete|SUB\\*.*"
  "pack|:SRC:|%C1SUB|2|%C1dir\\|%C1dir\\x.dat"
  "delete|%C1SUB\\*.*"
)
for target in n w; do
  rm -f "$work/$target.atr"
done
for step in "${steps[@]}"; do
  IFS='|' read -r -a words <<<"$step"
  # Double Commander on Linux separates folders in items with "/".
  nat_args=() win_args=()
  for w in "${words[@]}"; do
    if [[ "$w" == :SRC: ]]; then
      nat_args+=("$work/src")
    else
      nat_args+=("${w//\\//}")
    fi
    win_args+=("${w//:SRC:/$(winpath "$work/src")}")
  done
  if [[ ${words[0]} == pack ]]; then
    n_out=$(host_native pack "$work/n.atr" "${nat_args[@]:1}")
    w_out=$(host_win pack "$(winpath "$work/w.atr")" "${win_args[@]:1}")
  else
    n_out=$(host_native delete "$work/n.atr" "${nat_args[@]:1}")
    w_out=$(host_win delete "$(winpath "$work/w.atr")" "${win_args[@]:1}")
  fi
  expect "${words[0]} ${words[*]:1}" "$n_out" "$w_out"
  if [[ "$n_out" != *" 0" ]]; then fail "${words[0]} did not succeed: $n_out"; fi
  if cmp -s "$work/n.atr" "$work/w.atr"; then pass; else fail "images differ after: $step"; fi
done
listing=$(host_win list "$(winpath "$work/w.atr")" | awk '$1 == "entry" { print $2, $4 }')
expect "listing after packing and deleting" "BIG.BIN 70000" "$listing"

# ---- an image that another program holds open for reading and writing ------
# An emulator keeps a mounted disk open that way. Browsing still works; a pack
# cannot replace the file meanwhile and leaves it as it was.
cp "$work/w.atr" "$work/held.atr"
cp "$work/w.atr" "$work/held.orig"
(cd "$win" && exec wine ./holdfile.exe "$(winpath "$work/held.atr")" "$(winpath "$work/release")" \
  >"$work/hold.log" 2>/dev/null) &
holder=$!
for _ in $(seq 300); do
  grep -q holding "$work/hold.log" 2>/dev/null && break
  sleep 0.1
done
if grep -q holding "$work/hold.log"; then
  expect "CanYouHandleThisFile of a held image" "canhandle 1 1" \
    "$(host_win canhandle "$(winpath "$work/held.atr")")"
  expect "listing of a held image" "$(host_native list "$work/held.atr")" \
    "$(host_win list "$(winpath "$work/held.atr")")"
  expect "packing into a held image" "pack 19" \
    "$(host_win pack "$(winpath "$work/held.atr")" "$(winpath "$work/src")" "" 0 GAMES\\pac.xex)"
  if cmp -s "$work/held.atr" "$work/held.orig"; then pass; else fail "held image changed"; fi
else
  fail "the holding program did not start: $(cat "$work/hold.log")"
fi
touch "$work/release"
wait "$holder"
expect "packing once released" "pack 0" \
  "$(host_win pack "$(winpath "$work/held.atr")" "$(winpath "$work/src")" "" 0 GAMES\\pac.xex)"

# ---- saving: in one step, one change at a time, never where it must not ------
# A temporary file that a killed program left beside its image holds a whole
# image, but is none.
cp "$work/w.atr" "$work/w.atr~zorva0123abcd.tmp"
for side in win native; do
  expect "CanYouHandleThisFile of a stray temporary file ($side)" "canhandle 0 0" \
    "$(host_on $side canhandle "$(path_on $side "$work/w.atr~zorva0123abcd.tmp")")"
  expect "OpenArchiveW of a stray temporary file ($side)" "open null result 14" \
    "$(host_on $side open "$(path_on $side "$work/w.atr~zorva0123abcd.tmp")")"
done
rm -f "$work/w.atr~zorva0123abcd.tmp"
# An image with the read-only attribute (no write permission) is refused and
# nothing is left beside it.
mkdir -p "$work/ro"
cp "$work/w.atr" "$work/ro/n.atr" && cp "$work/w.atr" "$work/ro/w.atr"
chmod 444 "$work/ro/n.atr" "$work/ro/w.atr"
expect "packing into a read-only image" "pack 19" \
  "$(host_native pack "$work/ro/n.atr" "$work/src" "" 0 f1 2>/dev/null)"
expect "packing into a read-only image through the DLL" "pack 19" \
  "$(host_win pack "$(winpath "$work/ro/w.atr")" "$(winpath "$work/src")" "" 0 f1)"
expect "deleting from a read-only image through the DLL" "delete 19" \
  "$(host_win delete "$(winpath "$work/ro/w.atr")" BIG.BIN)"
if cmp -s "$work/ro/w.atr" "$work/w.atr" && cmp -s "$work/ro/n.atr" "$work/w.atr" &&
  [[ $(ls "$work/ro" | wc -l) == 2 ]]; then pass; else fail "a read-only image changed"; fi
chmod 644 "$work/ro/n.atr" "$work/ro/w.atr"
# Two packs at once into one image, round after round: each pack that
# answers 0 is on the disk, and the image is always there.
cp "$work/w.atr" "$work/both.atr"
mkdir -p "$work/both"
concurrent=""
for round in 1 2 3; do
  for side in win native; do
    printf "$side$round" >"$work/both/$side$round.dat"
  done
  (host_win pack "$(winpath "$work/both.atr")" "$(winpath "$work/both")" "" 0 "win$round.dat" \
    >"$work/both/win.out") &
  first=$!
  (host_native pack "$work/both.atr" "$work/both" "" 0 "native$round.dat" >"$work/both/native.out") &
  second=$!
  while kill -0 $first 2>/dev/null || kill -0 $second 2>/dev/null; do
    [[ -f "$work/both.atr" ]] || concurrent="the image was missing"
    sleep 0.005
  done
  wait $first $second
  concurrent+="$(cat "$work/both/win.out") $(cat "$work/both/native.out");"
done
expect "two packs at once" "pack 0 pack 0;pack 0 pack 0;pack 0 pack 0;" "$concurrent"
expect "both packs of every round on the disk" \
  "BIG.BIN NATIVE1.DAT NATIVE2.DAT NATIVE3.DAT WIN1.DAT WIN2.DAT WIN3.DAT" \
  "$(host_native list "$work/both.atr" | awk '$1 == "entry" { print $2 }' | sort | tr '\n' ' ' | sed 's/ $//')"

# ---- refused packs keep the image and the sources ---------------------------
# The image among the packed items (named in another case, as Windows allows)
# with "move", and two items that would get one Atari name. The image is cut
# short after its directory, so that it would fit into itself.
for i in 1 2 3 4; do printf "file$i" >"$work/src/f$i"; done
printf one >"$work/src/verylongname1.txt"
printf two >"$work/src/verylongname2.txt"
host_native pack "$work/src/self.atr" "$work/src" "" 0 f1 >/dev/null
truncate -s 48000 "$work/src/self.atr"
cp "$work/src/self.atr" "$work/self.orig"
expect "packing the image into itself" "pack 19" \
  "$(host_win pack "$(winpath "$work/src/self.atr")" "$(winpath "$work/src")" "" 1 f2 SELF.ATR)"
expect "two items with one Atari name" "pack 19" \
  "$(host_win pack "$(winpath "$work/src/self.atr")" "$(winpath "$work/src")" "" 1 \
    verylongname1.txt verylongname2.txt)"
if cmp -s "$work/src/self.atr" "$work/self.orig" && [[ -f "$work/src/f2" &&
  $(cat "$work/src/verylongname1.txt" "$work/src/verylongname2.txt") == onetwo ]]; then
  pass
else
  fail "a refused pack changed the image or its sources"
fi

# ---- names that Windows would otherwise merge, cut or refuse ------------------
# Directory entries A.B (blank extension), A with extension B, AB. and a blank
# one, patched into a new disk over four packed files.
host_native pack "$work/names.atr" "$work/src" "" 0 f1 f2 f3 f4 >/dev/null
slot=$((16 + 360 * 128 + 5)) # sector 361 of the 128-byte MyDOS disk, first name
for name in 'A.B        ' 'A       B  ' 'AB.        ' '           '; do
  printf '%s' "$name" | dd of="$work/names.atr" bs=1 seek=$slot conv=notrunc status=none
  slot=$((slot + 16))
done
nat=$(host_native list "$work/names.atr")
expect "listing of dotted and blank names" "A%2EB A.B AB%2E %20" \
  "$(awk '$1 == "entry" { print $2 }' <<<"$nat" | tr '\n' ' ' | sed 's/ $//')"
expect "the same listing through the DLL" "$nat" "$(host_win list "$(winpath "$work/names.atr")")"
mkdir -p "$work/names"
host_win extract "$(winpath "$work/names.atr")" "$(winpath "$work/names")" >/dev/null
got=$(for f in 'A%2EB' 'A.B' 'AB%2E' '%20'; do cat "$work/names/$f" 2>/dev/null; echo; done)
expect "each name extracted to its own file" $'file1\nfile2\nfile3\nfile4' "$got"

# ---- LumoDOS templates: new disks from the DLL's own resources ----------------
for key in lumodosrw lumodosr3ed lumodos2rw8_720khs; do
  printf '[ZORVA]\r\nNewTemplate=%s\r\n' "$key" >"$win/zorva.ini"
  printf '[ZORVA]\nNewTemplate=%s\n' "$key" >"$native/zorva.ini"
  rm -f "$work/n.atr" "$work/w.atr"
  n_out=$(host_native pack "$work/n.atr" "$work/src" "" 0 big.bin)
  w_out=$(host_win pack "$(winpath "$work/w.atr")" "$(winpath "$work/src")" "" 0 big.bin)
  expect "pack into a new $key disk" "$n_out" "$w_out"
  if [[ "$n_out" != *" 0" ]]; then fail "pack into a new $key disk: $n_out"; fi
  if cmp -s "$work/n.atr" "$work/w.atr"; then pass; else fail "new $key disks differ"; fi
done
rm -f "$win/zorva.ini" "$native/zorva.ini"

# ---- NoDOS disks: F5 of XEX files onto an empty file with the nodos template ----
# Real programs from the shared disks; both builds must make the same disk,
# for a single program and for a menu with its text and loading picture, with
# each option on and off. The disks read back through the DLL.
if [[ -d "$testdata" ]]; then
  mkdir -p "$work/nodos/dos2" "$work/nodos/bw" "$work/nodos/src"
  host_native extract "$testdata/dos2/dos20s_master_atrcopy.atr" "$work/nodos/dos2" >/dev/null
  host_native extract "$testdata/sparta/bwdos130_a_ed.atr" "$work/nodos/bw" >/dev/null
  cp "$work/nodos/dos2/AUTORUN.SYS" "$work/nodos/src/autorun.sys"
  cp "$work/nodos/bw/DOS/CHKDSK.COM" "$work/nodos/src/chkdsk.com"
  cp "$work/nodos/dos2/DUP.SYS" "$work/nodos/src/dup.sys"
  printf 'My games\r\n---\r\nThe autorun\r\nCheck disk\r\nDOS menu\r\n' >"$work/nodos/src/menu.txt"
  printf 'LOADING PICTURE\n\nLoading [          ] |\n' >"$work/nodos/src/picture.scr"
  # loading flash pack high-speed
  for options in "1 1 0 0" "0 0 1 0" "1 0 1 1"; do
    read -r loading flash pack hs <<<"$options"
    ini="[ZORVA]\r\nNewTemplate=nodos\r\nNoDosLoading=$loading\r\nNoDosFlash=$flash\r\nNoDosPack=$pack\r\nNoDosHs=$hs\r\n"
    printf "$ini" >"$win/zorva.ini"
    printf "$ini" | tr -d '\r' >"$native/zorva.ini"
    for kind in single menu; do
      if [[ $kind == single ]]; then
        items=(dup.sys) listed="PROGRAM.XEX 5126"
      else
        items=(autorun.sys menu.txt chkdsk.com dup.sys picture.scr)
        listed="MENU.XEX AUTORUN.SYS 88 CHKDSK.COM 470 DUP.SYS 5126"
      fi
      rm -f "$work/nodos/n.atr" "$work/nodos/w.atr"
      : >"$work/nodos/w.atr"
      n_out=$(host_native pack "$work/nodos/n.atr" "$work/nodos/src" "" 0 "${items[@]}" 2>&1)
      w_out=$(host_win pack "$(winpath "$work/nodos/w.atr")" "$(winpath "$work/nodos/src")" "" 0 \
        "${items[@]}")
      expect "NoDOS $kind disk ($options) natively" "pack 0" "$n_out"
      expect "NoDOS $kind disk ($options) through the DLL" "pack 0" "$w_out"
      if cmp -s "$work/nodos/n.atr" "$work/nodos/w.atr"; then pass; else
        fail "NoDOS $kind disks ($options) differ"
      fi
      got=$(host_win list "$(winpath "$work/nodos/w.atr")" |
        awk '$1 == "entry" && $2 != "BOOT.BIN" {
          printf "%s%s", sep, $2; if ($2 != "MENU.XEX") printf " %s", $4; sep = " " }')
      expect "NoDOS $kind disk ($options) read back" "$listed" "$got"
    done
  done
  # Packing into the NoDOS disk adds to what it holds; deleting takes away.
  printf '\xff\xff\x00\x30\x09\x30ABCDEFGHIJ\xe0\x02\xe1\x02\x00\x30' >"$work/nodos/src/extra.xex"
  expect "a program packed into a NoDOS disk" "pack 0" \
    "$(host_native pack "$work/nodos/n.atr" "$work/nodos/src" "" 0 extra.xex 2>&1)"
  expect "a program packed into a NoDOS disk through the DLL" "pack 0" \
    "$(host_win pack "$(winpath "$work/nodos/w.atr")" "$(winpath "$work/nodos/src")" "" 0 extra.xex)"
  expect "a program deleted from a NoDOS disk through the DLL" "delete 0" \
    "$(host_win delete "$(winpath "$work/nodos/w.atr")" CHKDSK.COM)"
  host_native delete "$work/nodos/n.atr" CHKDSK.COM >/dev/null 2>&1
  if cmp -s "$work/nodos/n.atr" "$work/nodos/w.atr"; then pass; else
    fail "NoDOS disks changed in place differ"
  fi
  expect "the NoDOS disk changed in place" "MENU.XEX AUTORUN.SYS 88 DUP.SYS 5126 EXTRA.XEX 22" \
    "$(host_win list "$(winpath "$work/nodos/w.atr")" |
      awk '$1 == "entry" && $2 != "BOOT.BIN" {
        printf "%s%s", sep, $2; if ($2 != "MENU.XEX") printf " %s", $4; sep = " " }')"
  rm -f "$win/zorva.ini" "$native/zorva.ini"
fi

# ---- the command-line program: zorva.exe against the native zorva -----------
# Both run in folders of their own with the same files; what they print must
# be the same apart from the folder separator, and the disks they write the
# same bytes (MyDOS disks keep no dates).
mkdir -p "$work/cn/src/GAMES" "$work/cw"
head -c 3000 /dev/urandom >"$work/cn/src/GAMES/pac.xex"
head -c 125 /dev/urandom >"$work/cn/src/readme.txt"
# A small program: one segment at $3000 and its run address.
printf '\xff\xff\x00\x30\x09\x30ABCDEFGHIJ\xe0\x02\xe1\x02\x00\x30' >"$work/cn/prog.xex"
# Names beyond the ANSI code page: the same Atari names and the same messages
# on both systems (Windows writes UTF-8 to files and pipes).
mkdir -p "$work/cn/日本" "$work/cn/中国"
printf 'a' >"$work/cn/日本/a.txt"
printf 'b' >"$work/cn/中国/b.txt"
printf 'Title\n' >"$work/cn/Über file.txt"
cp "$work/cn/prog.xex" "$work/cw/prog.xex"
cp -r "$work/cn/src" "$work/cn/日本" "$work/cn/中国" "$work/cn/Über file.txt" "$work/cw/"
zorva_native() {
  local separators=(cat)
  # JSON writes "/" on both systems.
  if [[ $1 == list && " $* " != *" --json "* ]]; then separators=(tr '/' '\\'); fi
  # Like zorva.exe, which looks beside itself: no template disks of the user.
  (cd "$work/cn" && XDG_DATA_HOME="$work/cn-data" "$native/zorva" "$@" 2>"$work/cn.err"
    echo "exit $?"
    cat "$work/cn.err") |
    "${separators[@]}"
}
zorva_win() {
  (cd "$work/cw" && wine "$win/zorva.exe" "$@" 2>"$work/cw.err"; echo "exit $?"; cat "$work/cw.err") |
    tr -d '\r'
}
cli_steps=(
  "--version"
  "add|d.atr|src|--template|mydos180k"
  "list|d.atr"
  "mkdir|d.atr|SUB/DEEP"
  "delete|d.atr|src/readme.txt"
  "info|d.atr|--json"
  "extract|d.atr|-C|out"
  "templates|--json"
  "list|missing.atr"
  "list"
  "add|d.atr|src|--template"
  "nodos|n.atr|-x|src/GAMES/pac.xex|--pack"
  "nodos|n.atr|-x|prog.xex|prog.xex|--pack|--high-speed"
  "list|n.atr"
  "add|u.atr|Über file.txt|日本|--template|mydos180k"
  "list|u.atr|--json"
  "list|d.atr|SUB|--json"
  "add|u.atr|日本|中国"
  "list|日本.atr"
  "nodos|m.atr|-x|prog.xex|--menu|Über file.txt|--menu|Über file.txt"
  "add|n.atr|prog.xex|--pack|--high-speed"
  "delete|n.atr|PROG2.XEX|--pack"
  "delete|n.atr|PROG.XEX"
  "nodos|prog.xex|-x|prog.xex"
  "list|n.atr"
)
for step in "${cli_steps[@]}"; do
  IFS='|' read -r -a words <<<"$step"
  expect "zorva ${words[*]}" "$(zorva_native "${words[@]}")" "$(zorva_win "${words[@]}")"
done
if cmp -s "$work/cn/d.atr" "$work/cw/d.atr"; then pass; else fail "zorva: the images differ"; fi
if cmp -s "$work/cn/n.atr" "$work/cw/n.atr"; then pass; else fail "zorva: the NoDOS disks differ"; fi
if cmp -s "$work/cn/u.atr" "$work/cw/u.atr"; then pass; else fail "zorva: the disks of Unicode names differ"; fi
if diff -r "$work/cn/out" "$work/cw/out" >/dev/null; then pass; else fail "zorva: extracted files differ"; fi
for args in 'new|' 'add||prog.xex' 'nodos||-x|prog.xex' 'nodos|x.atr|-x|'; do
  IFS='|' read -r -a words <<<"$args|"
  expect "zorva with an empty path: $args" "$(zorva_native "${words[@]}")" "$(zorva_win "${words[@]}")"
done
expect "zorva with an empty path writes nothing" "" "$(ls -a "$work/cw" | grep '^\.tmp' || true)"

# The image is not extracted over itself; a failed extraction keeps the file
# it would replace (the disk fills up half way).
mkdir -p "$work/cw/self" "$work/cw/bigout"
printf 'inner' >"$work/cw/self/SELF.ATR"
head -c 95000 /dev/urandom >"$work/cw/big.dat"
printf 'old' >"$work/cw/bigout/BIG.DAT"
zorva_win add SELF.ATR self/SELF.ATR >/dev/null
zorva_win add big.atr big.dat --template mydos360k >/dev/null
cp "$work/cw/SELF.ATR" "$work/self.orig"
expect "zorva.exe extract over the image itself" \
  $'exit 1\nzorva: the image cannot be extracted over itself: .\\SELF.ATR' "$(zorva_win extract SELF.ATR)"
if cmp -s "$work/cw/SELF.ATR" "$work/self.orig"; then pass; else fail "the image was extracted over itself"; fi
got=$(cd "$work/cw" && bash -c "trap '' XFSZ; ulimit -f 40; exec wine \"$win/zorva.exe\" extract big.atr -C bigout" 2>&1 | tr -d '\r')
if [[ $got == "zorva: cannot write bigout\BIG.DAT: "* && $(cat "$work/cw/bigout/BIG.DAT") == old ]]; then pass; else
  fail "a failed extraction under Wine: $got"
fi

# zorva.exe stopped just before its new image takes the old one's place: a
# second change waits, then gives up; a listing goes on; once the first one
# goes on, its change is there. Killed at that point, it leaves the old image
# whole and the next change goes ahead.
printf 'one' >"$work/cw/one.txt"
printf 'two' >"$work/cw/two.txt"
zorva_win add held.atr one.txt --template mydos180k >/dev/null
cp "$work/cw/held.atr" "$work/held-before.atr"
hold_add() { # hold_add FILE: zorva.exe add held.atr FILE, held at its replacement
  rm -f "$work/cw/hold"
  (cd "$work/cw" && ZORVA_TEST_HOLD_BEFORE_REPLACE="$(winpath "$work/cw/hold")" \
    exec wine "$win/zorva.exe" add held.atr "$1" >/dev/null 2>&1) &
  held=$!
  for _ in $(seq 300); do
    [[ -f "$work/cw/hold" ]] && break
    sleep 0.1
  done
}
hold_add two.txt
expect "a second change while the first is held" \
  $'exit 1\nzorva: held.atr: the image is being changed by another program' \
  "$(zorva_win add held.atr one.txt)"
expect "a listing while a change is held" "exit 0" "$(zorva_win list held.atr | grep '^exit')"
rm -f "$work/cw/hold"
wait "$held"
held_rc=$?
expect "the held change once it goes on" "0 ONE.TXT TWO.TXT" \
  "$held_rc $(zorva_win list held.atr | awk '/TXT$/ { print $4 }' | tr '\n' ' ' | sed 's/ $//')"
cp "$work/cw/held.atr" "$work/held-before.atr"
hold_add one.txt
kill -9 "$held" 2>/dev/null
wait "$held" 2>/dev/null
sleep 1
if cmp -s "$work/cw/held.atr" "$work/held-before.atr"; then pass; else fail "a killed change damaged the image"; fi
expect "the stray temporary file of the killed change" "1" "$(ls "$work/cw" | grep -c '^held\.atr~zorva[0-9a-f]\{8\}\.tmp$')"
expect "the next change after a kill" "exit 0" "$(zorva_win add held.atr one.txt)"
rm -f "$work/cw"/held.atr~zorva*.tmp "$work/cw/hold"

if [[ -n "$sample" ]]; then
  cp "$sample" "$work/cn/s.atr"
  cp "$sample" "$work/cw/s.atr"
  expect "zorva list of a real disk" "$(zorva_native list s.atr)" "$(zorva_win list s.atr)"
fi

echo "wine: $passed passed, $failed failed"
((failed == 0))
