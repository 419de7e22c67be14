// Test probe: the notification bridge, which comes right after the page behaviour script; it
// records nothing, so the recorded order is the one of the nine scripts.
