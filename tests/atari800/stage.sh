#!/usr/bin/env bash
# The emulator stage: our Atari disks (LumoDOS, the NoDOS loaders) booted in
# atari800, an emulator written outside this project, with AltirraOS and real
# serial timing; the cases of zorva_tests labelled atari800. Builds the
# emulator into build/native/atari800 first (again only when its source
# archive changed). Without the emulator's source the stage is skipped.
#   tests/atari800/stage.sh            (after scripts/build)
# ZORVA_ATARI800_TOOLS names another folder with the source and its build
# script (default ../shared/tools/atari800).
set -euo pipefail
cd "$(dirname "$0")/../.."

tools=${ZORVA_ATARI800_TOOLS:-../shared/tools/atari800}
if [[ ! -f $tools/atari800-src.tar.gz || ! -x $tools/build ]]; then
  echo "atari800: skipped, no emulator source in $tools"
  exit 0
fi
"$tools/build" build/native/atari800

jobs=$(nproc 2>/dev/null || echo 2)
ctest --preset atari800 -j"$jobs"
