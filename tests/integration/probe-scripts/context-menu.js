// Test probe: part of the page behaviour slot (script 5); records nothing of its own.
