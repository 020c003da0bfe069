"""TCP ports for servers a test starts, which bind them later: below the kernel's ephemeral range
and each held for this process by a lock file, as tests/support/TestPorts.cpp hands them out.

As a program: test_ports.py bindable PORT exits 0 when nothing listens on PORT (test-ports.sh)."""
import fcntl
import os
import random
import socket
import sys

LOCK_FOLDER = "/tmp/kest-test-ports"
SPAN = 10000
TRIES = 500
_held = []


def _ephemeral_start():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            low = int(ports.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768
    return low if low > SPAN + 1024 else 32768


def _bindable(port):
    for family, address in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
        try:
            with socket.socket(family, socket.SOCK_STREAM) as sock:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                if family == socket.AF_INET6:
                    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                sock.bind((address, port))
        except OSError:
            if family == socket.AF_INET6 and not socket.has_ipv6:
                continue
            return False
    return True


def reserved_port():
    """A port nothing listens on, held until this process ends."""
    os.makedirs(LOCK_FOLDER, mode=0o1777, exist_ok=True)
    top = _ephemeral_start() - 1
    first = random.randrange(SPAN)
    for attempt in range(TRIES):
        port = top - (first + attempt) % SPAN
        try:
            fd = os.open(os.path.join(LOCK_FOLDER, str(port)), os.O_RDONLY | os.O_CREAT, 0o666)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        if _bindable(port):
            _held.append(fd)
            return port
        os.close(fd)
    raise RuntimeError("no free test port")


if __name__ == "__main__":
    sys.exit(0 if sys.argv[1:2] == ["bindable"] and _bindable(int(sys.argv[2])) else 1)
