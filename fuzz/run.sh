#!/bin/bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 600) on its seed
# corpus. New inputs the fuzzer finds stay in a scratch corpus; a crashing input is copied into
# fuzz/corpus/<target>/ as regression-<hash>, where the unit tests replay it.
#   fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
seconds="${1:-600}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(config_reader bridge_args download_name window_state shortcut site_permissions uri_list)
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -DVESK_FUZZ=ON -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null
status=0
for target in "${targets[@]}"; do
  work="$build/corpus-$target"
  artifacts="$build/artifacts-$target/"
  mkdir -p "$work" "$artifacts"
  echo "== $target: ${seconds}s"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts" \
      "$work" "$here/corpus/$target" 2>"$build/fuzz-$target.log"; then
    status=1
    for crash in "$artifacts"*; do
      [ -f "$crash" ] || continue
      cp "$crash" "$here/corpus/$target/regression-$(sha1sum "$crash" | cut -c1-12)"
      echo "   crashing input kept: corpus/$target/regression-$(sha1sum "$crash" | cut -c1-12)"
    done
  fi
  grep -E '^(stat::number_of_executed_units|stat::new_units_added)|^==[0-9]+==|SUMMARY' "$build/fuzz-$target.log" || true
done
exit $status
