#!/bin/sh
# Builds the find-in-page benchmark program (Release, in build-bench/) and runs it.
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --target vesk-find-bench --parallel 2
exec /usr/bin/python3 bench/find_in_page.py --bench build-bench/bench/vesk-find-bench "$@"
