"""Integration-test rig: run the real app on a private headless desktop.

    from rig import Desktop, FixtureServer

    with FixtureServer(8765, routes={"/": ("text/html", PAGE)}) as srv, \\
            Desktop(window_manager=True) as desk, \\
            desk.launch(VESK_BINARY, ["--config", path]) as app:
        srv.wait_report("loaded")
        wid = desk.wait_for_window(app)
        desk.close_window(wid)
        assert app.wait_exit(10) == 0

``WaylandDesktop`` (wayland.py) is the same with a headless weston in place of Xvfb.
``DBusPeer`` (dbus_peer.py) stands in for a desktop service on the private session bus.

Use Debian's /usr/bin/python3 (it has gi); see desktop.py for the geometry
conventions and server.py for routes and reports.
"""

from ._proc import wait_for
from .dbus_peer import DBusPeer, connect_bus, round_trip
from .desktop import App, Desktop, SanitizerReport, WindowEvents, WindowGone
from .server import FixtureServer, PortInUseError, Report, Request
from .wayland import MutterDesktop, WaylandDesktop

__all__ = ["Desktop", "App", "SanitizerReport", "WindowEvents", "WindowGone", "FixtureServer", "PortInUseError", "Report",
           "Request", "wait_for", "DBusPeer", "connect_bus", "round_trip", "WaylandDesktop", "MutterDesktop"]
