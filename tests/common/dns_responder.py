"""A tiny DNS responder on loopback UDP for resolver tests.

Usage: dns_responder.py NAME=KIND ...   where KIND is "ptr" (one PTR record), "nodata"
(success without records) or "servfail". Every other name is answered with NXDOMAIN.
Prints the bound port, then one line "query NAME TYPE" for each query it receives.
"""
import socket
import struct
import sys


def read_name(packet, offset):
    labels = []
    while True:
        length = packet[offset]
        offset += 1
        if length == 0:
            return ".".join(labels), offset
        labels.append(packet[offset:offset + length].decode("ascii", "replace"))
        offset += length


def encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode("ascii")
    return out + b"\0"


def answer(packet, names):
    ident, flags = struct.unpack("!HH", packet[:4])
    name, end = read_name(packet, 12)
    qtype, qclass = struct.unpack("!HH", packet[end:end + 4])
    question = packet[12:end + 4]
    print("query %s %d" % (name, qtype), flush=True)
    kind = names.get(name.lower())
    rcode, records = 3, b""
    if kind == "ptr" and qtype == 12:
        rcode = 0
        target = encode_name("host.example")
        records = b"\xc0\x0c" + struct.pack("!HHIH", 12, 1, 60, len(target)) + target
    elif kind in ("ptr", "nodata"):
        rcode = 0
    elif kind == "servfail":
        rcode = 2
    reply_flags = 0x8000 | (flags & 0x0100) | 0x0080 | 0x0400 | rcode
    header = struct.pack("!HHHHHH", ident, reply_flags, 1, 1 if records else 0, 0, 0)
    return header + question + records


def main():
    names = {}
    for arg in sys.argv[1:]:
        name, kind = arg.split("=", 1)
        names[name.lower().rstrip(".")] = kind
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    print(sock.getsockname()[1], flush=True)
    while True:
        packet, peer = sock.recvfrom(4096)
        try:
            sock.sendto(answer(packet, names), peer)
        except (IndexError, struct.error):
            pass


if __name__ == "__main__":
    main()
