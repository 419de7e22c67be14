# Test builds and tests of the hidden title bar: the overlaid header bar, the drag strip and
# the style script, with the real page scripts. Ports 18430-18439 belong to these tests.
vesk_test_app(vesk-it-titlebar REAL_SCRIPTS
  SET "windows:0:url" "\"https://127.0.0.1:18430/index.html\""
      "windows:0:ignore_certificate_errors" true
      "windows:0:hide_title_bar" true)
vesk_test_app(vesk-it-titlebar-shown REAL_SCRIPTS
  SET "windows:0:url" "\"https://127.0.0.1:18431/index.html\""
      "windows:0:ignore_certificate_errors" true
      "windows:0:hide_title_bar" false
      "user_agent:linux" "\"Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 Version/26.0 Safari/605.1.15\"")
# The site itself on plain http (a self-hosted app): its window features work there too.
vesk_test_app(vesk-it-titlebar-http REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18432/index.html\""
      "windows:0:hide_title_bar" true)
vesk_integration_test(test_titlebar)
# The find bar under the overlaid title bar, and with the window's own title bar.
vesk_test_app(vesk-it-titlebar-find REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18433/index.html\""
      "windows:0:hide_title_bar" true
      "windows:0:enable_find" true)
vesk_test_app(vesk-it-titlebar-find-shown REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18434/index.html\""
      "windows:0:hide_title_bar" false
      "windows:0:enable_find" true)
