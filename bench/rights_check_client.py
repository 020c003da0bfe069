#!/usr/bin/env python3
"""Opens, reads and closes "f.bin" COUNT times over one SFTP session (paramiko) and prints the
milliseconds each took on average.

usage: rights_check_client.py PORT USER PASSWORD COUNT
"""
import sys
import time

import paramiko


def main():
    port, user, password, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
    transport = paramiko.Transport(("127.0.0.1", port))
    try:
        transport.connect(username=user, password=password)
        sftp = paramiko.SFTPClient.from_transport(transport)
        try:
            start = time.perf_counter()
            for _ in range(count):
                with sftp.open("f.bin", "rb") as f:
                    f.read(64)
            elapsed = time.perf_counter() - start
        finally:
            sftp.close()
    finally:
        transport.close()
        transport.join(10)
    print(f"{elapsed * 1000 / count:.4f}")


if __name__ == "__main__":
    main()
