#!/usr/bin/env python3
"""Stores files over FTP, the web interface and SFTP, one session per protocol named, and prints
one line per round with "ok" or "no" for each of its sessions, in order.

usage: quota_client.py FTP_PORT WEB_PORT SSH_PORT USER PASSWORD SIZE ROUND...
ROUND: protocols joined by "+" (ftp, web, sftp). The sessions of a round log in first, then all
store SIZE bytes at once, each into its own file below "sub/".
"""
import base64
import http.client
import io
import ssl
import sys
import threading


def ftp_session(port, user, password):
    import ftplib
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=60)
    ftp.login(user, password)

    def store(path, data):
        ftp.storbinary("STOR " + path, io.BytesIO(data))

    return store, ftp.close


def web_session(port, user, password):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=60)
    connection.connect()
    auth = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()

    def store(path, data):
        connection.request("PUT", "/" + path, body=data, headers={"Authorization": auth})
        status = connection.getresponse().status
        if status >= 300:
            raise RuntimeError(f"PUT {path}: {status}")

    return store, connection.close


def sftp_session(port, user, password):
    import paramiko
    client = paramiko.SSHClient()
    client.set_missing_host_key_policy(paramiko.AutoAddPolicy())
    client.connect("127.0.0.1", port=port, username=user, password=password,
                   allow_agent=False, look_for_keys=False, timeout=60)
    sftp = client.open_sftp()

    def store(path, data):
        with sftp.open(path, "wb") as f:
            f.write(data)

    return store, client.close


def run_round(number, protocols, ports, user, password, data):
    makers = {"ftp": ftp_session, "web": web_session, "sftp": sftp_session}
    results = ["no"] * len(protocols)
    start = threading.Barrier(len(protocols))

    def session(index, protocol):
        store, end = None, None
        try:
            store, end = makers[protocol](ports[protocol], user, password)
        except Exception as error:  # a refused login is a failed session
            print(f"login {protocol}: {error}", file=sys.stderr, flush=True)
        start.wait()
        if store is None:
            return
        try:
            store(f"sub/{number}-{index}-{protocol}.bin", data)
            results[index] = "ok"
        except Exception as error:  # a refusal of any kind
            print(f"store {protocol}: {error}", file=sys.stderr, flush=True)
        try:
            end()
        except Exception:
            pass

    threads = [threading.Thread(target=session, args=(i, p)) for i, p in enumerate(protocols)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(" ".join(results), flush=True)


def main():
    ports = {"ftp": int(sys.argv[1]), "web": int(sys.argv[2]), "sftp": int(sys.argv[3])}
    user, password, size = sys.argv[4], sys.argv[5], int(sys.argv[6])
    data = bytes(i % 251 for i in range(size))
    for number, spec in enumerate(sys.argv[7:]):
        run_round(number, spec.split("+"), ports, user, password, data)


if __name__ == "__main__":
    main()
