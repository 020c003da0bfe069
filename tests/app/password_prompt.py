#!/usr/bin/env python3
# Runs a program on a pseudo-terminal, types a line when it prompts, and prints what the terminal
# showed followed by "EXIT <status>".
# Usage: password_prompt.py [--lock FILE] LINE PROGRAM [ARG...]
# With --lock, FILE is locked (flock) from the prompt until the program ends.
import fcntl
import os
import pty
import sys
import time

args = sys.argv[1:]
lock_path = None
if args[0] == "--lock":
    lock_path = args[1]
    args = args[2:]
line = args[0].encode()
pid, fd = pty.fork()
if pid == 0:
    os.execv(args[1], args[1:])

lock = None
shown = b""
typed = False
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    if not typed and b"Password:" in shown:
        if lock_path:
            lock = open(lock_path, "a")
            fcntl.flock(lock, fcntl.LOCK_EX)
        os.write(fd, line + b"\n")
        typed = True
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    shown += chunk
_, status = os.waitpid(pid, 0)
sys.stdout.write(shown.decode("latin-1"))
sys.stdout.write("\nEXIT %d\n" % os.waitstatus_to_exitcode(status))
