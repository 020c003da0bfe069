#!/usr/bin/env python3
"""Stores files of one user over FTP, the web interface, SFTP and SCP and tells how each store
ended: "ok", "quota" (refused with the protocol's quota reply), "busy" (an FTP STOR or an SCP
sink refused because another such upload writes the file) or "no" and what went wrong.

usage: quota_client.py FTP_PORT WEB_PORT SSH_PORT USER PASSWORD rounds SIZE ROUND...
       quota_client.py FTP_PORT WEB_PORT SSH_PORT USER PASSWORD steps STEP...
       quota_client.py FTP_PORT WEB_PORT SSH_PORT USER PASSWORD emptying PROTOCOL SESSIONS
                       ROUNDS SIZE QUOTA
       quota_client.py FTP_PORT WEB_PORT SSH_PORT USER PASSWORD mixed SESSIONS OPERATIONS QUOTA
       quota_client.py FTP_PORT WEB_PORT SSH_PORT USER PASSWORD moving NAME ROUNDS UPLOAD SIZE

rounds: one line per round with the end of each of its sessions, in order. ROUND: protocols
joined by "+" (they store at once) or ">" (one after another). The sessions of a round log in
at once first, then store SIZE bytes each, into their own file below "sub/".

steps: one line per step. STEP: SESSION:ACTION[:ARGUMENT...], SESSION a protocol and a name
("ftp.a"); every session named logs in before the first step.
  store:PATH:SIZE:SEED           stores SIZE bytes of pattern SEED
  rewrite:PATH:SIZE:SEED         writes them over the start of PATH, not truncating it (SFTP)
  begin:PATH:TOTAL:FIRST:SEED    begins storing TOTAL bytes and sends the FIRST of them
  finish                         sends the rest of the store begun and ends it
  wait:PATH:SIZE                 waits until PATH holds SIZE bytes (SFTP)
  waitupload:FOLDER:SIZE         waits until a web upload's temporary file in FOLDER (a folder
                                 of the server's disk) holds SIZE bytes ("disk"); "@upload" in a
                                 later step's arguments stands for that file's name
  remove:PATH                    removes PATH (SFTP, FTP)
  empty:PATH                     empties PATH (SFTP SETSTAT size 0)
  rename:PATH:NEW                renames PATH (SFTP, FTP)
  hold:PATH                      opens PATH for reading and reads a little; the handle stays
                                 open (SFTP; FTP: a RETR read no further; SCP: "scp -f" with a
                                 small window)
  release                        closes the handles held
  shows:FOLDER:NAME              "ok" when the folder's listing shows NAME (SFTP, FTP NLST, the
                                 web folder page)
  get:PATH                       downloads PATH (web)

emptying: SESSIONS sessions of PROTOCOL (ftp or sftp) and an SFTP session that watches. Each
round the watcher stores SIZE bytes at "t.bin", then the sessions at once empty it (the even ones:
FTP STOR without data, SFTP SETSTAT size 0) or write SIZE bytes over it (the odd ones); a change
that ends neither "ok" nor "busy" prints its end. Then the watcher stores what the QUOTA leaves
beside the files of the home ("rest.bin"), and one byte more ("over.bin"): a line for each.

mixed: SESSIONS SFTP sessions at once make OPERATIONS changes each to "m.bin": open it emptied or
to append, write and close it, remove it, or set its size; then an SFTP session stores what the
QUOTA leaves beside the files of the home ("rest.bin"), and one byte more ("over.bin").

moving: an SFTP session renames NAME (a file or a folder) to NAME + "-moved" and back, again and
again, while the web interface stores SIZE bytes at UPLOAD ROUNDS times (each store recounts the
used bytes) and an SFTP session tries to store 100 bytes at "probe-N.bin" after each: one line per
round with the probe's end, then "moves N" with the number of renames made, then the ends of that
session storing what a quota of 1 MiB leaves beside the files of the home ("rest.bin") and one
byte more ("over.bin").
"""
import base64
import contextlib
import errno
import ftplib
import http.client
import os
import random
import socket
import ssl
import stat
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import ssh_sessions  # noqa: E402  (found through the path above)


class QuotaRefused(Exception):
    """The protocol's answer to a store that would pass the quota."""


class Busy(Exception):
    """The protocol's answer to an upload into a file another upload writes."""


