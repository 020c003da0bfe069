"""Signs with paramiko keys of every SSH type, or checks our signatures with paramiko.

sign DATAHEX TMPDIR   prints "name publicblobhex signatureblobhex" per algorithm
verify                reads "name publicblobhex signatureblobhex datahex" lines from stdin and
                      prints "name ok" or "name bad" for each
"""
import os
import sys
import warnings

warnings.filterwarnings("ignore")

import paramiko  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ed25519  # noqa: E402


def ed25519_key(folder):
    private = ed25519.Ed25519PrivateKey.generate()
    path = os.path.join(folder, "paramiko_ed25519")
    with open(path, "wb") as f:
        f.write(private.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.OpenSSH,
                                      serialization.NoEncryption()))
    return paramiko.Ed25519Key(filename=path)


def sign(data, folder):
    rsa = paramiko.RSAKey.generate(1024)
    keys = [
        ("ssh-rsa", rsa, None),
        ("rsa-sha2-256", rsa, "rsa-sha2-256"),
        ("rsa-sha2-512", rsa, "rsa-sha2-512"),
        ("ssh-dss", paramiko.DSSKey.generate(1024), None),
        ("ecdsa-sha2-nistp256", paramiko.ECDSAKey.generate(bits=256), None),
        ("ecdsa-sha2-nistp384", paramiko.ECDSAKey.generate(bits=384), None),
        ("ecdsa-sha2-nistp521", paramiko.ECDSAKey.generate(bits=521), None),
        ("ssh-ed25519", ed25519_key(folder), None),
    ]
    for name, key, algorithm in keys:
        if algorithm:
            sig = key.sign_ssh_data(data, algorithm=algorithm)
        else:
            sig = key.sign_ssh_data(data)
        print(name, key.asbytes().hex(), sig.asbytes().hex())


def key_from_blob(name, blob):
    if name in ("ssh-rsa", "rsa-sha2-256", "rsa-sha2-512"):
        return paramiko.RSAKey(data=blob)
    if name == "ssh-dss":
        return paramiko.DSSKey(data=blob)
    if name.startswith("ecdsa-"):
        return paramiko.ECDSAKey(data=blob)
    return paramiko.Ed25519Key(data=blob)


def verify():
    for line in sys.stdin:
        name, blob, sig, data = line.split()
        key = key_from_blob(name, bytes.fromhex(blob))
        good = key.verify_ssh_sig(bytes.fromhex(data), paramiko.Message(bytes.fromhex(sig)))
        print(name, "ok" if good else "bad")


if __name__ == "__main__":
    if sys.argv[1] == "sign":
        sign(bytes.fromhex(sys.argv[2]), sys.argv[3])
    else:
        verify()
