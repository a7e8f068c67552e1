#!/usr/bin/env bash
# Installs every Debian package the program, its tests and its benchmarks need.
# Skips what is already present, so a complete machine needs no network.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config ccache
  # Qt 6
  qt6-base-dev qt6-pdf-dev qt6-svg-dev qt6-charts-dev qt6-image-formats-plugins
  qt6-translations-l10n libgl-dev libqt6opengl6-dev libxkbcommon-dev
  # data and documents
  libsqlite3-dev sqlite3 libqpdf-dev libzip-dev zlib1g-dev libdeflate-dev libpugixml-dev libxlsxwriter-dev
  # the warm office converter talks to LibreOffice through its Python bridge
  python3-uno
  # text: pinyin sources and fonts
  unicode-data bzip2 libbz2-dev rime-data-pinyin-simp fonts-noto-cjk fonts-wqy-microhei
  # tests and tools
  xvfb xauth x11-apps imagemagick poppler-utils qpdf
  libreoffice-calc-nogui libreoffice-writer-nogui python3-openpyxl python3-pil
  # benchmarks: the peer that draws the contract page for comparison
  python3-reportlab
  cups-daemon cups-client printer-driver-cups-pdf
  clang libclang-rt-14-dev dbus
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    SUDO="sudo -n"
  else
    echo "setup: these packages are missing and installing them needs root:" >&2
    echo "  ${missing[*]}" >&2
    echo "setup: run this script as root (or with sudo) once, then try again." >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
