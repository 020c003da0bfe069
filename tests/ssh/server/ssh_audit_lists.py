#!/usr/bin/python3
"""Runs ssh-audit against 127.0.0.1:PORT and prints the lists it read from the server's KEXINIT,
one per line: kex=..., key=..., enc=..., mac=..., compression=... (names joined with ",")."""
import json
import subprocess
import sys

port = sys.argv[1]
run = subprocess.run(["ssh-audit", "-j", "-t", "30", "-p", port, "127.0.0.1"], capture_output=True, text=True)
report = json.loads(run.stdout)


def names(items):
    return ",".join(item["algorithm"] if isinstance(item, dict) else item for item in items)


print("banner=" + (report.get("banner") or {}).get("raw", ""))
for field in ("kex", "key", "enc", "mac", "compression"):
    print(field + "=" + names(report.get(field, [])))
