# Test builds and tests of the keyboard layer of the page behaviour script (shortcuts, zoom,
# paste as plain text, input-method guard), with the real page scripts. Ports 18400-18409 belong
# to these tests. (A user agent text here cannot hold ";", which CMake reads as a list separator.)
vesk_test_app(vesk-it-keys REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18400/index.html\"")
vesk_test_app(vesk-it-keys-zoom REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18401/index.html\"" "windows:0:zoom" 125)
vesk_test_app(vesk-it-keys-zoom-zero REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18402/index.html\"" "windows:0:zoom" 0)
vesk_test_app(vesk-it-keys-off REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18403/index.html\"" "windows:0:disabled_web_shortcuts" true)
vesk_test_app(vesk-it-keys-windows REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18404/index.html\""
      "user_agent:linux" "\"Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/147.0.0.0 Safari/537.36\"")
vesk_test_app(vesk-it-keys-mac REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18406/index.html\""
      "user_agent:linux" "\"Mozilla/5.0 (Macintosh, Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/26.0 Safari/605.1.15\"")
vesk_test_app(vesk-it-keys-popup REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18407/index.html\"" "windows:0:new_window" true)
vesk_integration_test(test_keys)
