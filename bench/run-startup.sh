#!/bin/sh
# Builds the bench variants of the app (Release, in build-bench/) and runs the start-up benchmark.
# Arguments go to startup.py, e.g. --runs 11, --page https or --env WEBKIT_DISABLE_COMPOSITING_MODE=1;
# with --phases first, to startup_phases.py instead (the breakdown of the start-up time).
set -eu
cd "$(dirname "$0")/.."
script=bench/startup.py
if [ "${1:-}" = "--phases" ]; then
  script=bench/startup_phases.py
  shift
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --target vesk-bench vesk-bench-https vesk-bench-heavy vesk-startup-trace \
  --parallel "$(nproc)"
exec /usr/bin/python3 "$script" "$@"
