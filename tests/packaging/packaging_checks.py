"""What the packaging tests share: running a command for the log, and reporting failures,
either ending the test at the first one or gathering them over the whole test.

Only the Python 3 standard library is used.
"""

import shlex
import subprocess
import sys


def fail(message):
    """Ends the test at its first failure."""
    print("FAIL: " + message)
    sys.exit(1)


def run(command, timeout=300, **kwargs):
    """Runs a command, shown first in the log, with its output captured."""
    print("$ " + " ".join(shlex.quote(c) for c in command), flush=True)
    return subprocess.run(command, capture_output=True, timeout=timeout, **kwargs)


def text(result):
    """Standard output and standard error of a finished command, as text."""
    return result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")


class Failures:
    """Failures gathered over a whole test, each shown when it happens."""

    def __init__(self):
        self.messages = []

    def add(self, message):
        print("FAIL: " + message, flush=True)
        self.messages.append(message)

    def expect(self, condition, message):
        if not condition:
            self.add(message)
        return condition

    def finish(self, success):
        """Ends the test: with status 1 and their count after any failure, else with
        the line `success`."""
        if self.messages:
            print("%d failure(s)" % len(self.messages))
            sys.exit(1)
        print("PASS: " + success)
