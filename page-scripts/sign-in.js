// Slot for the sign in script; it is filled in when that feature lands.
