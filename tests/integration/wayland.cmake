# Tests of the app on a headless Wayland desktop (weston, rig/wayland.py), with the X11 side of
# the same behaviours. They use the builds of the start-up, window and shortcut tests and their
# ports.
vesk_integration_test(test_wayland)
# Activation with tokens on a headless mutter, which refuses the focus without one.
vesk_integration_test(test_wayland_activation)
# The find bar under the hidden title bar on mutter, pressed with its remote-desktop pointer
# (the build and port of the title bar's find bar test).
vesk_integration_test(test_wayland_titlebar)
