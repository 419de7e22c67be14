# Test builds and tests of the tray icon and the global activation shortcut.

# Tray on, the shortcut Ctrl+Alt+K.
vesk_test_app(vesk-it-tray
  SET "windows:0:url" "\"http://127.0.0.1:18450/index.html\""
      "system_tray:linux" true
      "windows:0:activation_shortcut" "\" ctrl + ALT + k \"")
# No configured title: the tooltip follows the page's title.
vesk_test_app(vesk-it-tray-untitled
  SET "windows:0:url" "\"http://127.0.0.1:18450/index.html\""
      "windows:0:title" null
      "system_tray:linux" true)
vesk_test_app(vesk-it-tray-multi
  SET "windows:0:url" "\"http://127.0.0.1:18450/index.html\""
      "multi_window" true
      "system_tray:linux" true)
vesk_test_app(vesk-it-tray-off
  SET "windows:0:url" "\"http://127.0.0.1:18450/index.html\""
      "system_tray:linux" false)
# Shift with a letter, a digit and a punctuation key.
vesk_test_app(vesk-it-shortcut-shift-z
  SET "windows:0:url" "\"http://127.0.0.1:18450/index.html\""
      "windows:0:activation_shortcut" "\"CmdOrCtrl+Shift+Z\"")
vesk_test_app(vesk-it-shortcut-shift-2
  SET "windows:0:url" "\"http://127.0.0.1:18450/index.html\""
      "windows:0:activation_shortcut" "\"Ctrl+Shift+2\"")
vesk_test_app(vesk-it-shortcut-shift-slash
  SET "windows:0:url" "\"http://127.0.0.1:18450/index.html\""
      "windows:0:activation_shortcut" "\"Alt+Shift+Slash\"")
vesk_test_app(vesk-it-shortcut-bad
  SET "windows:0:url" "\"http://127.0.0.1:18450/index.html\""
      "windows:0:activation_shortcut" "\"Ctrl+Hyper+K\"")

vesk_integration_test(test_tray)
vesk_integration_test(test_shortcut)
