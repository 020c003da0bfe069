"""Opens the paramiko connections of the test clients and ends them before the process ends.

A transport is a thread, and paramiko's close() does not wait for it: one still ending while the
interpreter exits can abort the process ("double free or corruption") after a passing run. So a
client ends each SFTPClient, SSHClient and Transport it opened with close() below, which joins
the connection's thread, or uses it within closing(); the openers below end what they opened when
they fail."""
import contextlib
import socket
import threading

# The thread notices its closed socket within a tenth of a second.
JOIN_SECONDS = 30


def _transport_of(session):
    """The Transport of an SFTPClient, an SSHClient (None before its connect) or a Transport."""
    if isinstance(session, threading.Thread):
        return session
    if hasattr(session, "get_channel"):
        return session.get_channel().get_transport()
    return session.get_transport()


def close(*sessions):
    """Closes each SFTPClient, SSHClient or Transport in turn with the connection under it, and
    waits for the connection's thread."""
    for session in sessions:
        transport = _transport_of(session)
        try:
            session.close()
        except (EOFError, OSError):
            pass  # the connection is gone already
        finally:
            if transport is not None:
                transport.close()
                if transport.is_alive() and transport is not threading.current_thread():
                    transport.join(JOIN_SECONDS)
                # The timer of a key exchange the connection never finished is a thread too.
                transport.packetizer.complete_handshake()


@contextlib.contextmanager
def closing(session):
    """The session within the block, closed by close() however the block ends."""
    try:
        yield session
    finally:
        close(session)


@contextlib.contextmanager
def _closed_on_failure(session):
    try:
        yield session
    except BaseException:
        close(session)
        raise


def transport(port, source="127.0.0.1", timeout=30):
    """A paramiko Transport to 127.0.0.1:port from the source address, past the key exchange."""
    import paramiko

    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                    source_address=(source, 0))
    with _closed_on_failure(paramiko.Transport(sock)) as session:
        session.start_client(timeout=timeout)
    return session


def login(port, user, password, source="127.0.0.1", timeout=30):
    """A transport() logged in with the password."""
    with _closed_on_failure(transport(port, source, timeout)) as session:
        session.auth_password(user, password)
    return session


def client(port, user, password, timeout=30):
    """A paramiko SSHClient logged in to 127.0.0.1:port with the password."""
    import paramiko

    with _closed_on_failure(paramiko.SSHClient()) as session:
        session.set_missing_host_key_policy(paramiko.AutoAddPolicy())
        session.connect("127.0.0.1", port=port, username=user, password=password,
                        allow_agent=False, look_for_keys=False, timeout=timeout)
    return session


def sftp(port, user, password, timeout=30):
    """An SFTPClient on a client() login; its close() ends the connection."""
    with _closed_on_failure(client(port, user, password, timeout)) as session:
        return session.open_sftp()


def close_file(sftp_file):
    """Closes an SFTP file as its close() does, but raises the server's refusal of the close, which
    close() drops: an upload whose file was removed meanwhile is refused there."""
    from paramiko.file import BufferedFile
    from paramiko.sftp import CMD_CLOSE

    if sftp_file._closed:
        return
    if sftp_file.pipelined:
        sftp_file.sftp._finish_responses(sftp_file)
    BufferedFile.close(sftp_file)
    sftp_file.sftp._request(CMD_CLOSE, sftp_file.handle)
