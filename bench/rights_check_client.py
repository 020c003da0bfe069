#!/usr/bin/env python3
"""The clients of kest_rights_check_bench, each for one user of the bench's domain.

usage: rights_check_client.py MODE PORT USER PASSWORD ARGUMENT
  sftp COUNT: opens, reads and closes "f.bin" COUNT times over one SFTP session (paramiko) and
    prints the milliseconds each took on average;
  web COUNT: GETs "/f.bin" COUNT times over HTTPS, each on a connection of its own with the
    password, as a browser's requests log in to the web interface, and prints the milliseconds
    each took on average;
  logins COUNT: COUNT times logs in over SSH (paramiko), stats "f.bin" over SFTP and closes the
    session, and prints the milliseconds each took on average;
  rename STOPFILE, create STOPFILE, rename-folder STOPFILE: over one SFTP session, prints "ready",
    then renames "c.bin" to "c2.bin" and back (rename), makes and removes "c.bin" (create) or
    renames the folder "c.d" to "c2.d" and back (rename-folder) as fast as it can until STOPFILE
    exists, and prints how many it did a second.
"""
import base64
import http.client
import os
import ssl
import sys
import time

import paramiko


def sftp_session(port, user, password):
    transport = paramiko.Transport(("127.0.0.1", port))
    try:
        transport.connect(username=user, password=password)
        return transport, paramiko.SFTPClient.from_transport(transport)
    except Exception:
        transport.close()
        transport.join(10)
        raise


def close(transport, sftp):
    sftp.close()
    transport.close()
    transport.join(10)


def read_files(sftp, count):
    start = time.perf_counter()
    for _ in range(count):
        with sftp.open("f.bin", "rb") as f:
            f.read(64)
    return (time.perf_counter() - start) * 1000 / count


def rename(sftp):
    sftp.rename("c.bin", "c2.bin")
    sftp.rename("c2.bin", "c.bin")


def create(sftp):
    sftp.open("c.bin", "wb").close()
    sftp.remove("c.bin")


def rename_folder(sftp):
    sftp.rename("c.d", "c2.d")
    sftp.rename("c2.d", "c.d")


# What each churning step needs made before it and removed after it.
SETUPS = {
    rename: (lambda sftp: sftp.open("c.bin", "wb").close(), lambda sftp: sftp.remove("c.bin")),
    rename_folder: (lambda sftp: sftp.mkdir("c.d"), lambda sftp: sftp.rmdir("c.d")),
}


def churn(sftp, step, stop_file):
    make, remove = SETUPS.get(step, (None, None))
    if make:
        make(sftp)
    print("ready", flush=True)
    done = 0
    start = time.perf_counter()
    while not os.path.exists(stop_file):
        step(sftp)
        done += 1
    if remove:
        remove(sftp)
    return done / (time.perf_counter() - start)


def web_gets(port, user, password, count):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    auth = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
    start = time.perf_counter()
    for _ in range(count):
        connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=30)
        try:
            connection.request("GET", "/f.bin", headers={"Authorization": auth})
            response = connection.getresponse()
            response.read()
        finally:
            connection.close()
        if response.status != 200:
            raise RuntimeError(f"GET /f.bin: {response.status}")
    return (time.perf_counter() - start) * 1000 / count


def sftp_logins(port, user, password, count):
    start = time.perf_counter()
    for _ in range(count):
        transport, sftp = sftp_session(port, user, password)
        try:
            sftp.stat("f.bin")
        finally:
            close(transport, sftp)
    return (time.perf_counter() - start) * 1000 / count


def main():
    mode, port, user, password, argument = sys.argv[1], int(sys.argv[2]), *sys.argv[3:6]
    if mode in ("web", "logins"):
        timed = web_gets if mode == "web" else sftp_logins
        print(f"{timed(port, user, password, int(argument)):.4f}")
        return
    transport, sftp = sftp_session(port, user, password)
    try:
        if mode == "sftp":
            print(f"{read_files(sftp, int(argument)):.4f}")
        else:
            steps = {"rename": rename, "create": create, "rename-folder": rename_folder}
            print(f"{churn(sftp, steps[mode], argument):.0f}")
    finally:
        close(transport, sftp)


if __name__ == "__main__":
    main()
