#!/usr/bin/python3
"""A careless or hostile paramiko client against the caps of one SSH connection.

Usage: session_limits.py MODE PORT USER PASSWORD [ARG...]
Modes:
  read PATH              logs in and reads the file over SFTP: "read TEXT", or "refused TEXT"
  together N             N clients at once, each doing "read" of hello.txt: "read X refused Y"
  beyond N SOURCE        N clients from SOURCE, each connected once the one before has finished
                         the key exchange, held without a login; then one more: "further admitted"
                         or "further refused", then "held X" (those of the N still connected)
  channels N USER2 PASSWORD2 PATH
                         opens N session channels and holds them: "opened X refused Y (CODES)";
                         meanwhile USER2 reads PATH as in "read"
  files N                opens N files, alternately on two SFTP channels of one connection:
                         "opened X refused Y (TEXTS)"
  listeners N            asks N "tcpip-forward" of port 0: "bound X refused Y"
  bind ADDRESS           asks "tcpip-forward" of ADDRESS and port 0: "listening ADDRESS" as the
                         system shows the listening socket
  host HOST              opens "direct-tcpip" to HOST (Python escapes, e.g. \\0) and a port where
                         a listener waits: "opened" or "failed CODE TEXT", then
                         "connections N" (what the listener accepted)
  queued PATH N          on one SFTP channel with a 32 KiB window, N pipelined READs of 32 KiB of
                         PATH never read back; then a STAT on a second SFTP channel: "answered"
                         or "held" (no reply within 3 s); then reads the first channel's replies
                         and prints "answered" once the STAT's reply has come
  silent SECONDS         key exchange, then no login, only IGNORE messages every 0.5 s:
                         "closed" once the server ends the connection, or "open" after SECONDS
  listings N HANDLES FOLDER
                         N connections at once, each opening HANDLES listings of FOLDER and
                         reading one READDIR of each: "listed X refused Y", then "holding" while
                         the listings stay open, until standard input ends
  flood HOLDERS SECONDS AT...
                         for SECONDS, HOLDERS clients from 127.0.0.10 on that finish the key
                         exchange, never log in and connect again once closed; meanwhile, from
                         127.0.0.2, "read" of hello.txt AT each offset in seconds: "at T: RESULT"
                         per read, then "holders held N refused M"
  burst ADDRESSES RATE SECONDS AT[+WAIT]...
                         for SECONDS, RATE connections a second in all from ADDRESSES addresses
                         from 127.0.0.2 on, in turn, each sending its identification line and
                         held until the server closes it; meanwhile, from the next address, "read"
                         of hello.txt AT each offset in seconds, with WAIT seconds between the key
                         exchange and the password: "at T: RESULT" per read
"""
import contextlib
import os
import selectors
import socket
import struct
import sys
import threading
import time
import warnings

warnings.simplefilter("ignore")

import paramiko

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import ssh_sessions  # noqa: E402  (found through the path above)


def read(port, user, password, path, source="127.0.0.1", typing=0.0):
    try:
        transport = ssh_sessions.transport(port, source)
    except (paramiko.SSHException, EOFError, OSError) as e:
        return "refused %s" % e
    with ssh_sessions.closing(transport):
        try:
            time.sleep(typing)
            transport.auth_password(user, password)
        except (paramiko.SSHException, EOFError, OSError) as e:
            return "refused %s" % e
        with ssh_sessions.closing(paramiko.SFTPClient.from_transport(transport)) as sftp:
            with sftp.open(path, "rb") as f:
                return "read %s" % f.read().decode()


