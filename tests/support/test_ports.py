"""TCP ports for servers a test starts, which bind them later: below the kernel's ephemeral range
and each held for this process by a lock file in the user's own folder, as tests/support/
TestPorts.cpp hands them out.

As a program: test_ports.py bindable PORT exits 0 when nothing listens on PORT (test-ports.sh)."""
import fcntl
import os
import random
import socket
import sys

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


def lock_folder():
    """This user's folder of port locks (a lock file another user made may not be opened)."""
    return "/tmp/kest-test-ports-%d" % os.geteuid()


def _open_lock_folder(folder):
    """The lock folder, made when missing; one that is a symbolic link or another user's is
    refused."""
    try:
        os.mkdir(folder, 0o700)
    except FileExistsError:
        pass
    try:
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
    except OSError as error:
        raise RuntimeError("no test port: %s is no folder (or a symbolic link): %s"
                           % (folder, error.strerror)) from error
    if os.fstat(fd).st_uid != os.geteuid():
        os.close(fd)
        raise RuntimeError("no test port: %s belongs to another user" % folder)
    return fd


def _lock(folder_fd, port):
    """The port's lock file, locked; None when it cannot be opened or another process holds it."""
    try:
        fd = os.open(str(port), os.O_RDONLY | os.O_CREAT | os.O_NOFOLLOW, 0o600, dir_fd=folder_fd)
    except OSError:
        return None
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return None
    return fd


def reserved_port():
    """A port nothing listens on, held until this process ends."""
    folder = lock_folder()
    folder_fd = _open_lock_folder(folder)
    top = _ephemeral_start() - 1
    first = random.randrange(SPAN)
    try:
        for attempt in range(TRIES):
            port = top - (first + attempt) % SPAN
            fd = _lock(folder_fd, port)
            if fd is None:
                continue
            if _bindable(port):
                _held.append(fd)
                return port
            os.close(fd)
    finally:
        os.close(folder_fd)
    raise RuntimeError("no test port: none free of %d tried below %d (locks in %s)"
                       % (TRIES, top + 1, folder))


if __name__ == "__main__":
    sys.exit(0 if sys.argv[1:2] == ["bindable"] and _bindable(int(sys.argv[2])) else 1)
