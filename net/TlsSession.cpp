/*
 * Runs a TLS connection over a blocking socket through a custom OpenSSL BIO, so that socket
 * results can be turned into precise outcomes. Create ties the SSL, the BIO and one SocketState
 * together; OpenSSL then calls BioRead and BioWrite, which note errors, the end of the stream and
 * record positions in that state. After a failed call, Failure combines those notes with
 * SSL_get_error. Handshake has to succeed first, since it sets the flags that decide how a later
 * end of stream or handshake record is judged. Failures that end the session set fatal_, which
 * stops later reads and writes.
 */
#include "net/TlsSession.h"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace net {

// What the socket BIO knows about the byte stream: failures, the end of the stream and where
// the TLS records begin, so that a close between records can be told from a cut record and a
// renegotiation can be stopped before its first message is processed.
struct TlsSession::SocketState {
  int fd = -1;
  bool refuseRenegotiation = false;
  bool handshakeDone = false;
  bool tls13 = false;
  // Unlike the two failure flags, this is not reset by ClearFailures: an ended stream stays ended.
  bool eof = false;
  bool recvFailed = false;
  bool sendFailed = false;
  bool renegotiation = false;
  int lastErrno = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  uint8_t header[5] = {};
  size_t headerBytes = 0;
  size_t bodyLeft = 0;
  // While a Write runs, its records gather here and leave in one send.
  bool gathering = false;
  std::vector<uint8_t> gathered;

  void ClearFailures() { recvFailed = sendFailed = false; }
  bool AtRecordBoundary() const { return headerBytes == 0 && bodyLeft == 0; }

  // Follows the record layout without storing bodies: five header bytes are collected, then the
  // body is skipped by count. Both counters survive between calls, so a header or body may arrive
  // in pieces. The header 23, 3, 3, 1, 44 announces a body of 1 * 256 + 44 = 300 bytes.
  void Track(const uint8_t* data, size_t length) {
    constexpr uint8_t kHandshakeRecord = 22;
    while (length > 0) {
      if (bodyLeft > 0) {
        const size_t step = std::min(bodyLeft, length);
        bodyLeft -= step;
        data += step;
        length -= step;
        continue;
      }
      header[headerBytes++] = *data++;
      --length;
      if (headerBytes < sizeof header) continue;
      headerBytes = 0;
      bodyLeft = static_cast<size_t>(header[3]) << 8 | header[4];
      // TLS 1.3 sends later handshake messages inside application-data records.
      if (handshakeDone && !tls13 && header[0] == kHandshakeRecord) renegotiation = true;
    }
  }
};

