#!/usr/bin/env bash
# quibel convert over a folder (the corpus by default) with one thread and with
# one per processor; prints both times and the speed-up.
#   bench/convert_speedup.sh [QUIBEL_BINARY [FOLDER [FORMAT]]]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin/quibel}
folder=${2:-../shared/corpus}
format=${3:-flac}
processors=$(nproc)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

seconds() {  # JOBS -> wall seconds of one conversion of the folder
    local start end
    start=$(date +%s%N)
    "$bin" convert -q -f "$format" -j "$1" -o "$out/j$1" "$folder" 2>"$out/j$1.log" || {
        cat "$out/j$1.log" >&2
        exit 1
    }
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

one=$(seconds 1)
all=$(seconds "$processors")
awk -v one="$one" -v all="$all" -v n="$processors" 'BEGIN {
    speedup = one / all
    printf "-j 1: %.2f s   -j %d: %.2f s   speed-up %.2f (%.2f x processors)\n", one / 1000, n, all / 1000, speedup, speedup / n
}'
tail -n 1 "$out/j$processors.log"
