#!/usr/bin/python3
"""Paramiko's SFTPClient against the SSH server.

Usage: paramiko_sftp.py PORT USER PASSWORD STEP...
A first step "compression:NAME" asks for that compression only and a re-key every MiB from the
client's side, and prints the methods chosen both ways.
Steps (paths are the client's):
  "get:REMOTE:LOCAL" prefetching get; "put:LOCAL:REMOTE" put (with its STAT);
  "two:A:B" opens both files, reads each whole and prints their sizes;
  "list:FOLDER" prints the number of entries; "names:FOLDER" the names of its entries in upper-case
  hex, sorted; "rename:A:B"; "remove:PATH"; "truncate:PATH" sets the size to 0;
  "copy:A:B" the "copy-file" extension without overwriting; "stat:PATH" prints size and mode;
  "read:PATH" prints the content; "openread:PATH:PFLAGS" opens the file with the OPEN flags
  (a number) and reads it: "data" and what READ returned, or "refused" and READ's error;
  "hold:PATH" opens the file for reading and keeps it open, unread; "holdread:PATH" the same
  after reading its first byte; "resize:PATH:SIZE" by SETSTAT, "fresize:PATH:SIZE" by FSETSTAT;
  "writeat:PATH:OFFSET" writes 5 bytes there; "attrs:PATH" prints the mode and modification
  time of STAT and LSTAT, "fattrs:PATH" of FSTAT; "listattrs:FOLDER" the name, mode and
  modification time of each entry, sorted by name;
  "slowput:REMOTE:SECONDS" writes 1 KiB every 0.2 seconds for that long, then closes the file;
  "slowscp:REMOTE:SECONDS" downloads the file with "scp -f" on a channel of a 32 KiB window,
  reading it evenly over that long, and prints the bytes received;
  "wait:SECONDS" prints "open", or "closed" and the text of the server's DISCONNECT: whether
  the session is still up after that long;
  "raw:HEX" sends the bytes on a new "sftp" subsystem channel after INIT and prints the types
  of the replies until the channel closes (or "open" when it stays open for two seconds).
The remote paths of "get", "rename" and "remove" go as the bytes given, UTF-8 or not.
Prints one line per step: "ok[ VALUE]" or "error TEXT" with the server's status message.
"""
import logging
import os
import socket
import sys
import time
import warnings

warnings.simplefilter("ignore")

import paramiko
from paramiko.sftp import CMD_CLOSE, CMD_EXTENDED, CMD_OPEN, CMD_OPENDIR, CMD_READDIR

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import ssh_sessions  # noqa: E402  (found through the path above)


class Disconnects(logging.Handler):
    """Keeps the text of the server's DISCONNECT, which paramiko logs."""

    text = ""

    def emit(self, record):
        message = record.getMessage()
        if message.startswith("Disconnect (code"):
            Disconnects.text = message.partition("): ")[2]


held = []  # files "hold" keeps open until the end


def listed_names(sftp, folder):
    """The names of a folder's entries as the server sends them, bytes (paramiko's listdir
    takes them as UTF-8 only)."""
    _, msg = sftp._request(CMD_OPENDIR, folder)
    handle = msg.get_binary()
    names = []
    while True:
        try:
            _, msg = sftp._request(CMD_READDIR, handle)
        except EOFError:
            break
        for _ in range(msg.get_int()):
            names.append(msg.get_string())
            msg.get_string()  # the long name
            paramiko.SFTPAttributes._from_msg(msg)
    sftp._request(CMD_CLOSE, handle)
    return names


