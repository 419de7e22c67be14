#!/bin/sh
# Builds the two page-script bench variants of the app (Release, in build-bench/) and measures
# what the injected page scripts add to DOMContentLoaded of a large page.
# Arguments go to page_scripts.py, e.g. --runs 7 --loads 15.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --target vesk-bench-scripts vesk-bench-noscripts vesk-bench-probes --parallel "$(nproc)"
exec /usr/bin/python3 bench/page_scripts.py --apps build-bench/bench "$@"
