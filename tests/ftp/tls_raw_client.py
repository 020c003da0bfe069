"""TLS sessions driven below what ftplib allows, for the FTP and web server tests: sessions
broken the way hostile or broken clients do, and commands sent several to one record.

Usage: tls_raw_client.py PORT MODE FAULT
  MODE   explicit        AUTH TLS, the fault before login
         login           AUTH TLS and login as alice/Secret1, then the fault
         implicit        TLS from the start (implicit FTPS), the fault before login
         implicit-login  the same after login
         web             TLS from the start, the fault after the request line (web server)
         data            AUTH TLS, login, PROT P, PASV, STOR: the fault on the data connection
  FAULT  raw        bytes that are not TLS ("\\xff\\xf4\\xff\\xf2ABOR\\r\\n", as lftp aborts)
         truncated  a record whose encrypted body lost its last bytes (length field to match)
         handshake  a handshake record after the handshake (a renegotiation request; TLS 1.2)
         cut        half a record, then the socket closes without close_notify
         pipelined  no fault: NOOP, SYST and PWD in one record; prints the three replies' codes
After raw, truncated and handshake the connection stays open: prints "closed" when the server
closes it within 10 s, else "open". After cut prints "sent". In data mode the control
connection's reply to STOR follows as "stor <reply>".
"""
import socket
import ssl
import sys

LINE = b"NOOP\r\n"


class Tls:
    """TLS over a socket through memory BIOs, so the raw socket stays in reach."""

    def __init__(self, sock, tls12):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        if tls12:
            context.maximum_version = ssl.TLSVersion.TLSv1_2
        self.sock = sock
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.obj = context.wrap_bio(self.incoming, self.outgoing)
        self.pending = b""
        while True:
            try:
                self.obj.do_handshake()
                break
            except ssl.SSLWantReadError:
                self.flush()
                self.incoming.write(self.receive())
        self.flush()

    def receive(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("closed")
        return data

    def flush(self):
        data = self.outgoing.read()
        if data:
            self.sock.sendall(data)

    def record(self, data):
        """The bytes of the records that carry `data`, not sent."""
        self.obj.write(data)
        return self.outgoing.read()

    def send(self, data):
        self.sock.sendall(self.record(data))

    def reply(self):
        """One whole FTP reply."""
        while True:
            lines = self.pending.split(b"\r\n")
            for index, line in enumerate(lines[:-1]):
                if len(line) >= 4 and line[:3].isdigit() and line[3:4] == b" ":
                    self.pending = b"\r\n".join(lines[index + 1:])
                    return b"\r\n".join(lines[:index + 1]).decode("latin-1")
            try:
                self.pending += self.obj.read(65536)
            except ssl.SSLWantReadError:
                self.incoming.write(self.receive())


def plain_reply(sock):
    data = b""
    while not data.endswith(b"\r\n") or not any(
            len(line) >= 4 and line[3:4] == b" " for line in data.split(b"\r\n")):
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data.decode("latin-1")


def drain(sock):
    """Reads what the server sent that nobody asked for (TLS 1.3 session tickets)."""
    sock.settimeout(0.3)
    try:
        while sock.recv(65536):
            pass
    except (socket.timeout, TimeoutError):
        pass
    sock.settimeout(20)


def login(tls):
    tls.send(b"USER alice\r\n")
    tls.reply()
    tls.send(b"PASS Secret1\r\n")
    tls.reply()


def apply_fault(tls, fault):
    sock = tls.sock
    if fault == "raw":
        sock.sendall(b"\xff\xf4\xff\xf2ABOR\r\n")
    elif fault == "truncated":
        record = tls.record(LINE)
        body = record[5:-4]
        sock.sendall(record[:3] + len(body).to_bytes(2, "big") + body)
    elif fault == "handshake":
        sock.sendall(b"\x16\x03\x03\x00\x20" + bytes(range(32)))
    elif fault == "cut":
        record = tls.record(LINE)
        drain(sock)  # unread bytes would make the close a reset
        sock.sendall(record[:len(record) // 2])
        sock.close()
        print("sent")
        return
    sock.settimeout(10)
    try:
        while sock.recv(65536):
            pass
        print("closed")
    except (socket.timeout, TimeoutError):
        print("open")
    except OSError:
        print("closed")


def data_fault(port, fault):
    control = socket.create_connection(("127.0.0.1", port), timeout=20)
    plain_reply(control)
    control.sendall(b"AUTH TLS\r\n")
    plain_reply(control)
    tls = Tls(control, False)
    login(tls)
    for line in (b"PBSZ 0\r\n", b"PROT P\r\n"):
        tls.send(line)
        tls.reply()
    tls.send(b"PASV\r\n")
    reply = tls.reply()
    numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
    data_port = int(numbers[4]) * 256 + int(numbers[5])
    data = socket.create_connection(("127.0.0.1", data_port), timeout=20)
    tls.send(b"STOR fault.bin\r\n")
    tls.reply()  # 150
    apply_fault(Tls(data, fault == "handshake"), fault)
    print("stor " + tls.reply())
    tls.send(b"QUIT\r\n")


def main():
    port, mode, fault = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    if mode == "data":
        data_fault(port, fault)
        return
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    tls12 = fault == "handshake"
    if mode in ("explicit", "login"):
        plain_reply(sock)
        sock.sendall(b"AUTH TLS\r\n")
        plain_reply(sock)
        tls = Tls(sock, tls12)
    else:
        tls = Tls(sock, tls12)
        if mode != "web":
            tls.reply()
    if mode in ("login", "implicit-login"):
        login(tls)
    if mode == "web":
        tls.send(b"GET / HTTP/1.1\r\n")
    if fault == "pipelined":
        tls.send(b"NOOP\r\nSYST\r\nPWD\r\n")
        print(" ".join(tls.reply()[:3] for _ in range(3)))
        return
    apply_fault(tls, fault)


if __name__ == "__main__":
    main()
