"""Clients whose sessions the bridge tests watch, kept open until told otherwise.

Usage: bridge_client.py KIND PORT SOURCE [USER [PASSWORD]]
  ftp     ftplib login, then PWD
  user    ftplib: USER only
  silent  connect only (raw socket)
  ssh     paramiko password login, no channel
SOURCE is the local address to connect from. Prints "ready" (or "error <text>"), then for each
line on standard input: "noop" prints "alive" or "closed"; "read" (FTP) prints the next line the
server sends unasked, or "closed"; "quit" ends.
"""
import ftplib
import os
import socket
import sys
import warnings

warnings.simplefilter("ignore")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import ssh_sessions  # noqa: E402  (found through the path above)


def open_session(kind, port, source, args):
    if kind == "silent":
        sock = socket.create_connection(("127.0.0.1", port), timeout=20, source_address=(source, 0))
        sock.recv(1024)
        return sock
    if kind == "ssh":
        return ssh_sessions.login(port, args[0], args[1], source, timeout=20)
    ftp = ftplib.FTP(timeout=20)
    ftp.connect("127.0.0.1", port, source_address=(source, 0))
    if kind == "user":
        ftp.sendcmd("USER " + args[0])
        return ftp
    ftp.login(args[0], args[1])
    ftp.pwd()
    return ftp


def alive(kind, session):
    try:
        if kind == "ssh":
            return session.is_active() and session.send_ignore() is None and session.is_active()
        if kind == "silent":
            session.settimeout(0.5)
            try:
                return session.recv(1) != b""
            except socket.timeout:
                return True
        session.sendcmd("NOOP")
        return True
    except Exception:  # any failure of the session counts as closed
        return False


def next_line(session):
    try:
        return session.getline() or "closed"
    except Exception:  # any failure of the session counts as closed
        return "closed"


def main():
    kind, port, source = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    try:
        session = open_session(kind, port, source, sys.argv[4:])
    except Exception as e:  # the test reads what failed
        print("error " + str(e).replace("\n", "|"), flush=True)
        return
    print("ready", flush=True)
    try:
        for line in sys.stdin:
            if line.strip() == "noop":
                print("alive" if alive(kind, session) else "closed", flush=True)
            elif line.strip() == "read":
                print(next_line(session), flush=True)
            elif line.strip() == "quit":
                break
    finally:
        if kind == "ssh":
            ssh_sessions.close(session)
        else:
            session.close()


if __name__ == "__main__":
    main()
