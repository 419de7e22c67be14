# Test builds and tests of the page's notification and badge bridge and of the context menu,
# with the real page scripts. Ports 18420-18429 belong to these tests.

# https start page in the main window: the shell's open command and the notification
# service's permission question are answered there.
vesk_test_app(vesk-it-pagenotify REAL_SCRIPTS
  SET "windows:0:url" "\"https://127.0.0.1:18420/index.html\""
      "windows:0:ignore_certificate_errors" true)
# Plain http start page: the app's own commands (notifications, badge, downloads) only; the
# native download client reaches its fixture files there without a certificate.
vesk_test_app(vesk-it-pagenotify-http REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18421/index.html\"")

vesk_integration_test(test_page_notifications)
vesk_integration_test(test_context_menu)
