# Test builds and tests of additional windows, pop-ups and the single instance. Ports
# 18460-18469 belong to these tests.
vesk_test_app(vesk-it-multi
  SET "windows:0:url" "\"http://127.0.0.1:18460/index.html\""
      "multi_window" true
      "windows:0:new_window" true)
vesk_test_app(vesk-it-drop-on
  SET "windows:0:url" "\"http://127.0.0.1:18461/index.html\""
      "windows:0:enable_drag_drop" true)
# No configured title: windows show their pages' titles.
vesk_test_app(vesk-it-untitled
  SET "windows:0:url" "\"http://127.0.0.1:18462/index.html\""
      "windows:0:title" null
      "windows:0:new_window" true)
vesk_integration_test(test_windows)