namespace {

using SocketState = TlsSession::SocketState;

// Records a Write gathers before they go out.
constexpr size_t kMaxGathered = 256 * 1024;

SocketState* StateOf(BIO* bio) {
  return static_cast<SocketState*>(BIO_get_data(bio));
}

// False when the deadline has passed or passes before the socket turns readable.
bool ReadableBeforeDeadline(const SocketState& state) {
  if (!state.deadline) return true;
  for (;;) {
    // Rounding up keeps a remainder such as 0.4 ms from becoming a zero wait. The time left is
    // worked out again on each pass, so an interrupted poll does not extend the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *state.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{state.fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // the receive reports the socket's failure
  }
}

// The socket's receive time-out or the deadline: the session stays usable and a later read goes
// on where this one stopped.
int TimedOut(BIO* bio, SocketState* state) {
  state->recvFailed = true;
  state->lastErrno = ETIMEDOUT;
  // The retry flag makes SSL_get_error answer SSL_ERROR_WANT_READ, which Failure, seeing
  // recvFailed as well, reports without setting fatal_.
  BIO_set_retry_read(bio);
  return -1;
}

int BioRead(BIO* bio, char* buffer, int size) {
  SocketState* state = StateOf(bio);
  BIO_clear_retry_flags(bio);
  // Track raises the flag from the record header alone; refusing the next receive keeps the
  // handshake body away from OpenSSL. No retry flag is set, so Failure treats this as final.
  if (state->refuseRenegotiation && state->renegotiation) return -1;
  for (;;) {
    if (!ReadableBeforeDeadline(*state)) return TimedOut(bio, state);
    const ssize_t got = ::recv(state->fd, buffer, static_cast<size_t>(size), 0);
    if (got > 0) {
      state->Track(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(got));
      return static_cast<int>(got);
    }
    if (got == 0) {
      state->eof = true;
      return 0;
    }
    if (errno == EINTR) continue;
    // A time-out set on a blocking socket shows up as EAGAIN.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return TimedOut(bio, state);
    state->recvFailed = true;
    state->lastErrno = errno;
    return -1;
  }
}

// False (sendFailed set) when the socket send fails.
bool SendAll(SocketState& state, const uint8_t* data, size_t size) {
  size_t sent = 0;
  // A short send goes on from where it stopped. Size 0 succeeds without touching the socket, which
  // Write relies on when nothing is left to send.
  while (sent < size) {
    const ssize_t n = ::send(state.fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    state.lastErrno = errno;
    state.sendFailed = true;
    return false;
  }
  return true;
}

// While gathering, a record counts as written once it is copied, so a socket error may surface
// only in a later call or in Write's final send. Reaching 262144 bytes sends early to bound the
// memory used.
int BioWrite(BIO* bio, const char* data, int size) {
  SocketState* state = StateOf(bio);
  BIO_clear_retry_flags(bio);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  if (!state->gathering) return SendAll(*state, bytes, static_cast<size_t>(size)) ? size : -1;
  state->gathered.insert(state->gathered.end(), bytes, bytes + size);
  if (state->gathered.size() < kMaxGathered) return size;
  const bool sent = SendAll(*state, state->gathered.data(), state->gathered.size());
  // Cleared after a failed send too, so that Write does not send the same bytes again.
  state->gathered.clear();
  return sent ? size : -1;
}

long BioCtrl(BIO* bio, int cmd, long, void*) {
  switch (cmd) {
    // A flush has nothing to do: handshake and shutdown data go straight out, and Write itself
    // sends what it gathered. OpenSSL needs the success result to go on.
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return StateOf(bio)->eof ? 1 : 0;
    default:
      return 0;
  }
}

// OpenSSL refuses to read or write a BIO that is not marked initialised. The state pointer is
// attached later, by Create.
int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

uint32_t ProtocolBit(int version, bool server) {
  uint32_t serverBit = 0;
  switch (version) {
    case TLS1_VERSION:
      serverBit = SP_PROT_TLS1_SERVER;
      break;
    case TLS1_1_VERSION:
      serverBit = SP_PROT_TLS1_1_SERVER;
      break;
    case TLS1_2_VERSION:
      serverBit = SP_PROT_TLS1_2_SERVER;
      break;
    case TLS1_3_VERSION:
      serverBit = SP_PROT_TLS1_3_SERVER;
      break;
    default:
      return 0;
  }
  // The client bit lies directly above the server bit of the same version.
  return server ? serverBit : serverBit << 1;
}

// The block mode is dropped: AES-128 in GCM, CBC or CCM gives the same id. A cipher outside the
// list, such as ChaCha20, gives 0.
uint32_t CipherAlgorithm(int nid) {
  switch (nid) {
    case NID_aes_128_gcm:
    case NID_aes_128_cbc:
    case NID_aes_128_ccm:
      return CALG_AES_128;
    case NID_aes_192_cbc:
    case NID_aes_192_gcm:
      return CALG_AES_192;
    case NID_aes_256_gcm:
    case NID_aes_256_cbc:
    case NID_aes_256_ccm:
      return CALG_AES_256;
    case NID_des_ede3_cbc:
      return CALG_3DES;
    case NID_des_cbc:
      return CALG_DES;
    case NID_rc4:
      return CALG_RC4;
    case NID_rc2_cbc:
      return CALG_RC2;
    default:
      return 0;
  }
}

uint32_t HashAlgorithm(int nid) {
  switch (nid) {
    case NID_md5:
      return CALG_MD5;
    case NID_sha1:
      return CALG_SHA1;
    case NID_sha256:
      return CALG_SHA_256;
    case NID_sha384:
      return CALG_SHA_384;
    case NID_sha512:
      return CALG_SHA_512;
    default:
      return 0;
  }
}

// TLS 1.3 suites name no key exchange of their own, so they reach the default and give 0.
uint32_t ExchangeAlgorithm(int nid) {
  switch (nid) {
    case NID_kx_rsa:
      return CALG_RSA_KEYX;
    case NID_kx_dhe:
      return CALG_DH_EPHEM;
    case NID_kx_ecdhe:
      return CALG_ECDH_EPHEM;
    default:
      return 0;
  }
}

}  // namespace

std::string TakeOpenSslErrors() {
  std::string text;
  char line[256];
  // Each call removes the oldest entry, so the texts keep their order and the queue ends up empty.
  while (const unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

std::unique_ptr<TlsSession> TlsSession::Create(SSL_CTX* ctx, int fd, bool server,
                                               bool refuseRenegotiation) {
  std::unique_ptr<TlsSession> session(new TlsSession());
  session->server_ = server;
  // The BIO keeps a raw pointer to this state, so it must stay at one address until the SSL is
  // gone.
  session->state_ = std::make_unique<SocketState>();
  session->state_->fd = fd;
  session->state_->refuseRenegotiation = refuseRenegotiation;
  session->method_ = BIO_meth_new(BIO_TYPE_SOURCE_SINK, "kest socket");
  if (!session->method_ || BIO_meth_set_read(session->method_, BioRead) != 1 ||
      BIO_meth_set_write(session->method_, BioWrite) != 1 ||
      BIO_meth_set_ctrl(session->method_, BioCtrl) != 1 ||
      BIO_meth_set_create(session->method_, BioCreate) != 1) {
    // The session's destructor frees whatever has been made by this point.
    return nullptr;
  }
  session->ssl_.reset(SSL_new(ctx));
  BIO* bio = BIO_new(session->method_);
  if (!session->ssl_ || !bio) {
    BIO_free(bio);
    return nullptr;
  }
  BIO_set_data(bio, session->state_.get());
  // One BIO serves both directions and a single reference is handed over; from here on the SSL
  // frees it.
  SSL_set_bio(session->ssl_.get(), bio, bio);
  if (server) {
    SSL_set_accept_state(session->ssl_.get());
  } else {
    SSL_set_connect_state(session->ssl_.get());
  }
  return session;
}

TlsSession::~TlsSession() {
  // Freeing the SSL frees its BIO, which still uses the method, so the method goes last.
  ssl_.reset();
  if (method_) BIO_meth_free(method_);
}

// The order of the tests matters: a time-out has to be recognised before fatal_ is set, and the
// socket's own notes take precedence over the OpenSSL error they led to. kRecvError can therefore
// mean a time-out or a broken socket; Failed() tells them apart.
TlsSession::Outcome TlsSession::Failure(int sslResult) {
  const int error = SSL_get_error(ssl_.get(), sslResult);
  // fatal_ stays false, so Shutdown can still answer with this side's close_notify.
  if (error == SSL_ERROR_ZERO_RETURN) return Outcome::kClosed;
  if (error == SSL_ERROR_WANT_READ && state_->recvFailed) {
    ERR_clear_error();
    return Outcome::kRecvError;
  }
  fatal_ = true;
  if (state_->renegotiation && state_->refuseRenegotiation) {
    ERR_clear_error();
    return Outcome::kRenegotiation;
  }
  if (state_->recvFailed) {
    ERR_clear_error();
    return Outcome::kRecvError;
  }
  if (state_->sendFailed) {
    ERR_clear_error();
    return Outcome::kSendError;
  }
  if (state_->eof) {
    ERR_clear_error();
    // If only two bytes of a header have arrived, headerBytes is 2 and the record counts as cut.
    // An end of stream during the handshake is unexpected at whatever position.
    return state_->handshakeDone && state_->AtRecordBoundary() ? Outcome::kClosed
                                                               : Outcome::kUnexpectedEof;
  }
  errorText_ = TakeOpenSslErrors();
  return Outcome::kProtocolError;
}

TlsSession::Outcome TlsSession::Handshake() {
  // SSL_get_error also looks at this thread's error queue, so leftovers from earlier calls would
  // distort its answer.
  ERR_clear_error();
  state_->ClearFailures();
  const int result = server_ ? SSL_accept(ssl_.get()) : SSL_connect(ssl_.get());
  if (result != 1) return Failure(result);
  state_->handshakeDone = true;
  state_->tls13 = SSL_version(ssl_.get()) >= TLS1_3_VERSION;
  // Record tracking starts afresh at a boundary, and from now on Track watches for handshake
  // records.
  state_->headerBytes = state_->bodyLeft = 0;
  return Outcome::kOk;
}

TlsSession::Outcome TlsSession::Read(uint8_t* buffer, size_t room, size_t& got) {
  got = 0;
  if (fatal_) return Outcome::kProtocolError;
  ERR_clear_error();
  state_->ClearFailures();
  // After a time-out OpenSSL keeps the part of the record it already has, and the counters in the
  // state match it, so the next Read resumes there.
  if (SSL_read_ex(ssl_.get(), buffer, room, &got) == 1) return Outcome::kOk;
  got = 0;
  return Failure(0);
}

TlsSession::Outcome TlsSession::Write(const uint8_t* data, size_t length) {
  if (fatal_) return Outcome::kProtocolError;
  ERR_clear_error();
  state_->ClearFailures();
  size_t written = 0;
  state_->gathering = true;
  const int result = SSL_write_ex(ssl_.get(), data, length, &written);
  state_->gathering = false;
  // Runs even when SSL_write_ex failed, as records finished before the failure may be waiting.
  const bool sent = SendAll(*state_, state_->gathered.data(), state_->gathered.size());
  state_->gathered.clear();
  if (result == 1 && sent) return Outcome::kOk;
  // If only the final send failed, result is 1 and SSL_get_error sees no error; sendFailed then
  // leads to kSendError.
  return Failure(result);
}

TlsSession::Outcome TlsSession::Shutdown() {
  // SSL_shutdown must not be called during a handshake or after a fatal error, so both cases
  // return without sending.
  if (fatal_ || !state_->handshakeDone) return Outcome::kOk;
  ERR_clear_error();
  state_->ClearFailures();
  // 0 means that close_notify went out while the peer's has not been seen, which is enough here.
  if (SSL_shutdown(ssl_.get()) >= 0) return Outcome::kOk;
  if (state_->sendFailed) return Outcome::kSendError;
  errorText_ = TakeOpenSslErrors();
  return Outcome::kProtocolError;
}

void TlsSession::SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  state_->deadline = deadline;
}

bool TlsSession::HasPending() const {
  return SSL_pending(ssl_.get()) > 0;
}

int TlsSession::LastErrno() const {
  return state_->lastErrno;
}

bool TlsSession::ConnectionInfo(TlsConnectionInfo& info) const {
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_.get());
  if (!state_->handshakeDone || cipher == nullptr) return false;
  // Clears old values, because the steps below leave a field alone when they find nothing for it.
  info = TlsConnectionInfo{};
  info.protocol = ProtocolBit(SSL_version(ssl_.get()), server_);
  info.cipherAlgorithm = CipherAlgorithm(SSL_CIPHER_get_cipher_nid(cipher));
  info.cipherBits = static_cast<uint32_t>(SSL_CIPHER_get_bits(cipher, nullptr));
  // For TLS_AES_256_GCM_SHA384 this is undefined, so the handshake hash SHA-384 is used and
  // hashBits becomes 48 * 8 = 384.
  int digest = SSL_CIPHER_get_digest_nid(cipher);
  if (digest == NID_undef) {
    // AEAD suites have no record MAC: report the suite's handshake hash.
    const EVP_MD* md = SSL_CIPHER_get_handshake_digest(cipher);
    digest = md ? EVP_MD_get_type(md) : NID_undef;
  }
  info.hashAlgorithm = HashAlgorithm(digest);
  if (const EVP_MD* md = EVP_get_digestbynid(digest)) {
    info.hashBits = static_cast<uint32_t>(EVP_MD_get_size(md)) * 8;
  }
  info.exchangeAlgorithm = ExchangeAlgorithm(SSL_CIPHER_get_kx_nid(cipher));
  EVP_PKEY* peerTmp = nullptr;
  // Plain RSA key exchange has no temporary key, and exchangeBits then keeps its default. A key
  // returned here is a reference that must be released.
  if (SSL_get_peer_tmp_key(ssl_.get(), &peerTmp) == 1) {
    info.exchangeBits = static_cast<uint32_t>(EVP_PKEY_get_bits(peerTmp));
    EVP_PKEY_free(peerTmp);
  }
  return true;
}

}  // namespace net
