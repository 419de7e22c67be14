// Slot for the find panel script; it is filled in when that feature lands.
