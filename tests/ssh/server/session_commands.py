#!/usr/bin/python3
"""The built-in commands of a session channel, run by real clients.

Usage:
  session_commands.py exec PORT USER PASSWORD COMMAND
      paramiko's exec_command: prints {"status": EXIT-STATUS, "out": TEXT} as JSON.
  session_commands.py passwd PORT USER PASSWORD LF|CR ANSWER...
      OpenSSH's ssh -tt driven by pexpect: logs in, runs "passwd" and gives each answer after the
      server's next prompt with the line end named; prints {"status": EXIT-STATUS, "out": TEXT}.
"""
import json
import os
import sys
import warnings

warnings.simplefilter("ignore")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import ssh_sessions  # noqa: E402  (found through the path above)


def run_exec(port, user, password, command):
    with ssh_sessions.closing(ssh_sessions.client(port, user, password)) as client:
        _, stdout, _ = client.exec_command(command, timeout=30)
        out = stdout.read().decode("utf-8", "replace")
        status = stdout.channel.recv_exit_status()
    return {"status": status, "out": out}


def run_passwd(port, user, password, line_end, answers):
    import pexpect

    end = b"\r" if line_end == "CR" else b"\n"
    child = pexpect.spawn("ssh", ["-tt", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
                                  "-o", "UserKnownHostsFile=/dev/null",
                                  "-o", "PreferredAuthentications=password",
                                  "-o", "PubkeyAuthentication=no", "-p", str(port), "-l", user,
                                  "127.0.0.1", "passwd"], timeout=30)
    child.expect(b"assword:")
    child.send(password.encode() + b"\n")
    out = b""
    for answer in answers:
        if child.expect([b"password: ", pexpect.EOF]) == 1:
            break
        out += child.before + child.after
        child.send(answer.encode() + end)
    else:
        child.expect(pexpect.EOF)
    out += child.before
    child.close()
    return {"status": child.exitstatus, "out": out.decode("utf-8", "replace")}


def main():
    mode, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    if mode == "exec":
        result = run_exec(port, user, password, sys.argv[5])
    else:
        result = run_passwd(port, user, password, sys.argv[5], sys.argv[6:])
    print(json.dumps(result))


if __name__ == "__main__":
    main()
