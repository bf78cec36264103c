#!/usr/bin/env bash
# Start-up benchmark: tunwick's whole process (start, window built, shown and
# painted once, quit 1 ms later through TUNWICK_AUTOQUIT_MS=1, offscreen)
# against an empty QMainWindow that does the same (bench/empty_window.cpp),
# the two run in turn PAIRS times. Prints both medians, the median of the
# pairs' ratios with its spread, and the peak RSS of each. Every call starts
# from an empty home folder: no settings to restore, no browsers.
# A second block times tunwick against the same empty window shown at
# tunwick's start size (980x640 at 96 dpi) with one line of text: what is
# left of the ratio there is the cost of tunwick's own window.
# Usage: bench/bench_startup.sh [build folder] [pairs]   (build/release, 15)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/release}"
PAIRS="${2:-15}"
if [[ -f "$BUILD/CMakeCache.txt" ]]; then
    cmake -B "$BUILD" -DTUNWICK_BENCH=ON >/dev/null
else
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUNWICK_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$BUILD" --target tunwick bench_startup bench_empty_window >/dev/null
export QT_QPA_PLATFORM=offscreen TUNWICK_AUTOQUIT_MS=1
HOME="$(mktemp -d /tmp/tunwick-bench-home.XXXXXX)"
export HOME
trap 'rm -rf "$HOME"' EXIT
export XDG_RUNTIME_DIR="$HOME/xdg"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
"$BUILD/bench/bench_startup" "$BUILD/app/tunwick" "$BUILD/bench/bench_empty_window" "$PAIRS"
echo
echo "against an empty window of tunwick's start size with one line of text:"
BENCH_WINDOW_SIZE=980x640 BENCH_WINDOW_TEXT=Tunwick \
    "$BUILD/bench/bench_startup" "$BUILD/app/tunwick" "$BUILD/bench/bench_empty_window" "$PAIRS"
