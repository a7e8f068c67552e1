#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it. Without a display it says so and
# starts the program under Xvfb.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
program="${VNK_BUILD_DIR:-$here/build}/bin/varnook"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi
echo "No display found: starting Varnook under Xvfb (a virtual screen; nothing appears on a monitor)."
exec xvfb-run -a -s "-screen 0 1440x900x24" env QT_QPA_PLATFORM=xcb "$program" "$@"
