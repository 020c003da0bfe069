#!/usr/bin/python3
"""FTP sessions of one user that each hold a passive data listener open.

Usage: hold_data_listeners.py PORT USER PASSWORD SESSIONS
Logs in up to SESSIONS times, each session asking for a passive listener (PASV), until the server
refuses one. Prints "opened X refused Y (REPLIES)", then "holding" while the sessions that got one
stay open, until standard input ends.
"""
import ftplib
import sys

from holding import report_and_hold


def main():
    port, user, password, sessions = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
    held, refused = [], []
    while len(held) < sessions and not refused:
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=30)
        ftp.login(user, password)
        try:
            ftp.sendcmd("PASV")
            held.append(ftp)
        except ftplib.error_perm as e:
            refused.append(str(e))
            ftp.quit()
    report_and_hold(len(held), refused)
    for ftp in held:
        ftp.quit()


if __name__ == "__main__":
    main()
