#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test headless. The build folder keeps
# the configuration the run command uses: what either command compiled is not compiled again.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
build="${VNK_BUILD_DIR:-$here/build}"
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "${VNK_TEST_JOBS:-$(nproc)}" "$@"
