# Test builds and tests of the application menu and its actions. Ports 18440-18449 belong to
# these tests. vesk-it-menu has several windows and the test's own page globals in place of the
# page scripts; vesk-it-menu-keys runs the real page scripts, so that a key the menu and the
# page's shortcut table both know is seen acting once.
vesk_test_app(vesk-it-menu
  SET "windows:0:url" "\"http://127.0.0.1:18440/index.html\""
      "multi_window" true)
vesk_test_app(vesk-it-menu-keys REAL_SCRIPTS
  SET "windows:0:url" "\"http://127.0.0.1:18441/index.html\"")
vesk_integration_test(test_menu ENVIRONMENT "VESK_HOME_PAGE=${VESK_HOME_PAGE}")