def pattern(size, seed):
    block = bytes((i * 31 + seed) % 256 for i in range(251))
    return (block * (size // 251 + 1))[:size]


def ftp_reply(call):
    """Runs an ftplib call whose reply 552 is the quota's and 451 that of a file being written."""
    try:
        return call()
    except ftplib.Error as error:
        if str(error).startswith("552"):
            raise QuotaRefused(str(error))
        if str(error).startswith("451"):
            raise Busy(str(error))
        raise


class Session:
    """A session of one protocol, closed at the end of a "with" block."""

    def __enter__(self):
        return self

    def __exit__(self, *error):
        self.close()


class Uploader(Session):
    """A session whose store begins an upload and finishes it."""

    def store(self, path, data):
        self.begin(path, len(data), data)
        self.finish(b"")


class FtpSession(Uploader):
    def __init__(self, ports, user, password):
        self.ftp = ftplib.FTP()
        self.ftp.connect("127.0.0.1", ports["ftp"], timeout=60)
        self.ftp.login(user, password)
        self.ftp.voidcmd("TYPE I")
        self.data = None

    def begin(self, path, total, first):
        self.data = ftp_reply(lambda: self.ftp.transfercmd("STOR " + path))
        self.send(first)

    def send(self, data):
        try:
            self.data.sendall(data)
        except OSError:
            pass  # the server stopped the upload: its reply tells why

    def finish(self, rest):
        self.send(rest)
        self.data.close()
        ftp_reply(self.ftp.voidresp)

    def empty(self, path):
        self.store(path, b"")

    def overwrite(self, path, data):
        self.store(path, data)

    def remove(self, path):
        self.ftp.delete(path)

    def rename(self, path, new):
        self.ftp.rename(path, new)

    def shows(self, folder, name):
        if name not in [entry.rsplit("/", 1)[-1] for entry in self.ftp.nlst(folder)]:
            raise RuntimeError(f"{name} not listed")

    def hold(self, path):
        """A download read no further: a small receive window keeps the server from sending the
        rest, so it holds the file open."""
        host, port = ftplib.parse227(self.ftp.sendcmd("PASV"))
        self.held = socket.socket()
        self.held.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.held.connect((host, port))
        self.ftp.sendcmd("RETR " + path)
        self.held.recv(1024)

    def release(self):
        while self.held.recv(65536):
            pass
        self.held.close()
        self.ftp.voidresp()

    def close(self):
        self.ftp.close()


class WebSession(Uploader):
    """Each store is a PUT of the file on a connection of its own."""

    def __init__(self, ports, user, password):
        self.port = ports["web"]
        self.auth = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
        self.context = ssl.create_default_context()
        self.context.check_hostname = False
        self.context.verify_mode = ssl.CERT_NONE
        self.connection = None

    def request(self, path, total):
        self.connection.putrequest("PUT", "/" + path)
        self.connection.putheader("Content-Length", str(total))
        return b"", b""

    def begin(self, path, total, first):
        self.connection = http.client.HTTPSConnection("127.0.0.1", self.port,
                                                      context=self.context, timeout=60)
        self.opening, self.closing = self.request(path, total)
        self.connection.putheader("Authorization", self.auth)
        self.connection.endheaders()
        self.send(self.opening + first)

    def send(self, data):
        try:
            self.connection.send(data)
        except OSError:
            pass  # the server stopped the upload: its reply tells why

    def finish(self, rest):
        try:
            self.send(rest + self.closing)
            status = self.connection.getresponse().status
        finally:
            self.connection.close()
        if status == 507:
            raise QuotaRefused("507")
        if status >= 400:
            raise RuntimeError(f"status {status}")

    def fetch(self, path):
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context,
                                                 timeout=60)
        try:
            connection.request("GET", "/" + path, headers={"Authorization": self.auth})
            response = connection.getresponse()
            body = response.read()
        finally:
            connection.close()
        if response.status != 200:
            raise RuntimeError(f"status {response.status}")
        return body

    def get(self, path):
        self.fetch(path)

    def shows(self, folder, name):
        if name.encode() not in self.fetch(folder.strip("/") + "/" if folder != "." else ""):
            raise RuntimeError(f"{name} not on the page")

    def close(self):
        pass


class FormSession(WebSession):
    """Each store is the upload form's POST of the file to its folder."""

    BOUNDARY = "quota-client-boundary"

    def request(self, path, total):
        folder, _, name = path.rpartition("/")
        opening = (f"--{self.BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; "
                   f"filename=\"{name}\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                   ).encode()
        closing = f"\r\n--{self.BOUNDARY}--\r\n".encode()
        self.connection.putrequest("POST", "/" + folder + ("/" if folder else ""))
        self.connection.putheader("Content-Type",
                                  f"multipart/form-data; boundary={self.BOUNDARY}")
        self.connection.putheader("Content-Length", str(len(opening) + total + len(closing)))
        return opening, closing


class SftpSession(Uploader):
    def __init__(self, ports, user, password):
        self.sftp = ssh_sessions.sftp(ports["sftp"], user, password, timeout=60)
        self.file = None
        self.held = []

    def begin(self, path, total, first, mode="wb"):
        try:
            self.file = self.sftp.open(path, mode)
        except IOError as error:
            # An OPEN for writing is refused with "Permission denied" when no room is left.
            if error.errno == errno.EACCES:
                raise QuotaRefused(str(error))
            raise
        self.send(first)

    def send(self, data):
        try:
            self.file.write(data)
            self.file.flush()
        except IOError as error:
            self.file = None
            if "Quota Exceeded" in str(error):
                raise QuotaRefused(str(error))
            raise

    def finish(self, rest):
        self.send(rest)
        ssh_sessions.close_file(self.file)

    def rewrite(self, path, data):
        self.begin(path, len(data), data, "r+b")
        self.finish(b"")

    def wait(self, path, size):
        deadline = time.monotonic() + 60
        while self.size(path) < size:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{path} stays below {size} bytes")
            time.sleep(0.05)

    def size(self, path):
        """The file's size, 0 while the upload has not made it yet."""
        try:
            return self.sftp.stat(path).st_size
        except FileNotFoundError:
            return 0

    def remove(self, path):
        self.sftp.remove(path)

    def rename(self, path, new):
        self.sftp.rename(path, new)

    def shows(self, folder, name):
        if name not in self.sftp.listdir(folder):
            raise RuntimeError(f"{name} not listed")

    def hold(self, path):
        handle = self.sftp.open(path, "rb")
        handle.read(1)
        self.held.append(handle)

    def release(self):
        while self.held:
            self.held.pop().close()

    def empty(self, path):
        self.sftp.truncate(path, 0)

    def overwrite(self, path, data):
        with self.sftp.open(path, "r+b") as file:
            file.write(data)

    def home_bytes(self, folder="."):
        """The bytes of the regular files below the folder."""
        total = 0
        for entry in self.sftp.listdir_attr(folder):
            path = folder + "/" + entry.filename
            if stat.S_ISDIR(entry.st_mode):
                total += self.home_bytes(path)
            elif stat.S_ISREG(entry.st_mode):
                total += entry.st_size
        return total

    def close(self):
        ssh_sessions.close(self.sftp)


def channel_line(channel):
    """The next line the channel brings, with its end; what came when the channel ends first."""
    line = b""
    while not line.endswith(b"\n"):
        more = channel.recv(1)
        if not more:
            break
        line += more
    return line


class ScpSession(Uploader):
    """Each store runs "scp -t" on a channel of the session's one connection."""

    def __init__(self, ports, user, password):
        self.client = ssh_sessions.client(ports["sftp"], user, password, timeout=60)
        self.channel = None
        self.held = []

    def acknowledged(self):
        answer = self.channel.recv(1)
        if answer == b"\0":
            return
        text = channel_line(self.channel).decode(errors="replace").strip()
        if "Disk quota exceeded" in text:
            raise QuotaRefused(text)
        if "Resource temporarily unavailable" in text:
            raise Busy(text)
        raise RuntimeError(f"scp: {answer!r} {text}")

    def begin(self, path, total, first):
        self.channel = self.client.get_transport().open_session()
        self.channel.exec_command("scp -t " + path)
        self.acknowledged()
        self.channel.sendall(f"C0644 {total} {path.rsplit('/', 1)[-1]}\n".encode())
        self.acknowledged()
        self.channel.sendall(first)

    def finish(self, rest):
        try:
            self.channel.sendall(rest + b"\0")
            self.acknowledged()
        finally:
            self.channel.close()

    def hold(self, path):
        """A download the client reads no further: the window keeps the server from sending more."""
        channel = self.client.get_transport().open_session(window_size=32768,
                                                           max_packet_size=16384)
        channel.exec_command("scp -f " + path)
        channel.sendall(b"\0")
        header = channel_line(channel)
        if not header.startswith(b"C"):
            raise RuntimeError(f"scp -f {path}: {header!r}")
        channel.sendall(b"\0")
        left = int(header.split()[1]) + 1  # the file and the byte that ends it
        left -= len(channel.recv(1024))
        self.held.append((channel, left))

    def release(self):
        """Reads the rest of each download held, so that its file is closed when this returns."""
        while self.held:
            channel, left = self.held.pop()
            while left > 0:
                more = channel.recv(min(left, 65536))
                if not more:
                    break
                left -= len(more)
            channel.sendall(b"\0")
            channel.recv_exit_status()
            channel.close()

    def close(self):
        ssh_sessions.close(self.client)


# The name of the web upload's temporary file that "waitupload" found last.
UPLOAD = []


class Disk(Session):
    """Looks at the server's folders themselves, for what no client is shown."""

    def __init__(self, ports, user, password):
        pass

    def waitupload(self, folder, size):
        """Waits until a web upload's temporary file in FOLDER holds SIZE bytes."""
        deadline = time.monotonic() + 60
        while True:
            found = [entry.name for entry in os.scandir(folder)
                     if entry.name.startswith(".kest-upload-") and entry.stat().st_size >= int(size)]
            if found:
                UPLOAD[:] = found[:1]
                return
            if time.monotonic() > deadline:
                raise RuntimeError(f"no web upload reaches {size} bytes")
            time.sleep(0.05)

    def close(self):
        pass


SESSIONS = {"ftp": FtpSession, "web": WebSession, "form": FormSession, "sftp": SftpSession,
            "scp": ScpSession, "disk": Disk}


def outcome(action):
    try:
        action()
        return "ok"
    except QuotaRefused:
        return "quota"
    except Busy as error:
        return "busy " + str(error).replace("\n", " ")[:200]
    except Exception as error:  # any other failure
        return "no " + str(error).replace("\n", " ")[:200]


def run_round(number, order, ports, user, password, data):
    at_once = "+" in order
    protocols = order.split("+" if at_once else ">")
    results = ["no login"] * len(protocols)
    logged_in = threading.Barrier(len(protocols))
    turns = [threading.Event() for _ in protocols] + [threading.Event()]
    turns[0].set()

    def session(index, protocol):
        opened = None
        try:
            opened = SESSIONS[protocol](ports, user, password)
        except Exception as error:  # a refused login is a failed session
            print(f"login {protocol}: {error}", file=sys.stderr, flush=True)
        logged_in.wait()
        if not at_once:
            turns[index].wait()
        if opened is not None:
            path = f"sub/{number}-{index}-{protocol}.bin"
            results[index] = outcome(lambda: opened.store(path, data))
            outcome(opened.close)
        turns[index + 1].set()

    threads = [threading.Thread(target=session, args=(i, p)) for i, p in enumerate(protocols)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(" ".join(result.split()[0] for result in results), flush=True)
    for result in results:
        if result.startswith("no"):
            print(result, file=sys.stderr, flush=True)


def run_steps(steps, ports, user, password, opened):
    sessions = {}
    for step in steps:
        name = step.split(":")[0]
        if name not in sessions:
            kind = SESSIONS[name.split(".")[0]]
            sessions[name] = opened.enter_context(kind(ports, user, password))
    pending = {}
    for step in steps:
        name, action, *arguments = step.split(":")
        arguments = [UPLOAD[0] if UPLOAD and value == "@upload" else value for value in arguments]
        session = sessions[name]
        if action in ("store", "rewrite"):
            path, size, seed = arguments[0], int(arguments[1]), int(arguments[2])
            write = session.store if action == "store" else session.rewrite
            result = outcome(lambda: write(path, pattern(size, seed)))
        elif action == "begin":
            path, total, first, seed = arguments[0], *map(int, arguments[1:])
            data = pattern(total, seed)
            pending[name] = data[first:]
            result = outcome(lambda: session.begin(path, total, data[:first]))
        elif action == "finish":
            result = outcome(lambda: session.finish(pending.pop(name)))
        elif action == "wait":
            result = outcome(lambda: session.wait(arguments[0], int(arguments[1])))
        else:
            result = outcome(lambda: getattr(session, action)(*arguments))
        print(result, flush=True)


def run_emptying(protocol, count, rounds, size, quota, ports, user, password, opened):
    watcher = opened.enter_context(SftpSession(ports, user, password))
    sessions = [opened.enter_context(SESSIONS[protocol](ports, user, password))
                for _ in range(count)]
    data = pattern(size, 1)
    for _ in range(rounds):
        watcher.store("t.bin", data)
        ready = threading.Barrier(count)

        def change(index):
            ready.wait()
            session = sessions[index]
            if index % 2 == 0:
                result = outcome(lambda: session.empty("t.bin"))
            else:
                result = outcome(lambda: session.overwrite("t.bin", data))
            if result.split()[0] not in ("ok", "busy"):
                print(result, flush=True)

        threads = [threading.Thread(target=change, args=(i,)) for i in range(count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    rest = quota - watcher.home_bytes()
    print(outcome(lambda: watcher.store("rest.bin", pattern(rest, 2))), flush=True)
    print(outcome(lambda: watcher.store("over.bin", b"x")), flush=True)


def run_mixed(count, operations, quota, ports, user, password, opened):
    watcher = opened.enter_context(SftpSession(ports, user, password))
    with contextlib.ExitStack() as working:
        sessions = [working.enter_context(SftpSession(ports, user, password))
                    for _ in range(count)]
        work_at_once(sessions, operations)
    # The files those sessions opened are closed now.
    rest = quota - watcher.home_bytes()
    print(outcome(lambda: watcher.store("rest.bin", pattern(rest, 2))), flush=True)
    print(outcome(lambda: watcher.store("over.bin", b"x")), flush=True)


def work_at_once(sessions, operations):
    """Each session makes its changes to "m.bin" in a thread of its own, all at once."""
    ready = threading.Barrier(len(sessions))

    def work(index):
        chance = random.Random(index)
        sftp = sessions[index].sftp
        ready.wait()
        for _ in range(operations):
            size = chance.randrange(65536)
            choice = chance.randrange(4)
            try:
                if choice < 2:
                    # Opened emptied or not, written, and closed after another session's turn.
                    with sftp.open("m.bin", "w" if choice == 0 else "a") as file:
                        file.write(pattern(size, index))
                        time.sleep(chance.random() / 100)
                        file.write(b"x")
                elif choice == 2:
                    sftp.remove("m.bin")
                else:
                    sftp.truncate("m.bin", size)
            except IOError:
                pass  # the name may be gone meanwhile

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(sessions))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def run_moving(name, rounds, upload, size, ports, user, password, opened):
    mover = opened.enter_context(SftpSession(ports, user, password))
    prober = opened.enter_context(SftpSession(ports, user, password))
    web = WebSession(ports, user, password)
    stop = threading.Event()
    moves = []

    def move():
        names = [name, name + "-moved"]
        while not stop.is_set():
            try:
                mover.sftp.rename(names[0], names[1])
                moves.append(names[1])
            except IOError:
                pass  # the name is not there, or both are
            names.reverse()

    moving = threading.Thread(target=move)
    moving.start()
    data = pattern(size, 1)
    try:
        for number in range(rounds):
            outcome(lambda: web.store(upload, data))
            print(outcome(lambda: prober.store(f"probe-{number}.bin", pattern(100, 3))), flush=True)
    finally:
        stop.set()
        moving.join()
    print(f"moves {len(moves)}", flush=True)
    rest = 1048576 - prober.home_bytes()
    print(outcome(lambda: prober.store("rest.bin", pattern(rest, 2))), flush=True)
    print(outcome(lambda: prober.store("over.bin", b"x")), flush=True)


def run(mode, arguments, ports, user, password, opened):
    """Runs the mode; the sessions it opens into `opened` are closed once it is done."""
    if mode == "steps":
        run_steps(arguments, ports, user, password, opened)
    elif mode == "emptying":
        protocol, numbers = arguments[0], [int(value) for value in arguments[1:5]]
        run_emptying(protocol, *numbers, ports, user, password, opened)
    elif mode == "mixed":
        run_mixed(*[int(value) for value in arguments[:3]], ports, user, password, opened)
    elif mode == "moving":
        run_moving(arguments[0], int(arguments[1]), arguments[2], int(arguments[3]), ports, user,
                   password, opened)
    else:
        data = pattern(int(arguments[0]), 0)
        for number, order in enumerate(arguments[1:]):
            run_round(number, order, ports, user, password, data)


def main():
    ports = {"ftp": int(sys.argv[1]), "web": int(sys.argv[2]), "sftp": int(sys.argv[3])}
    with contextlib.ExitStack() as opened:
        run(sys.argv[6], sys.argv[7:], ports, sys.argv[4], sys.argv[5], opened)


if __name__ == "__main__":
    main()
