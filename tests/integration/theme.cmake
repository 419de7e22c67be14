# Test builds and tests of the theme and browsing-data commands and the shell's link fallback.
# The build starts on a port of its own, so these tests never wait for another test's server,
# and over https, the only web pages the shell's own commands answer.
vesk_test_app(vesk-it-theme
  SET "windows:0:url" "\"https://127.0.0.1:18370/index.html\""
      "windows:0:ignore_certificate_errors" true)
vesk_integration_test(test_theme)
