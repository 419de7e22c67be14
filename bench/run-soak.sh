#!/bin/sh
# Builds the soak variant of the app (Release, in build-bench/) and runs the soak benchmark.
# Arguments go to soak.py: --reloads N, --windows N, --json FILE (see bench/README.md).
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --target vesk-bench-soak --parallel "$(nproc)" >&2
exec /usr/bin/python3 bench/soak.py --app build-bench/bench/vesk-bench-soak "$@"
