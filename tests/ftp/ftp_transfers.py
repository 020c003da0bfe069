"""Transfer and listing steps for the FTP data-connection tests, run with the standard library's
ftplib (and zlib for MODE Z).

Usage: ftp_transfers.py HOST PORT STEP...   Steps, in order:
  tls | plain            connect (tls: FTP_TLS with AUTH TLS, no certificate check)
  login:U:P              USER and PASS
  prot_p                 PROT P
  active                 active mode (PORT or EPRT) from here on
  retr:REMOTE:LOCAL[:N]  RETR into LOCAL (from offset N, appending to LOCAL)
  stor:LOCAL:REMOTE      STOR
  push:LOCAL:REMOTE      STOR that goes on to the final reply when the server ends the upload
  zretr:REMOTE:LOCAL     MODE Z, RETR, inflate into LOCAL, MODE S
  zstor:LOCAL:REMOTE     MODE Z, deflate LOCAL and STOR it, MODE S
  zlist[:ARG]            MODE Z, LIST, print "line <text>" per inflated line, "raw <n>", MODE S
  mlsd[:PATH]            print "mlsd <name> <type> <size> <modify>" per entry, sorted
  list[:ARG]             print "line <text>" per LIST line, then "list <reply>"
  nlst[:ARG]             print "name <text>" per NLST line (sorted), then "nlst <reply>"
  foreign_pasv:REMOTE    PASV, then a connection from 127.0.0.2 to the passive port before the
                         real one; RETR REMOTE; prints "foreign <bytes it received>" and
                         "data <size>"
  port_foreign           listen on 127.0.0.2, PORT and EPRT naming it, then LIST; prints the
                         replies and "connected <0|1>"
  cmd:TEXT               send a command, print "cmd <reply>"
  replies:TEXT           PASV and a connection to it, then the command; print "replies <reply>",
                         after a 1xx reply followed by " / <final reply>"
Every step prints at least one line; an FTP error prints "error <reply>" and the steps go on.
"""
import ftplib
import re
import select
import socket
import ssl
import sys
import zlib


def say(text):
    print(text)
    sys.stdout.flush()


def read_reply(ftp):
    try:
        return ftp.voidresp()
    except ftplib.all_errors as e:
        return "error " + str(e)


def raw_transfer(ftp, command, payload=None):
    """Runs a data command and returns the raw bytes received (or sends payload)."""
    conn = ftp.transfercmd(command)
    data = b""
    with conn:
        if payload is None:
            while True:
                block = conn.recv(65536)
                if not block:
                    break
                data += block
        else:
            try:
                conn.sendall(payload)
            except OSError as e:
                say("send " + e.__class__.__name__)
        if isinstance(conn, ssl.SSLSocket):
            try:
                conn.unwrap()
            except (OSError, ssl.SSLError):
                pass
    say("end " + read_reply(ftp))
    return data


