# Test builds and tests of the app under faults: killed instances, a storm of second launches,
# a page flooding commands, a notification daemon and a tray host that go away and come back.
# Ports 18490-18499 belong to these tests.
vesk_test_app(vesk-it-faults
  SET "windows:0:url" "\"http://127.0.0.1:18490/index.html\""
      "system_tray:linux" true)
vesk_integration_test(test_faults PROPERTIES TIMEOUT 600)
