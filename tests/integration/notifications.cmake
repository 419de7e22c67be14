# Test builds and tests of the notifications feature and the launcher badge.

# Plain http start page: the app's own commands work there, the notification built-ins do not.
vesk_test_app(vesk-it-notify)
# https start page in the main window: the notification built-ins are open to it.
vesk_test_app(vesk-it-notify-https
  SET "windows:0:url" "\"https://127.0.0.1:18360/index.html\""
      "windows:0:ignore_certificate_errors" true)

vesk_integration_test(test_notifications)
