# Test builds and tests of the activation shortcut through the desktop portal's global
# shortcuts, and of files dropped on the page from another program. Ports 18510-18519 belong
# to these tests.
vesk_test_app(vesk-it-portal
  SET "windows:0:url" "\"http://127.0.0.1:18510/index.html\""
      "windows:0:activation_shortcut" "\"CmdOrCtrl+Alt+K\"")
vesk_integration_test(test_portal)

# Files dragged from another program onto the page, with either value of enable_drag_drop.
vesk_test_app(vesk-it-filedrop REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18511/index.html\"")
vesk_test_app(vesk-it-filedrop-on REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18512/index.html\""
      "windows:0:enable_drag_drop" true)
vesk_integration_test(test_file_drop)
