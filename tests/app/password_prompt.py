#!/usr/bin/env python3
# Runs a program on a pseudo-terminal, types a line when it prompts, and prints what the terminal
# showed followed by "EXIT <status>".  Usage: password_prompt.py LINE PROGRAM [ARG...]
import os
import pty
import sys
import time

line = sys.argv[1].encode()
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])

shown = b""
typed = False
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    if not typed and b"Password:" in shown:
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
