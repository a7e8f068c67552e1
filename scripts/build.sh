#!/usr/bin/env bash
# Configures and builds into build/ (or $VNK_BUILD_DIR) with Ninja, using ccache when present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VNK_BUILD_DIR:-$here/build}"
jobs="${VNK_JOBS:-$(nproc)}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VNK_BUILD_TYPE:-RelWithDebInfo}" "$@"
fi
cmake --build "$build" -j "$jobs"
