#!/usr/bin/env bash
# Start-up benchmark: time from process start until the main window has been
# shown and the event loop quits (TUNWICK_AUTOQUIT_MS=1), offscreen, including
# the FFmpeg trial run. Prints the median over RUNS runs and the peak RSS.
# Usage: bench/bench_startup.sh [path/to/tunwick] [runs]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
APP="${1:-$ROOT/build/release/app/tunwick}"
RUNS="${2:-15}"
if [[ ! -x "$APP" ]]; then
    cmake -S "$ROOT" -B "$ROOT/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUNWICK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$ROOT/build/release" --target tunwick >/dev/null
fi
export QT_QPA_PLATFORM=offscreen TUNWICK_AUTOQUIT_MS=1
export HOME="$(mktemp -d /tmp/tunwick-bench-home.XXXXXX)"
export XDG_RUNTIME_DIR="$HOME/xdg"; mkdir -m 700 -p "$XDG_RUNTIME_DIR"
"$APP" >/dev/null 2>&1 # warm the file cache once
times=(); shown=(); peak=0
for ((i = 0; i < RUNS; i++)); do
    /usr/bin/time -o "$HOME/time.txt" -f "%M" "$APP" >/dev/null 2>&1
    start=$(date +%s%N)
    shown_line=$("$APP" 2>/dev/null | grep -m1 'window shown after' || true)
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
    shown+=($(echo "$shown_line" | awk '{print $4}'))
    rss=$(tail -1 "$HOME/time.txt")
    ((rss > peak)) && peak=$rss
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }
echo "startup: process start to window shown: median $(median "${shown[@]}") ms (from main(), inside the process)"
echo "startup: whole process with FFmpeg trial run and exit: median $(median "${times[@]}") ms over ${RUNS} runs"
echo "startup: peak RSS $((peak / 1024)) MB"
rm -rf "$HOME"
