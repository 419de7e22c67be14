# Test builds and tests of the page bridge and the built-in commands' permissions.
vesk_test_app(vesk-it-bridge)
vesk_test_app(vesk-it-bridge-https
  SET "windows:0:url" "\"https://127.0.0.1:18302/index.html\""
      "windows:0:ignore_certificate_errors" true
      "windows:0:new_window" true)
vesk_test_app(vesk-it-bridge-orphan
  SET "windows:0:url" "\"https://127.0.0.1:18302/index.html\""
      "windows:0:ignore_certificate_errors" true
      "windows:0:new_window" true
      "windows:0:hide_on_close" false)
vesk_integration_test(test_bridge)
vesk_test_app(vesk-it-bridge-https-start-http
  SET "windows:0:ignore_certificate_errors" true)
vesk_integration_test(test_bridge_hostile)
