// Slot for the page behaviour script; it is filled in when that feature lands.
