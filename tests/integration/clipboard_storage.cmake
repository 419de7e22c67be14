# Test build and tests of the clipboard read and storage access prompts. Ports 18500-18509
# belong to these tests.
vesk_test_app(vesk-it-clip
  SET "windows:0:url" "\"http://127.0.0.1:18500/index.html\"")
vesk_integration_test(test_clipboard_storage_permissions)
