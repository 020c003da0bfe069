#!/usr/bin/python3
"""Paramiko's user authentication against the SSH server.

Usage: paramiko_auth.py PORT USER STEP...
Each step is "none", "password:TEXT", "key:PATH" (a private key file) or "as:NAME" (the user of
the steps that follow; prints nothing). Prints one line per other step: "success", "partial METHODS", "failure METHODS" or "error TEXT"; stops after a success or
an error.
"""
import os
import sys
import warnings

warnings.simplefilter("ignore")

import paramiko

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import ssh_sessions  # noqa: E402  (found through the path above)


def run(transport, user, step):
    if step == "none":
        return transport.auth_none(user)
    kind, _, value = step.partition(":")
    if kind == "password":
        return transport.auth_password(user, value, fallback=False)
    return transport.auth_publickey(user, load_key(value))


def load_key(path):
    for kind in (paramiko.Ed25519Key, paramiko.ECDSAKey, paramiko.RSAKey):
        try:
            return kind.from_private_key_file(path)
        except paramiko.SSHException:
            continue
    raise ValueError("unreadable key " + path)


def authenticate(transport, user, steps):
    """Runs the steps, a line for each."""
    for step in steps:
        if step.startswith("as:"):
            user = step[3:]
            continue
        try:
            remaining = run(transport, user, step)
        except paramiko.BadAuthenticationType as e:
            print("failure " + ",".join(e.allowed_types))
            continue
        except paramiko.AuthenticationException:
            print("failure")
            continue
        except Exception as e:  # the server ended the session
            print("error " + type(e).__name__)
            break
        if remaining:
            print("partial " + ",".join(remaining))
            continue
        print("success")
        break


def main():
    port, user, steps = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    with ssh_sessions.closing(ssh_sessions.transport(port)) as transport:
        authenticate(transport, user, steps)


main()
