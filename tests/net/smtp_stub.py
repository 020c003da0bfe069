"""A scripted SMTP peer on loopback that records the exact bytes it receives.

Usage: smtp_stub.py SCRIPT_JSON [--cert PEM --key KEY [--implicit]]
SCRIPT_JSON maps GREETING, EHLO, HELO, STARTTLS, AUTH, AUTHDATA (lines after a 334 reply),
MAIL, RCPT, DATA, DATAEND (the reply to the end of data) and QUIT to a reply (lines joined with
CR LF) or to a list of replies used in turn, the last one repeated. STARTTLS with a 2xx reply
starts TLS when a certificate is given.
Prints the bound port, then "C <base64>" for each line received, "D <base64>" for each message's
data up to and including CR LF . CR LF, and "T started" or "T failed" for TLS.
"""
import argparse
import base64
import json
import socket
import ssl

DEFAULTS = {
    "GREETING": "220 stub ready",
    "EHLO": "250-stub\r\n250 HELP",
    "HELO": "250 stub",
    "STARTTLS": "220 go ahead",
    "AUTH": "334 VXNlcm5hbWU6",
    "AUTHDATA": ["334 UGFzc3dvcmQ6", "235 accepted"],
    "MAIL": "250 sender ok",
    "RCPT": "250 recipient ok",
    "DATA": "354 go ahead",
    "DATAEND": "250 queued",
    "QUIT": "221 bye",
}


def emit(kind, text):
    print(kind + " " + text, flush=True)


class Replies:
    def __init__(self, script):
        self.script = dict(DEFAULTS)
        self.script.update(script)
        self.used = {}

    def next(self, verb):
        value = self.script.get(verb, "500 unknown command")
        if isinstance(value, list):
            index = self.used.get(verb, 0)
            self.used[verb] = index + 1
            value = value[min(index, len(value) - 1)]
        return value


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def read_until(self, marker):
        while marker not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        end = self.buffer.index(marker) + len(marker)
        data, self.buffer = self.buffer[:end], self.buffer[end:]
        return data

    def send(self, reply):
        self.sock.sendall(reply.encode() + b"\r\n")


def serve(conn, replies, context, implicit):
    if implicit:
        try:
            conn.sock = context.wrap_socket(conn.sock, server_side=True)
            emit("T", "started")
        except (ssl.SSLError, OSError):
            emit("T", "failed")
            return
    conn.send(replies.next("GREETING"))
    in_auth = False
    while True:
        line = conn.read_until(b"\n")
        if line is None:
            return
        emit("C", base64.b64encode(line).decode())
        verb = "AUTHDATA" if in_auth else line.split(b" ")[0].strip().upper().decode("latin-1")
        if verb.startswith("MAIL"):
            verb = "MAIL"
        elif verb.startswith("RCPT"):
            verb = "RCPT"
        reply = replies.next(verb)
        conn.send(reply)
        in_auth = reply.startswith("334")
        if verb == "QUIT":
            return
        if verb == "STARTTLS" and reply.startswith("2") and context:
            try:
                conn.sock = context.wrap_socket(conn.sock, server_side=True)
                conn.buffer = b""
                emit("T", "started")
            except (ssl.SSLError, OSError):
                emit("T", "failed")
                return
        if verb == "DATA" and reply.startswith("354"):
            data = conn.read_until(b"\r\n.\r\n")
            if data is None:
                return
            emit("D", base64.b64encode(data).decode())
            conn.send(replies.next("DATAEND"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("script")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--implicit", action="store_true")
    args = parser.parse_args()
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    replies = Replies(json.loads(args.script))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print(listener.getsockname()[1], flush=True)
    while True:
        sock, _ = listener.accept()
        try:
            serve(Connection(sock), replies, context, args.implicit)
        except OSError:
            pass
        finally:
            sock.close()


if __name__ == "__main__":
    main()
