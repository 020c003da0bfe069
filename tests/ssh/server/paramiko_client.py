#!/usr/bin/python3
"""Paramiko as a client of the SSH test server.

Usage: paramiko_client.py PORT OPTIONS_JSON
Options: cipher, mac, kex, hostkey (one name each), gex [min, n, max], old_gex (bool),
rekeys (client re-keys in a row), ignore_packets (IGNORE messages sent to make the server
re-key). Prints one JSON line with what was negotiated and what happened; exit 0 when the
client reached user authentication (and finished the re-keys).
"""
import json
import os
import socket
import sys
import time
import warnings
from hashlib import sha384

warnings.simplefilter("ignore")  # Blowfish and CAST5 are deprecated in cryptography

import paramiko
from cryptography.hazmat.primitives.ciphers import algorithms, modes
from paramiko.kex_gex import KexGex, KexGexSHA256
from paramiko.transport import Transport

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import ssh_sessions  # noqa: E402  (found through the path above)


def cbc(algorithm, key_size, block_size):
    return {"class": algorithm, "mode": modes.CBC, "block-size": block_size, "key-size": key_size}


# Names paramiko does not know: the same ciphers under their other names, and the MAC.
EXTRA_CIPHERS = {
    "blowfish-cbc": cbc(algorithms.Blowfish, 16, 8),
    "cast128-cbc": cbc(algorithms.CAST5, 16, 8),
    "rijndael128-cbc": cbc(algorithms.AES, 16, 16),
    "rijndael192-cbc": cbc(algorithms.AES, 24, 16),
    "rijndael256-cbc": cbc(algorithms.AES, 32, 16),
    "rijndael-cbc@lysator.liu.se": cbc(algorithms.AES, 32, 16),
}
EXTRA_MACS = {"hmac-sha2-384": {"class": sha384, "size": 48}}


class TestTransport(Transport):
    _cipher_info = dict(Transport._cipher_info, **EXTRA_CIPHERS)
    _mac_info = dict(Transport._mac_info, **EXTRA_MACS)

    def __init__(self, sock):
        super().__init__(sock)
        self.kexinits_received = 0

    def _parse_kex_init(self, m):
        self.kexinits_received += 1
        super()._parse_kex_init(m)
        self.agreed_kex = self.kex_engine.name


def gex_class(base, sizes, old):
    minimum, preferred, maximum = sizes

    class Gex(base):
        min_bits = minimum
        preferred_bits = preferred
        max_bits = maximum
        test_old_style = old

        def _parse_kexdh_gex_group(self, m):
            super()._parse_kexdh_gex_group(m)
            self.transport.gex_bits = self.p.bit_length()

    return Gex


def main():
    port = int(sys.argv[1])
    options = json.loads(sys.argv[2]) if len(sys.argv) > 2 else {}
    sock = socket.create_connection(("127.0.0.1", port), timeout=60)
    t = TestTransport(sock)
    if "cipher" in options:
        t._preferred_ciphers = (options["cipher"],)
    if "mac" in options:
        t._preferred_macs = (options["mac"],)
    if "hostkey" in options:
        t._preferred_keys = (options["hostkey"],)
    if "kex" in options:
        t._preferred_kex = (options["kex"],)
        if "gex" in options:
            base = KexGexSHA256 if options["kex"].endswith("sha256") else KexGex
            t._kex_info = dict(t._kex_info)
            t._kex_info[options["kex"]] = gex_class(base, options["gex"], options.get("old_gex", False))
    result = {}
    try:
        t.start_client(timeout=60)
        result.update(kex=t.agreed_kex, cipher=t.local_cipher, mac=t.local_mac, remote_cipher=t.remote_cipher,
                      remote_mac=t.remote_mac, hostkey=t.host_key_type, gex_bits=getattr(t, "gex_bits", 0))
        for _ in range(options.get("rekeys", 0)):
            t.renegotiate_keys()
            result["rekeys"] = result.get("rekeys", 0) + 1
        for _ in range(options.get("ignore_packets", 0)):
            t.send_ignore(16)
        deadline = time.time() + 20
        while options.get("ignore_packets") and t.kexinits_received < 2 and time.time() < deadline:
            time.sleep(0.05)
        result["kexinits_received"] = t.kexinits_received
        try:
            t.auth_password("tester", "wrong")
            result["auth"] = "accepted"
        except paramiko.AuthenticationException:
            result["auth"] = "failed"
    except Exception as e:  # the test reads the reason from the output
        result["error"] = "%s: %s" % (type(e).__name__, e)
    finally:
        ssh_sessions.close(t)
    print(json.dumps(result))
    return 0 if result.get("auth") == "failed" else 1


if __name__ == "__main__":
    sys.exit(main())
