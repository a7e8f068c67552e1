#!/usr/bin/env bash
# Configures and builds into build/ (or $VNK_BUILD_DIR) with Ninja, using ccache when present.
#   build.sh [--target NAME]... [-DOPTION=VALUE]...
# Without --target it builds everything (program, tests, benchmarks, fuzz target); the run
# command builds only `--target vnk_program`. The folder is configured again whenever the options
# differ from those of its last configure (a folder configured before would otherwise keep its
# old options without a word); an option given last time and left out now goes back to its
# default. Targets are no option: building one target, then everything, compiles nothing twice.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VNK_BUILD_DIR:-$here/build}"
jobs="${VNK_JOBS:-$(nproc)}"
targets=()
options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target)
      [ $# -ge 2 ] || { echo "build.sh: --target needs a name" >&2; exit 2; }
      targets+=(--target "$2")
      shift 2
      ;;
    --target=*)
      targets+=(--target "${1#--target=}")
      shift
      ;;
    *)
      options+=("$1")
      shift
      ;;
  esac
done
set -- "${options[@]}"
# Paths inside the checkout count as relative for ccache, so another clone of the same sources
# (a second work tree, a CI checkout) reuses what was compiled before.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
record="$build/.vnk_configure_args"
args=(-DCMAKE_BUILD_TYPE="${VNK_BUILD_TYPE:-RelWithDebInfo}" "$@")
wanted="$(printf '%s\n' "${args[@]}")"
if [ ! -f "$build/build.ninja" ] || [ ! -f "$record" ] || [ "$(cat "$record")" != "$wanted" ]; then
  unset_old=()
  if [ -f "$build/CMakeCache.txt" ] && [ -f "$record" ]; then
    while IFS= read -r old; do
      case "$old" in
        -D*)
          name="${old#-D}"
          name="${name%%=*}"
          name="${name%%:*}"
          keep=0
          for new in "${args[@]}"; do
            case "$new" in -D"$name"=* | -D"$name":*) keep=1 ;; esac
          done
          [ "$keep" = 1 ] || unset_old+=(-U "$name")
          ;;
      esac
    done <"$record"
  fi
  rm -f "$record"
  cmake -S "$here" -B "$build" -G Ninja "${unset_old[@]}" "${args[@]}"
  printf '%s\n' "$wanted" >"$record"
fi
cmake --build "$build" -j "$jobs" "${targets[@]}"
