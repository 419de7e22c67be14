# Test builds and tests of link routing, scripted windows, sign-in pages and the download step
# of link clicks, with the real page scripts. Ports 18410-18419 belong to these tests. The
# builds start over https, where the shell's open command answers the main window.
vesk_test_app(vesk-it-links REAL_SCRIPTS
  SET "windows:0:url" "\"https://127.0.0.1:18410/index.html\""
      "windows:0:ignore_certificate_errors" true)
vesk_test_app(vesk-it-links-force REAL_SCRIPTS
  SET "windows:0:url" "\"https://127.0.0.1:18410/index.html\""
      "windows:0:ignore_certificate_errors" true
      "windows:0:force_internal_navigation" true
      "windows:0:new_window" true)
vesk_test_app(vesk-it-links-regex REAL_SCRIPTS
  SET "windows:0:url" "\"https://127.0.0.1:18410/index.html\""
      "windows:0:ignore_certificate_errors" true
      "windows:0:internal_url_regex" "\"^https://[^/]+/app/\"")
vesk_integration_test(test_links)
# Real clicks on links that leave the app: a site over plain http, and an https site's pop-ups.
vesk_test_app(vesk-it-links-http REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18411/index.html\"")
vesk_test_app(vesk-it-links-popup REAL_SCRIPTS
  SET "windows:0:url" "\"https://127.0.0.1:18412/index.html\""
      "windows:0:ignore_certificate_errors" true
      "windows:0:new_window" true)
vesk_integration_test(test_links_outside)
