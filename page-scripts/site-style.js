// Slot for the site style script; it is filled in when that feature lands.