def together(port, user, password, n):
    results = []
    threads = [threading.Thread(target=lambda: results.append(
        read(port, user, password, "hello.txt"))) for _ in range(n)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    read_count = sum(result.startswith("read ") for result in results)
    print("read %d refused %d" % (read_count, len(results) - read_count))


def beyond(port, n, source):
    with contextlib.ExitStack() as opened:
        held = [opened.enter_context(ssh_sessions.closing(ssh_sessions.transport(port, source)))
                for _ in range(n)]
        try:
            ssh_sessions.close(ssh_sessions.transport(port, source))
            print("further admitted")
        except (paramiko.SSHException, EOFError, OSError):
            print("further refused")
        print("held %d" % sum(transport.is_active() for transport in held))


def summary(first, count, texts):
    return "%s %d refused %d (%s)" % (first, count, len(texts), ",".join(sorted(set(texts))))


def channels(transport, n, port, user2, password2, path):
    held, codes = [], []
    for _ in range(n):
        try:
            held.append(transport.open_session(timeout=20))
        except paramiko.ChannelException as e:
            codes.append(str(e.code))
    print(summary("opened", len(held), codes))
    print(read(port, user2, password2, path))


def files(transport, n):
    clients = [paramiko.SFTPClient.from_transport(transport) for _ in range(2)]
    opened, texts = [], []
    for i in range(n):
        try:
            opened.append(clients[i % 2].open("file%d" % i, "wb"))
        except IOError as e:
            texts.append(str(e))
    print(summary("opened", len(opened), texts))


def listeners(transport, n):
    bound, refused = 0, []
    for _ in range(n):
        try:
            transport.request_port_forward("", 0)
            bound += 1
        except paramiko.SSHException:
            refused.append("refused")
    print(summary("bound", bound, refused))


def listening_address(port):
    """The local address of the socket listening on the port, from /proc/net/tcp."""
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            address, local_port = fields[1].split(":")
            if fields[3] == "0A" and int(local_port, 16) == port:
                return socket.inet_ntoa(bytes.fromhex(address)[::-1])
    return "none"


def bind(transport, address):
    try:
        port = transport.request_port_forward(address, 0)
    except paramiko.SSHException:
        print("refused")
        return
    print("listening %s" % listening_address(port))


def host(transport, name):
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(2)
    accepted = []

    def accept():
        try:
            while True:
                accepted.append(listener.accept()[0])
        except OSError:
            pass

    thread = threading.Thread(target=accept, daemon=True)
    thread.start()
    target = (name.encode().decode("unicode_escape"), listener.getsockname()[1])
    try:
        transport.open_channel("direct-tcpip", target, ("127.0.0.1", 1), timeout=20)
        print("opened")
    except paramiko.ChannelException as e:
        print("failed %d %s" % (e.code, e.text))
    thread.join()
    print("connections %d" % len(accepted))


def sftp_channel(transport, window):
    """A channel of the "sftp" subsystem past INIT and VERSION."""
    channel = transport.open_session(window_size=window, max_packet_size=32768, timeout=20)
    channel.invoke_subsystem("sftp")
    send_packet(channel, 1, struct.pack(">I", 3))
    recv_packet(channel)
    return channel


def send_packet(channel, kind, body):
    channel.sendall(struct.pack(">IB", len(body) + 1, kind) + body)


def recv_exact(channel, n):
    data = b""
    while len(data) < n:
        piece = channel.recv(n - len(data))
        if not piece:
            raise EOFError("channel closed")
        data += piece
    return data


def recv_packet(channel):
    length = struct.unpack(">I", recv_exact(channel, 4))[0]
    body = recv_exact(channel, length)
    return body[0], body[1:]


def sftp_string(text):
    data = text.encode() if isinstance(text, str) else text
    return struct.pack(">I", len(data)) + data


def queued(transport, path, n):
    first = sftp_channel(transport, 32768)
    second = sftp_channel(transport, 1 << 20)
    send_packet(first, 3, struct.pack(">I", 1) + sftp_string(path) + struct.pack(">II", 1, 0))
    kind, body = recv_packet(first)
    handle = body[8:8 + struct.unpack(">I", body[4:8])[0]]
    for i in range(n):
        send_packet(first, 5, struct.pack(">I", 100 + i) + sftp_string(handle) +
                    struct.pack(">QI", i * 32768, 32768))
    time.sleep(1)
    send_packet(second, 17, struct.pack(">I", 7) + sftp_string("."))
    second.settimeout(3)
    try:
        recv_packet(second)
        print("answered")
        return
    except socket.timeout:
        print("held")
    second.settimeout(None)
    reader = threading.Thread(target=lambda: [recv_packet(first) for _ in range(n)], daemon=True)
    reader.start()
    second.settimeout(60)
    recv_packet(second)
    print("answered")
    reader.join(60)


def silent(port, seconds):
    with ssh_sessions.closing(ssh_sessions.transport(port)) as transport:
        print(ignored_until_closed(transport, seconds))


def ignored_until_closed(transport, seconds):
    """Sends IGNORE messages for that long: "closed" once the server ends the connection, else
    "open"."""
    end = time.time() + seconds
    while time.time() < end:
        if not transport.is_active():
            return "closed"
        try:
            transport.send_ignore()
        except (paramiko.SSHException, EOFError, OSError):
            pass
        time.sleep(0.5)
    return "open"


def hold_listings(port, user, password, handles, folder, transports, counts):
    transport = ssh_sessions.login(port, user, password)
    transports.append(transport)
    sftp = paramiko.SFTPClient.from_transport(transport)
    for _ in range(handles):
        try:
            handle = sftp._request(paramiko.sftp.CMD_OPENDIR, folder)[1].get_binary()
            sftp._request(paramiko.sftp.CMD_READDIR, handle)
            counts.append("listed")
        except IOError:
            counts.append("refused")


def listings(port, user, password, n, handles, folder):
    transports, counts = [], []
    threads = [threading.Thread(target=hold_listings,
                                args=(port, user, password, handles, folder, transports, counts))
               for _ in range(n)]
    try:
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print("listed %d refused %d" % (counts.count("listed"), counts.count("refused")))
        print("holding")
        sys.stdin.read()
    finally:
        ssh_sessions.close(*transports)


def hold(port, source, stop, tally):
    """Key exchange, no login; once the server closes the connection, the next one."""
    while not stop.is_set():
        try:
            transport = ssh_sessions.transport(port, source)
        except (paramiko.SSHException, EOFError, OSError):
            tally.append("refused")
            stop.wait(0.2)
            continue
        tally.append("held")
        while transport.is_active() and not stop.is_set():
            stop.wait(0.05)
        ssh_sessions.close(transport)


def flood(port, user, password, holders, seconds, offsets):
    stop = threading.Event()
    tally = []
    threads = [threading.Thread(target=hold, args=(port, "127.0.0.%d" % (10 + i), stop, tally))
               for i in range(holders)]
    start = time.time()
    results = []
    try:
        for thread in threads:
            thread.start()
        for offset in offsets:
            time.sleep(max(0.0, start + offset - time.time()))
            results.append(read(port, user, password, "hello.txt", "127.0.0.2"))
        time.sleep(max(0.0, start + seconds - time.time()))
    finally:
        stop.set()
        # Each ends within its connection's timeout.
        for thread in threads:
            if thread.is_alive():
                thread.join()
    for offset, result in zip(offsets, results):
        print("at %g: %s" % (offset, result))
    print("holders held %d refused %d" % (tally.count("held"), tally.count("refused")))


def burst(port, user, password, addresses, rate, seconds, reads):
    sources = ["127.0.0.%d" % (2 + i) for i in range(addresses)]
    selector = selectors.DefaultSelector()
    results = {}

    def timed_read(offset, typing):
        results[offset] = read(port, user, password, "hello.txt", "127.0.0.%d" % (2 + addresses),
                               typing)

    start = time.time()
    threads = [threading.Timer(offset, timed_read, (offset, typing)) for offset, typing in reads]
    for thread in threads:
        thread.start()
    sent = 0
    while time.time() < start + seconds:
        if time.time() >= start + sent / rate:
            sock = socket.socket()
            sock.bind((sources[sent % addresses], 0))
            sent += 1
            try:
                sock.connect(("127.0.0.1", port))
                sock.sendall(b"SSH-2.0-burst\r\n")
            except OSError:
                sock.close()
                continue
            sock.setblocking(False)
            selector.register(sock, selectors.EVENT_READ)
        for key, _ in selector.select(timeout=0.01):
            try:
                if key.fileobj.recv(4096):
                    continue
            except OSError:
                pass
            selector.unregister(key.fileobj)
            key.fileobj.close()
    for thread in threads:
        thread.join()
    for key in list(selector.get_map().values()):
        key.fileobj.close()
    for offset, _ in reads:
        print("at %g: %s" % (offset, results[offset]))


def main():
    mode, port, user, password, args = (sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4],
                                        sys.argv[5:])
    if mode == "read":
        print(read(port, user, password, args[0]))
        return
    if mode == "together":
        together(port, user, password, int(args[0]))
        return
    if mode == "beyond":
        beyond(port, int(args[0]), args[1])
        return
    if mode == "silent":
        silent(port, float(args[0]))
        return
    if mode == "listings":
        listings(port, user, password, int(args[0]), int(args[1]), args[2])
        return
    if mode == "burst":
        reads = [tuple(float(t) for t in (a + "+0").split("+")[:2]) for a in args[3:]]
        burst(port, user, password, int(args[0]), float(args[1]), float(args[2]), reads)
        return
    if mode == "flood":
        flood(port, user, password, int(args[0]), float(args[1]), [float(a) for a in args[2:]])
        return
    with ssh_sessions.closing(ssh_sessions.login(port, user, password)) as transport:
        if mode == "channels":
            channels(transport, int(args[0]), port, args[1], args[2], args[3])
        elif mode == "files":
            files(transport, int(args[0]))
        elif mode == "listeners":
            listeners(transport, int(args[0]))
        elif mode == "bind":
            bind(transport, args[0])
        elif mode == "host":
            host(transport, args[0])
        elif mode == "queued":
            queued(transport, args[0], int(args[1]))


if __name__ == "__main__":
    main()
