"""Runs one test class with unittest, as CTest sees it.

    run_tests.py MODULE.CLASS

unittest exits 0 when tests were skipped, so a skipped test would count as passed. Here a run
with a skip and no failure exits with SKIPPED (77), which CTest shows as "Skipped", and each skip
is named with its reason at the end of the output. With VESK_NO_SKIPS=1 in the environment (CI,
where every test must run) a skip fails the run instead.
"""

import os
import sys
import unittest

SKIPPED = 77


def main(argv):
    if len(argv) != 2:
        sys.exit(f"usage: {os.path.basename(argv[0])} MODULE.CLASS")
    sys.path.insert(0, os.getcwd())
    suite = unittest.defaultTestLoader.loadTestsFromName(argv[1])
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stderr).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun == 0:
        print("no test ran", file=sys.stderr)
        return 1
    if result.skipped:
        for test, reason in result.skipped:
            print(f"SKIPPED {test.id()}: {reason}", file=sys.stderr)
        if os.environ.get("VESK_NO_SKIPS") == "1":
            print("a test that must run here was skipped (VESK_NO_SKIPS=1)", file=sys.stderr)
            return 1
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
