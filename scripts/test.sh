#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test headless.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
# A build made only for the tests needs no debug information (a third less compile time).
"$here/scripts/build.sh" -DVNK_DEBUG_INFO=OFF
build="${VNK_BUILD_DIR:-$here/build}"
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "${VNK_TEST_JOBS:-$(nproc)}" "$@"