def step(ftp, host, port, name, rest):
    if name in ("tls", "plain"):
        if name == "tls":
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            ftp = ftplib.FTP_TLS(context=context, timeout=30)
        else:
            ftp = ftplib.FTP(timeout=30)
        say("welcome " + ftp.connect(host, port).splitlines()[-1])
        if name == "tls":
            say("auth " + ftp.auth())
    elif name == "login":
        user, _, password = rest.partition(":")
        say("login " + ftp.login(user, password).replace("\n", "|"))
    elif name == "prot_p":
        say("prot " + ftp.prot_p())
    elif name == "active":
        ftp.set_pasv(False)
        say("active")
    elif name == "retr":
        parts = rest.split(":")
        offset = int(parts[2]) if len(parts) > 2 else None
        with open(parts[1], "ab" if offset else "wb") as out:
            say("retr " + ftp.retrbinary("RETR " + parts[0], out.write, rest=offset))
    elif name == "stor":
        local, _, remote = rest.partition(":")
        with open(local, "rb") as source:
            say("stor " + ftp.storbinary("STOR " + remote, source))
    elif name == "push":
        local, _, remote = rest.partition(":")
        with open(local, "rb") as source:
            payload = source.read()
        ftp.voidcmd("TYPE I")
        try:
            raw_transfer(ftp, "STOR " + remote, payload)
        except ftplib.all_errors as e:
            say("end error " + str(e))
    elif name == "zretr":
        remote, _, local = rest.partition(":")
        say("mode " + ftp.sendcmd("MODE Z"))
        ftp.voidcmd("TYPE I")
        data = raw_transfer(ftp, "RETR " + remote)
        with open(local, "wb") as out:
            out.write(zlib.decompress(data))
        say("mode " + ftp.sendcmd("MODE S"))
    elif name == "zstor":
        local, _, remote = rest.partition(":")
        with open(local, "rb") as source:
            payload = zlib.compress(source.read())
        say("mode " + ftp.sendcmd("MODE Z"))
        ftp.voidcmd("TYPE I")
        raw_transfer(ftp, "STOR " + remote, payload)
        say("mode " + ftp.sendcmd("MODE S"))
    elif name == "zlist":
        say("mode " + ftp.sendcmd("MODE Z"))
        data = raw_transfer(ftp, "LIST" + (" " + rest if rest else ""))
        say("raw %d" % len(data))
        text = zlib.decompress(data).decode("utf-8", "replace") if data else ""
        for line in text.split("\r\n"):
            if line:
                say("line " + line)
        say("mode " + ftp.sendcmd("MODE S"))
    elif name == "mlsd":
        entries = sorted(ftp.mlsd(rest or ""), key=lambda e: e[0])
        for entry_name, facts in entries:
            say("mlsd %s %s %s %s" % (entry_name, facts.get("type"), facts.get("size"),
                                       facts.get("modify")))
        say("mlsd done")
    elif name == "list":
        lines = []
        reply = ftp.retrlines("LIST" + (" " + rest if rest else ""), lines.append)
        for line in lines:
            say("line " + line)
        say("list " + reply)
    elif name == "nlst":
        lines = []
        reply = ftp.retrlines("NLST" + (" " + rest if rest else ""), lines.append)
        for line in sorted(lines):
            say("name " + line)
        say("nlst " + reply)
    elif name == "foreign_pasv":
        reply = ftp.sendcmd("PASV")
        numbers = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", reply).groups()
        data_port = int(numbers[4]) * 256 + int(numbers[5])
        intruder = socket.socket()
        intruder.bind(("127.0.0.2", 0))
        intruder.connect(("127.0.0.1", data_port))
        real = socket.create_connection(("127.0.0.1", data_port), timeout=30)
        ftp.voidcmd("TYPE I")
        say("retr " + ftp.sendcmd("RETR " + rest))
        received = b""
        while True:
            block = real.recv(65536)
            if not block:
                break
            received += block
        real.close()
        say("end " + read_reply(ftp))
        intruder.settimeout(5)
        stolen = b""
        try:
            while True:
                block = intruder.recv(65536)
                if not block:
                    break
                stolen += block
        except OSError:
            pass
        say("foreign %d" % len(stolen))
        say("data %d" % len(received))
    elif name == "port_foreign":
        listener = socket.socket()
        listener.bind(("127.0.0.2", 0))
        listener.listen(1)
        lport = listener.getsockname()[1]
        say("port " + send_raw(ftp, "PORT 127,0,0,2,%d,%d" % (lport >> 8, lport & 255)))
        say("eprt " + send_raw(ftp, "EPRT |1|127.0.0.2|%d|" % lport))
        say("list " + send_raw(ftp, "LIST"))
        ready, _, _ = select.select([listener], [], [], 3)
        say("connected %d" % (1 if ready else 0))
    elif name == "cmd":
        say("cmd " + send_raw(ftp, rest))
    elif name == "replies":
        ftp.voidcmd("TYPE I")
        with socket.create_connection(ftp.makepasv(), timeout=30):
            say("replies " + send_raw(ftp, rest))
    elif name == "quit":
        say("quit " + ftp.quit())
    else:
        say("unknown step " + name)
    return ftp


def send_raw(ftp, line):
    """Sends a line and returns the final reply (a 1xx reply is followed by its end)."""
    ftp.putcmd(line)
    reply = ftp.getmultiline()
    if reply[:1] == "1":
        reply += " / " + ftp.getmultiline()
    return reply


def main():
    host = sys.argv[1]
    port = int(sys.argv[2])
    ftp = None
    for item in sys.argv[3:]:
        name, _, rest = item.partition(":")
        try:
            ftp = step(ftp, host, port, name, rest)
        except (ftplib.all_errors + (zlib.error,)) as e:
            say("error " + str(e))


if __name__ == "__main__":
    main()
