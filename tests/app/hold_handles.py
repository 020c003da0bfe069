#!/usr/bin/python3
"""SFTP clients that hold as many handles open as they can.

Usage: hold_handles.py PORT USER PASSWORD CONNECTIONS FILES FOLDERS
Each of CONNECTIONS connections opens FILES handles of the file "held.txt" of the user's home and
FOLDERS listings of the home. Prints "opened X refused Y (TEXTS)" for them all, then "holding"
while they stay open, until standard input ends.
"""
import os
import sys
import warnings

warnings.simplefilter("ignore")

import paramiko

from holding import report_and_hold

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import ssh_sessions  # noqa: E402  (found through the path above)


def hold(transport, files, folders, opened, refused):
    sftp = paramiko.SFTPClient.from_transport(transport)
    requests = [(paramiko.sftp.CMD_OPEN, ["held.txt", paramiko.sftp.SFTP_FLAG_READ,
                                           paramiko.SFTPAttributes()])] * files
    requests += [(paramiko.sftp.CMD_OPENDIR, ["."])] * folders
    for command, args in requests:
        try:
            sftp._request(command, *args)
            opened.append(1)
        except IOError as e:
            refused.append(str(e))


def main():
    port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    connections, files, folders = (int(a) for a in sys.argv[4:7])
    opened, refused = [], []
    held = []
    try:
        for _ in range(connections):
            held.append(ssh_sessions.login(port, user, password))
            hold(held[-1], files, folders, opened, refused)
        report_and_hold(len(opened), refused)
    finally:
        ssh_sessions.close(*held)


if __name__ == "__main__":
    main()
