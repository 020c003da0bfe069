#!/usr/bin/python3
"""TCP forwarding through the SSH test server, with a loopback echo server as the target.

Usage: forward_client.py MODE SSH_PORT USER PASSWORD [ARG]
Modes:
  local BYTES       ssh -N -L to the echo server; prints "echoed BYTES" when all came back
  remote RPORT BYTES  ssh -N -R RPORT (0: the port ssh reports, printed as "allocated P"; "free":
                    a port nothing listens on) to the echo server; prints "echoed BYTES"
  direct PORT       paramiko opens "direct-tcpip" to 127.0.0.1:PORT; prints "opened", or
                    "failed CODE TEXT"
  listen PORT       paramiko asks "tcpip-forward" for PORT; prints "bound P" or "refused"
  window BYTES      paramiko opens "direct-tcpip" with a 32 KiB window to a target that sends
                    BYTES at once, reads nothing for a second, prints "held N" (bytes that
                    arrived meanwhile), then reads all and prints "received BYTES"
The echo server answers each connection after the client's EOF: it waits a moment, then sends
back everything it read and closes, so the answer travels after the EOF.
"""
import contextlib
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import warnings

warnings.simplefilter("ignore")

import paramiko

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import ssh_sessions  # noqa: E402  (found through the path above)
import test_ports  # noqa: E402


@contextlib.contextmanager
def echo_server():
    """The echo server's port within the block; it ends with its threads after it."""
    listener = socket.create_server(("127.0.0.1", 0))
    served = []

    def serve(conn):
        with conn:
            conn.settimeout(30)
            data = b""
            while True:
                piece = conn.recv(65536)
                if not piece:
                    break
                data += piece
            time.sleep(0.2)
            conn.sendall(data)

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return  # the listener was shut down
            served.append(threading.Thread(target=serve, args=(conn,)))
            served[-1].start()

    acceptor = threading.Thread(target=accept)
    acceptor.start()
    try:
        yield listener.getsockname()[1]
    finally:
        listener.shutdown(socket.SHUT_RDWR)
        acceptor.join()
        listener.close()
        for thread in served:
            thread.join()


def sending_server(size):
    listener = socket.create_server(("127.0.0.1", 0))

    def serve():
        conn, _ = listener.accept()
        conn.sendall(b"x" * size)
        conn.close()

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


def ssh(port, user, password, forward):
    argv = ["sshpass", "-p", password, "ssh", "-F", "/dev/null", "-N",
            "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
            "-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no",
            "-o", "ExitOnForwardFailure=yes", "-o", "LogLevel=INFO",
            "-p", str(port), "-l", user] + forward + ["127.0.0.1"]
    return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)


def stop(client):
    """Ends sshpass and its ssh together."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(client.pid, sig)
            client.wait(timeout=5)
            return
        except subprocess.TimeoutExpired:
            continue
        except ProcessLookupError:
            client.wait()
            return


def round_trip(port, size):
    """Sends `size` bytes to 127.0.0.1:port, then EOF; True when the same bytes come back."""
    data = os.urandom(size)
    deadline = time.time() + 20
    while True:
        try:
            conn = socket.create_connection(("127.0.0.1", port), timeout=20)
            break
        except OSError:
            if time.time() > deadline:
                return False
            time.sleep(0.1)
    sender = threading.Thread(target=lambda: (conn.sendall(data), conn.shutdown(socket.SHUT_WR)),
                              daemon=True)
    sender.start()
    back = b""
    while True:
        try:
            piece = conn.recv(65536)
        except OSError:
            return False
        if not piece:
            break
        back += piece
    sender.join()
    conn.close()
    if back != data:
        print("%d of %d bytes came back" % (len(back), size))
    return back == data


def forward_run(mode, port, user, password, args):
    with echo_server() as target:
        forward_to(target, mode, port, user, password, args)


def forward_to(target, mode, port, user, password, args):
    if mode == "local":
        size = int(args[0])
        local = test_ports.reserved_port()
        client = ssh(port, user, password, ["-L", "%d:127.0.0.1:%d" % (local, target)])
        through = local
    else:
        wanted = test_ports.reserved_port() if args[0] == "free" else int(args[0])
        size = int(args[1])
        client = ssh(port, user, password, ["-R", "%d:127.0.0.1:%d" % (wanted, target)])
        through = wanted
        if wanted == 0:
            found = None
            for line in client.stderr:
                found = re.search(r"Allocated port (\d+)", line)
                if found:
                    break
            if not found:
                print("no port reported")
                stop(client)
                return
            through = int(found.group(1))
            print("allocated %d" % through)
    try:
        # A second round on the same forward: the listener keeps accepting.
        for _ in range(2):
            if not round_trip(through, size):
                print("lost data")
                stop(client)
                print(client.stderr.read())
                return
        print("echoed %d" % size)
    finally:
        stop(client)


def paramiko_run(mode, port, user, password, args):
    with ssh_sessions.closing(ssh_sessions.login(port, user, password)) as transport:
        if mode == "window":
            size = int(args[0])
            chan = transport.open_channel("direct-tcpip", ("127.0.0.1", sending_server(size)),
                                          ("127.0.0.1", 1), window_size=32768, timeout=20)
            time.sleep(1)
            print("held %d" % len(chan.in_buffer))
            received = 0
            while True:
                piece = chan.recv(65536)
                if not piece:
                    break
                received += len(piece)
            print("received %d" % received)
        elif mode == "direct":
            try:
                transport.open_channel("direct-tcpip", ("127.0.0.1", int(args[0])),
                                       ("127.0.0.1", 1), timeout=20)
                print("opened")
            except paramiko.ChannelException as e:
                print("failed %d %s" % (e.code, e.text))
        else:
            try:
                print("bound %d" % transport.request_port_forward("", int(args[0])))
            except paramiko.SSHException:
                print("refused")


def main():
    mode, port, user, password, args = (sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4],
                                        sys.argv[5:])
    if mode in ("local", "remote"):
        forward_run(mode, port, user, password, args)
    else:
        paramiko_run(mode, port, user, password, args)


if __name__ == "__main__":
    main()
