"""A stand-in for a desktop service on the desktop's private session bus.

A ``DBusPeer`` has a bus connection of its own and serves it from a thread of its own, with
its own GLib main context and loop, so the calls and signals it receives are handled while
the test waits on the app. A subclass sets itself up in ``setup()`` (run on the peer's
thread, before its loop) and answers from the handlers it registered there:

    class Watcher(DBusPeer):
        def setup(self):
            self.register("/Watcher", WATCHER_XML, self._on_call)
            self.own_name("org.example.Watcher")

    with Desktop() as desk, Watcher(desk.bus_address) as watcher:
        ...

Handlers run on the peer's thread: share what they record with the test under a lock.
"""

import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")
DO_NOT_QUEUE = 4        # RequestName flag
PRIMARY_OWNER = 1       # RequestName reply


def connect_bus(address):
    """A new connection to the message bus at ``address``, as a client of its own."""
    return Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


def round_trip(bus):
    """Returns once the bus has handled everything ``bus`` sent before (signals, match rules)."""
    bus.call_sync(*BUS, "GetId", None, None, Gio.DBusCallFlags.NONE, 5000, None)


class DBusPeer:
    """A bus connection served by a GLib main loop on a thread of its own.

    ``bus`` is the peer's connection; calls on it may be made from any thread. ``stop()``
    (or leaving the ``with``) unregisters what the peer registered, gives up its names,
    closes the connection and joins the thread.
    """

    thread_name = "dbus-peer"

    def __init__(self, address):
        self.address = address
        self.bus = None
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._thread = None
        self._objects = []        # registration ids
        self._subscriptions = []  # signal subscription ids
        self._names = []

    def setup(self):
        """Registers objects, subscribes to signals and owns names; runs on the peer's thread."""

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self, timeout=20):
        ready = threading.Event()
        failure = []

        def run():
            self._context.push_thread_default()
            try:
                self.bus = connect_bus(self.address)
                self.setup()
            except Exception as e:  # raised in the test's thread below
                failure.append(e)
            ready.set()
            if not failure:
                self._loop.run()
            self._context.pop_thread_default()

        self._thread = threading.Thread(target=run, name=self.thread_name, daemon=True)
        self._thread.start()
        if not ready.wait(timeout):
            self.stop()
            raise TimeoutError(f"{self.thread_name} not set up within {timeout} s")
        if failure:
            self._thread.join(5)  # it ends without running its loop
            self.stop()
            raise failure[0]

    def stop(self):
        if self._thread is None:
            return
        if self._thread.is_alive() and self.bus is not None:
            try:
                self.run_on_peer(self._withdraw, timeout=5)
            except Exception:  # noqa: BLE001 - the connection may be gone already; it is closed below
                pass
        self._loop.quit()
        self._thread.join(5)
        self._thread = None
        if self.bus is not None and not self.bus.is_closed():
            self.bus.close_sync(None)

    def _withdraw(self):
        for registration in self._objects:
            self.bus.unregister_object(registration)
        for subscription in self._subscriptions:
            self.bus.signal_unsubscribe(subscription)
        self._objects, self._subscriptions = [], []
        # Given up here rather than left to the bus noticing the closed connection, so the
        # next peer can own the name as soon as this one has stopped.
        names, self._names = self._names, []
        for name in names:
            self.bus.call_sync(*BUS, "ReleaseName", GLib.Variant("(s)", (name,)), None,
                               Gio.DBusCallFlags.NONE, 5000, None)

    def run_on_peer(self, fn, *args, timeout=10):
        """Runs ``fn(*args)`` on the peer's thread and returns its result, or raises its
        exception; raises TimeoutError if the peer has not run it within ``timeout`` s."""
        if threading.current_thread() is self._thread:
            return fn(*args)
        if self._thread is None or not self._thread.is_alive():
            raise RuntimeError(f"{self.thread_name} is not running")
        done = threading.Event()
        outcome = {}

        def call(*_):
            try:
                outcome["value"] = fn(*args)
            except Exception as e:  # raised in the caller's thread below
                outcome["error"] = e
            done.set()
            return GLib.SOURCE_REMOVE

        source = GLib.idle_source_new()
        source.set_callback(call)
        source.attach(self._context)
        if not done.wait(timeout):
            source.destroy()
            raise TimeoutError(f"{self.thread_name} did not run {getattr(fn, '__name__', fn)} within {timeout} s")
        if "error" in outcome:
            raise outcome["error"]
        return outcome.get("value")

    def own_name(self, name, flags=DO_NOT_QUEUE):
        """Asks the bus for ``name``; raises unless the peer became its primary owner."""
        (reply,) = self.bus.call_sync(*BUS, "RequestName", GLib.Variant("(su)", (name, flags)), None,
                                      Gio.DBusCallFlags.NONE, 5000, None).unpack()
        if reply != PRIMARY_OWNER:
            raise AssertionError(f"could not own {name}: RequestName answered {reply}")
        self._names.append(name)

    def register(self, path, xml, on_call, on_property=None):
        """Exports every interface of the introspection ``xml`` at ``path``. ``on_call`` gets
        (bus, sender, path, interface, method, parameters, invocation) on the peer's thread;
        ``on_property`` answers property reads."""
        return self.run_on_peer(self._register, path, xml, on_call, on_property)

    def _register(self, path, xml, on_call, on_property):
        for interface in Gio.DBusNodeInfo.new_for_xml(xml).interfaces:
            self._objects.append(self.bus.register_object(path, interface, on_call, on_property, None))

    def subscribe(self, interface, member, on_signal):
        """Calls ``on_signal(bus, sender, path, interface, member, parameters)`` on the peer's
        thread for each such signal from anyone; the bus applies the match rule before the
        next call returns."""
        self.run_on_peer(self._subscribe, interface, member, on_signal)
        round_trip(self.bus)

    def _subscribe(self, interface, member, on_signal):
        self._subscriptions.append(self.bus.signal_subscribe(None, interface, member, None, None,
                                                             Gio.DBusSignalFlags.NONE, on_signal))

    def emit(self, destination, path, interface, member, params):
        """Emits a signal from the peer, to ``destination`` only or, with None, to all."""
        self.bus.emit_signal(destination, path, interface, member, params)
