// Slot for the theme follower script; it is filled in when that feature lands.
