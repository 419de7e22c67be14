// Test probe: part of the page behaviour slot (script 6); records nothing of its own.
