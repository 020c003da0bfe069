"""Reads our SSH frames with paramiko's Packetizer and frames the same payloads for us.

Each input line is one case:
  cipher mac zlib cipher_key iv mac_key our_frames payload,payload,...
(hex fields; the keys already cut to the lengths the algorithms take). For each case one line
is written: "ok <paramiko_frames>" when paramiko read every payload of our frames, else
"fail <reason>".
"""
import hashlib
import socket
import sys
import threading
import warnings

warnings.simplefilter("ignore")

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402
from paramiko.compress import ZlibCompressor, ZlibDecompressor  # noqa: E402
from paramiko.packet import Packetizer  # noqa: E402

DIGESTS = {"sha1": hashlib.sha1, "sha2-256": hashlib.sha256, "sha2-384": hashlib.sha384,
           "sha2-512": hashlib.sha512, "md5": hashlib.md5}


def cipher_engine(name, key, iv, encrypt):
    if name.startswith(("aes", "rijndael")):
        algorithm, block = algorithms.AES(key), 16
    elif name == "3des-cbc":
        algorithm, block = algorithms.TripleDES(key), 8
    elif name == "blowfish-cbc":
        algorithm, block = algorithms.Blowfish(key), 8
    elif name == "cast128-cbc":
        algorithm, block = algorithms.CAST5(key), 8
    else:
        raise ValueError(name)
    ctr = name.endswith("-ctr")
    mode = modes.CTR(iv[:block]) if ctr else modes.CBC(iv[:block])
    c = Cipher(algorithm, mode)
    return (c.encryptor() if encrypt else c.decryptor()), block, ctr


def mac_engine(name):
    base = name[len("hmac-"):].replace("-etm@openssh.com", "")
    digest = DIGESTS[base]
    return digest, digest().digest_size, name.endswith("-etm@openssh.com")


def run_case(fields):
    name, mac, zlib, key, iv, mac_key, frames, payloads = fields
    key, iv, mac_key, frames = (bytes.fromhex(x) for x in (key, iv, mac_key, frames))
    payloads = [bytes.fromhex(p) for p in payloads.split(",")]
    digest, mac_size, etm = mac_engine(mac)

    ours, theirs = socket.socketpair()
    reader = Packetizer(theirs)
    engine, block, _ = cipher_engine(name, key, iv, False)
    reader.set_inbound_cipher(engine, block, digest, mac_size, mac_key, etm=etm)
    if zlib == "1":
        reader.set_inbound_compressor(ZlibDecompressor())
    writer_thread = threading.Thread(target=ours.sendall, args=(frames,))
    writer_thread.start()
    for expected in payloads:
        cmd, msg = reader.read_message()
        if bytes([cmd]) + msg.asbytes() != expected:
            return "fail payload differs"
    writer_thread.join()
    ours.close()
    theirs.close()

    ours, theirs = socket.socketpair()
    writer = Packetizer(theirs)
    engine, block, ctr = cipher_engine(name, key, iv, True)
    writer.set_outbound_cipher(engine, block, digest, mac_size, mac_key, sdctr=ctr, etm=etm)
    if zlib == "1":
        writer.set_outbound_compressor(ZlibCompressor())
    collected = []
    collector = threading.Thread(target=lambda: collected.append(read_all(ours)))
    collector.start()
    for payload in payloads:
        writer.send_message(payload)
    theirs.shutdown(socket.SHUT_WR)
    collector.join()
    ours.close()
    theirs.close()
    return "ok " + collected[0].hex()


def read_all(sock):
    data = bytearray()
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return bytes(data)
        data += chunk


def main():
    for line in sys.stdin:
        fields = line.split()
        if not fields:
            continue
        try:
            print(run_case(fields), flush=True)
        except Exception as e:  # reported to the test as a failed case
            print("fail " + type(e).__name__ + " " + str(e).replace("\n", " "), flush=True)


if __name__ == "__main__":
    main()
