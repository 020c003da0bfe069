#!/usr/bin/python3
"""Makes an RSA key pair of any size, also below the 1024 bits ssh-keygen insists on.

Usage: rsa_key.py BITS PATH
Writes the private key at PATH (PEM) and its public key line ("ssh-rsa BASE64") at PATH.pub.
"""
import base64
import os
import struct
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa


def mpint(value):
    data = value.to_bytes(value.bit_length() // 8 + 1, "big")
    return struct.pack(">I", len(data)) + data


def main():
    bits, path = int(sys.argv[1]), sys.argv[2]
    key = rsa.generate_private_key(public_exponent=65537, key_size=bits)
    pem = key.private_bytes(serialization.Encoding.PEM,
                            serialization.PrivateFormat.TraditionalOpenSSL,
                            serialization.NoEncryption())
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "wb") as out:
        out.write(pem)
    numbers = key.public_key().public_numbers()
    blob = struct.pack(">I", 7) + b"ssh-rsa" + mpint(numbers.e) + mpint(numbers.n)
    with open(path + ".pub", "w") as out:
        out.write("ssh-rsa %s rsa-%d\n" % (base64.b64encode(blob).decode(), bits))


main()
