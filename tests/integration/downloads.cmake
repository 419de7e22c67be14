# Test builds and tests of the downloads feature.

# The real page scripts (toast.js above all), starting at the test page on port 18301.
vesk_test_app(vesk-it-downloads REAL_SCRIPTS)

# For bench/download_throughput.py and bench/download_concurrency.py: the real page scripts, a
# start page on a port of its own that the benchmark serves.
vesk_test_app(vesk-bench-dl REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18358/bench.html\"")

vesk_integration_test(test_downloads)
