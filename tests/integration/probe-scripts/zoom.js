// Test probe: the zoom script records nothing.
