#!/usr/bin/env python3
"""Runs file operations over one protocol and prints "ok" or "no" for each, in order.

usage: rights_client.py PROTOCOL PORT USER PASSWORD OPERATION...
PROTOCOL: ftp, web, sftp (paramiko), openssh (OpenSSH sftp), scp or cp; OPERATION:
name:path[:path] (read, write, append (FTP's APPE, SFTP's open to append), post (the web's
upload form), delete, list, mkdir, rmdir, rename, settimes, setsize, copy, cd;
pwd:FOLDER, the working folder is FOLDER; holds:NAME, the working folder's listing names NAME;
await, prints "waiting" and goes on once a line comes on standard input).
A refused operation must not end the session.
"""
import base64
import http.client
import io
import shutil
import ssl
import subprocess
import sys
import tempfile
import os

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import ssh_sessions  # noqa: E402  (found through the path above)


def expect(what, got, wanted):
    if got != wanted:
        raise RuntimeError(f"{what}: {got!r}, not {wanted!r}")


def ftp_session(port, user, password):
    import ftplib
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=30)
    ftp.login(user, password)

    def holds(name):
        names = []
        ftp.retrlines("LIST", lambda line: names.append(line.split()[-1]))
        expect("LIST", name in names, True)

    calls = {
        "pwd": lambda folder: expect("PWD", ftp.pwd(), folder),
        "holds": holds,
        "read": lambda p: ftp.retrbinary("RETR " + p, lambda b: None),
        "write": lambda p: ftp.storbinary("STOR " + p, io.BytesIO(b"new")),
        "append": lambda p: ftp.storbinary("APPE " + p, io.BytesIO(b"new")),
        "delete": ftp.delete,
        "list": lambda p: ftp.retrlines("LIST " + p, lambda l: None),
        "mkdir": ftp.mkd,
        "rmdir": ftp.rmd,
        "rename": ftp.rename,
        "settimes": lambda p: ftp.voidcmd("MFMT 20200101000000 " + p),
        "cd": ftp.cwd,
    }
    return calls, ftp.quit


def web_session(port, user, password):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    auth = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()

    def request(method, path, body=None, headers=None):
        connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=30)
        connection.request(method, path, body=body, headers={"Authorization": auth, **(headers or {})})
        status = connection.getresponse().status
        connection.close()
        if status >= 400:
            raise RuntimeError(f"{method} {path}: {status}")

    def post(p):
        # The folder page's upload form, sent to the page's folder.
        folder, _, name = p.rpartition("/")
        boundary = "kest-form-boundary"
        body = (f'--{boundary}\r\nContent-Disposition: form-data; name="uploadfile"; '
                f'filename="{name}"\r\n\r\nnew\r\n--{boundary}--\r\n').encode()
        request("POST", folder + "/?T", body,
                {"Content-Type": f"multipart/form-data; boundary={boundary}"})

    calls = {
        "read": lambda p: request("GET", p),
        "write": lambda p: request("PUT", p, b"new"),
        "post": post,
        "delete": lambda p: request("DELETE", p),
        "list": lambda p: request("GET", p + "/"),
    }
    return calls, lambda: None


def sftp_session(port, user, password):
    import paramiko
    sftp = ssh_sessions.sftp(port, user, password)

    def write(p, mode="wb"):
        with sftp.open(p, mode) as f:
            f.write(b"new")

    def read(p):
        with sftp.open(p, "rb") as f:
            f.read()

    def copy(a, b):
        # The "copy-file" extension: source, target, fail if the target exists.
        sftp._request(paramiko.sftp.CMD_EXTENDED, "copy-file", a, b, 0)

    calls = {
        "pwd": lambda folder: expect("realpath .", sftp.normalize("."), folder),
        "holds": lambda name: expect("listdir", name in sftp.listdir("."), True),
        "read": read,
        "write": write,
        "append": lambda p: write(p, "ab"),
        "delete": sftp.remove,
        "list": sftp.listdir,
        "mkdir": sftp.mkdir,
        "rmdir": sftp.rmdir,
        "rename": sftp.rename,
        "settimes": lambda p: sftp.utime(p, (1577836800, 1577836800)),
        "setsize": lambda p: sftp.truncate(p, 1),
        "copy": copy,
        "cd": sftp.chdir,
    }
    return calls, lambda: ssh_sessions.close(sftp)


def openssh(program, password, *arguments, stdin=None):
    """Runs an OpenSSH client with a password login; its output, or an error when it fails."""
    argv = ["sshpass", "-p", password, program, "-F", "/dev/null",
            "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
            "-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no",
            *arguments]
    run = subprocess.run(argv, input=stdin, capture_output=True, timeout=60)
    if run.returncode != 0:
        raise RuntimeError(run.stderr.decode(errors="replace"))
    return run.stdout.decode(errors="replace")


def local_folder():
    """A temporary folder of the client's, and the file "up" in it that uploads send."""
    local = tempfile.mkdtemp()
    upload = os.path.join(local, "up")
    with open(upload, "wb") as f:
        f.write(b"new")
    return local, upload


def openssh_sftp_session(port, user, password):
    local, upload = local_folder()

    def batch(*commands):
        # One session per operation, each started as a user starts one: in the home.
        text = "".join(command + "\n" for command in commands).encode()
        # A batch turns password prompts off unless told otherwise.
        return openssh("sftp", password, "-o", "BatchMode=no", "-P", str(port), "-b", "-",
                       f"{user}@127.0.0.1", stdin=text)

    def pwd(folder):
        lines = [line for line in batch("pwd").splitlines() if line.startswith("Remote")]
        expect("pwd", lines, [f"Remote working directory: {folder}"])

    def holds(name):
        expect("ls", name in batch("ls -1").split(), True)

    calls = {
        "pwd": pwd,
        "holds": holds,
        "read": lambda p: batch(f"get {p} {os.path.join(local, 'down')}"),
        "write": lambda p: batch(f"put {upload} {p}"),
        "list": lambda p: batch(f"ls {p}"),
    }
    return calls, lambda: shutil.rmtree(local)


def scp_session(port, user, password):
    def scp(source, target):
        openssh("scp", password, "-O", "-P", str(port), source, target)

    local, upload = local_folder()
    remote = f"{user}@127.0.0.1:"
    calls = {
        "read": lambda p: scp(remote + p, os.path.join(local, "down")),
        "write": lambda p: scp(upload, remote + p),
    }
    return calls, lambda: shutil.rmtree(local)


def cp_session(port, user, password):
    def copy(a, b):
        # One connection per command, as a stock "ssh host cp a b" runs it.
        with ssh_sessions.closing(ssh_sessions.client(port, user, password)) as client:
            _, out, _ = client.exec_command(f"cp {a} {b}", timeout=30)
            answer = out.read().decode(errors="replace")
        if answer != "\r\n":
            raise RuntimeError(answer)

    return {"copy": copy}, lambda: None


def main():
    protocol, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    sessions = {"ftp": ftp_session, "web": web_session, "sftp": sftp_session,
                "openssh": openssh_sftp_session, "scp": scp_session, "cp": cp_session}
    calls, end = sessions[protocol](port, user, password)
    try:
        for operation in sys.argv[5:]:
            name, *paths = operation.split(":")
            if name == "await":
                print("waiting", flush=True)
                sys.stdin.readline()
                continue
            try:
                calls[name](*paths)
                print("ok", flush=True)
            except Exception as error:  # a refusal of any kind
                print("no", str(error).replace("\n", " ")[:200], flush=True)
    finally:
        end()


if __name__ == "__main__":
    main()
