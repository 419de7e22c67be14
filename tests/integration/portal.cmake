# Test builds and tests of the activation shortcut through the desktop portal's global
# shortcuts, and of files dropped on the page from another program. Ports 18510-18519 belong
# to these tests.
vesk_test_app(vesk-it-portal
  SET "windows:0:url" "\"http://127.0.0.1:18510/index.html\""
      "windows:0:activation_shortcut" "\"CmdOrCtrl+Alt+K\"")
vesk_integration_test(test_portal)
