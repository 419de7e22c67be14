# Test builds and tests of the downloads feature.

# The real page scripts (toast.js above all), starting at the test page on port 18301.
vesk_test_app(vesk-it-downloads REAL_SCRIPTS)

# For bench/download_throughput.py and bench/download_concurrency.py: the real page scripts, a
# start page on a port of its own that the benchmark serves.
vesk_test_app(vesk-bench-dl REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18358/bench.html\"")

# Short time limits for the tests of a silent or stalling server.
vesk_test_app(vesk-it-dl-timeouts REAL_SCRIPTS DOWNLOAD_TIMEOUTS_MS 2000 2000)

# All traffic through a loopback proxy on port 18303; the start page's host exists only there.
vesk_test_app(vesk-it-dl-proxy REAL_SCRIPTS
  SET "windows:0:url" "\"http://vesk-proxied.test/index.html\""
      "proxy_url" "\"http://127.0.0.1:18303\"")

vesk_integration_test(test_downloads)
vesk_integration_test(test_downloads_hostile)
