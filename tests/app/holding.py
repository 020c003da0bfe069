"""What the holder scripts share: their report, and holding until standard input ends."""
import sys


def report_and_hold(opened, refused):
    """Prints "opened X refused Y (TEXTS)" and "holding", then returns once standard input ends."""
    print("opened %d refused %d (%s)" % (opened, len(refused), ",".join(sorted(set(refused)))))
    print("holding", flush=True)
    sys.stdin.read()