def run(sftp, step):
    kind, _, rest = step.partition(":")
    a, _, b = rest.partition(":")
    if kind == "get":
        sftp.get(os.fsencode(a), b, prefetch=True)
    elif kind == "put":
        sftp.put(a, b)
    elif kind == "two":
        with sftp.open(a, "rb") as first, sftp.open(b, "rb") as second:
            return "%d %d" % (len(first.read()), len(second.read()))
    elif kind == "list":
        return str(len(sftp.listdir_attr(a)))
    elif kind == "names":
        return " ".join(sorted(x.hex().upper() for x in listed_names(sftp, a)))
    elif kind == "rename":
        sftp.rename(os.fsencode(a), os.fsencode(b))
    elif kind == "remove":
        sftp.remove(os.fsencode(a))
    elif kind == "truncate":
        sftp.truncate(a, 0)
    elif kind == "copy":
        sftp._request(CMD_EXTENDED, "copy-file", a, b, 1)
    elif kind == "stat":
        attrs = sftp.stat(a)
        return "%d %o" % (attrs.st_size, attrs.st_mode)
    elif kind == "read":
        with sftp.open(a, "rb") as f:
            return f.read().decode()
    elif kind == "openread":
        _, msg = sftp._request(CMD_OPEN, a, int(b, 0), paramiko.SFTPAttributes())
        with paramiko.SFTPFile(sftp, msg.get_binary(), "rb") as f:
            try:
                return "data " + f.read().decode()
            except OSError as e:
                return "refused " + e.strerror
    elif kind == "hold":
        held.append(sftp.open(a, "rb"))
    elif kind == "holdread":
        held.append(sftp.open(a, "rb"))
        held[-1].read(1)
    elif kind == "resize":
        sftp.truncate(a, int(b))
    elif kind == "fresize":
        with sftp.open(a, "r+") as f:
            f.truncate(int(b))
    elif kind == "writeat":
        with sftp.open(a, "r+") as f:
            f.seek(int(b))
            f.write(b"hello")
    elif kind == "attrs":
        return " ".join("%o %d" % (x.st_mode, x.st_mtime) for x in [sftp.stat(a), sftp.lstat(a)])
    elif kind == "fattrs":
        with sftp.open(a, "rb") as f:
            x = f.stat()
        return "%o %d" % (x.st_mode, x.st_mtime)
    elif kind == "listattrs":
        found = sorted(sftp.listdir_attr(a), key=lambda x: x.filename)
        return " ".join("%s %o %d" % (x.filename, x.st_mode, x.st_mtime) for x in found)
    elif kind == "slowput":
        end = time.monotonic() + float(b)
        with sftp.open(a, "wb") as f:
            while time.monotonic() < end:
                f.write(b"x" * 1024)
                f.flush()
                time.sleep(0.2)
    elif kind == "slowscp":
        return str(slow_scp(sftp.sock.get_transport(), a, float(b)))
    elif kind == "wait":
        time.sleep(float(a))
        return "open" if sftp.sock.get_transport().is_active() else "closed " + Disconnects.text
    return None


def slow_scp(transport, path, seconds):
    """The file's bytes an scp source sends, taken no faster than to last `seconds`."""
    channel = transport.open_session(window_size=32768)
    channel.exec_command("scp -f " + path)
    channel.sendall(b"\0")
    line = b""
    while not line.endswith(b"\n"):
        byte = channel.recv(1)
        if not byte:
            return 0
        line += byte
    size = int(line.split()[1])
    channel.sendall(b"\0")
    received, start = 0, time.monotonic()
    while received < size:
        if received > size * (time.monotonic() - start) / seconds:
            time.sleep(0.05)
            continue
        chunk = channel.recv(min(4096, size - received))
        if not chunk:
            break
        received += len(chunk)
    if channel.recv(1) == b"\0":
        channel.sendall(b"\0")
    channel.close()
    return received


def raw(transport, data):
    channel = transport.open_session()
    channel.invoke_subsystem("sftp")
    channel.sendall(bytes.fromhex("000000050100000003") + data)
    channel.settimeout(2)
    received = b""
    try:
        while True:
            chunk = channel.recv(65536)
            if not chunk:
                break
            received += chunk
    except socket.timeout:
        return "open"
    types = []
    while len(received) >= 5:
        length = int.from_bytes(received[:4], "big")
        types.append(str(received[4]))
        received = received[4 + length:]
    return "closed " + " ".join(types)


def run_steps(transport, sftp, steps):
    for step in steps:
        try:
            kind, _, rest = step.partition(":")
            value = raw(transport, bytes.fromhex(rest)) if kind == "raw" else run(sftp, step)
            print("ok" if value is None else "ok " + value, flush=True)
        except (OSError, EOFError, paramiko.SSHException) as e:
            text = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
            print("error " + text, flush=True)


def main():
    logging.getLogger("paramiko").setLevel(logging.INFO)
    logging.getLogger("paramiko").addHandler(Disconnects())
    port, user, password, steps = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
    compression = steps[0].partition(":")[2] if steps and steps[0].startswith("compression:") else ""
    if compression:
        steps = steps[1:]
        paramiko.packet.Packetizer.REKEY_BYTES = 1 << 20
    transport = paramiko.Transport(socket.create_connection(("127.0.0.1", port), timeout=30))
    with ssh_sessions.closing(transport):
        if compression:
            transport.get_security_options().compression = (compression,)
        transport.connect(username=user, password=password)
        if compression:
            print("ok %s %s" % (transport.local_compression, transport.remote_compression))
        with ssh_sessions.closing(paramiko.SFTPClient.from_transport(transport)) as sftp:
            run_steps(transport, sftp, steps)


main()
