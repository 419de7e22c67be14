// Slot for the toast script; it is filled in when that feature lands.
