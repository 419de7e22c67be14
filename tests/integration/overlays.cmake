# Test builds and tests of the page overlays (find panel, fullscreen bridge, theme follower,
# custom style), with the real page scripts. Ports 18390-18399 belong to these tests. The
# enabled build starts over https, where the shell's window commands answer pages.
vesk_test_app(vesk-it-overlays REAL_SCRIPTS
  SET "windows:0:url" "\"https://127.0.0.1:18390/index.html\""
      "windows:0:ignore_certificate_errors" true
      "windows:0:enable_find" true)
vesk_test_app(vesk-it-find-off REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18391/index.html\"")
vesk_integration_test(test_find)
vesk_integration_test(test_fullscreen)
vesk_integration_test(test_theme_follower)
