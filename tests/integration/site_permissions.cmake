# Test builds and tests of site permissions (camera, microphone, location, ...), spell-checking
# and notification clicks. Ports 18470-18479 belong to these tests. WebKit's fake capture
# devices stand in for a camera and a microphone.
vesk_test_app(vesk-it-perms MOCK_CAPTURE_DEVICES
  SET "windows:0:url" "\"http://127.0.0.1:18470/index.html\""
      "windows:0:new_window" true)
vesk_integration_test(test_site_permissions)
vesk_integration_test(test_notification_clicks)
vesk_integration_test(test_spell_checking)
