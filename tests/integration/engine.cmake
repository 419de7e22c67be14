# Test build and tests of the web engine's set-up: what a page can draw and play with the
# rendering policy of the machine, and the sandbox its web processes run in. Ports 18520-18529
# belong to these tests.
vesk_test_app(vesk-it-engine
  SET "windows:0:url" "\"http://127.0.0.1:18520/index.html\"")
vesk_integration_test(test_engine)

# The same with enable_wasm.
vesk_test_app(vesk-it-engine-wasm
  SET "windows:0:url" "\"http://127.0.0.1:18521/index.html\"" "windows:0:enable_wasm" true)
vesk_integration_test(test_sandbox)
