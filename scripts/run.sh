#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it. Without a display it says so and
# starts the program under Xvfb. Only the program and what it reads at run time are built, in the
# configuration the test command uses too: either command after the other compiles nothing twice.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" --target vnk_program
program="${VNK_BUILD_DIR:-$here/build}/bin/varnook"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi
echo "No display found: starting Varnook under Xvfb (a virtual screen; nothing appears on a monitor)."
exec xvfb-run -a -s "-screen 0 1440x900x24" env QT_QPA_PLATFORM=xcb "$program" "$@"
