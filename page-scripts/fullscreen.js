// Slot for the fullscreen script; it is filled in when that feature lands.
