#include "net/CUT_WSThread.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "net/CUT_DataSource.h"
#include "net/CUT_ERR.h"
#include "net/CUT_WSServer.h"
#include "net/SocketAddress.h"
#include "platform/CrashReport.h"
#include "platform/PositionedIo.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMinimumRateBlock = 256;
constexpr size_t kMaxHostLength = 100;
constexpr int kDrainBlock = 256;
constexpr auto kRateWaitStep = std::chrono::milliseconds(10);

// Rate control of one transfer: the rate is the bytes on the wire over the whole seconds since
// the start (at least 1). Above the maximum the transfer waits, a whole second at a time, until
// it is within; below the minimum, once a whole second has passed, it fails.
class RateGate {
public:
  RateGate(int maximum, int minimum, const std::atomic<int>& aborted, const CUT_WSServer* server)
      : maximum_(maximum), minimum_(minimum), aborted_(aborted), server_(server) {}

  // False when the rate is below the minimum.
  [[nodiscard]] bool Check(int64_t wireBytes) {
    const auto now = Clock::now();
    if (now == lastCheck_ || wireBytes <= 0) return true;
    lastCheck_ = now;
    int64_t elapsed = ElapsedSeconds(now);
    if (maximum_ > 0) {
      while (wireBytes / elapsed > maximum_ && !Interrupted()) {
        const int64_t target = elapsed + 1;
        while (WholeSeconds(Clock::now()) < target && !Interrupted()) {
          std::this_thread::sleep_for(kRateWaitStep);
        }
        elapsed = ElapsedSeconds(Clock::now());
      }
    }
    if (minimum_ <= 0 || WholeSeconds(Clock::now()) < 1) return true;
    return wireBytes / ElapsedSeconds(Clock::now()) >= minimum_;
  }

private:
  [[nodiscard]] int64_t WholeSeconds(Clock::time_point now) const {
    return std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
  }
  [[nodiscard]] int64_t ElapsedSeconds(Clock::time_point now) const {
    return std::max<int64_t>(1, WholeSeconds(now));
  }
  [[nodiscard]] bool Interrupted() const {
    return aborted_.load() != 0 || (server_ != nullptr && server_->IsStopping());
  }

  const int maximum_;
  const int minimum_;
  const std::atomic<int>& aborted_;
  const CUT_WSServer* server_;
  const Clock::time_point start_ = Clock::now();
  Clock::time_point lastCheck_{};
};

// A zlib stream that ends itself.
class ZStream {
public:
  explicit ZStream(bool deflating) : deflating_(deflating) {}
  ~ZStream() {
    if (!ready_) return;
    if (deflating_) {
      deflateEnd(&stream_);
    } else {
      inflateEnd(&stream_);
    }
  }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;

  [[nodiscard]] bool InitDeflate(int level) {
    ready_ = deflateInit2(&stream_, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return ready_;
  }
  [[nodiscard]] bool InitInflate() {
    ready_ = inflateInit(&stream_) == Z_OK;
    return ready_;
  }
  z_stream& get() { return stream_; }

private:
  const bool deflating_;
  bool ready_ = false;
  z_stream stream_{};
};

std::unique_ptr<addrinfo, void (*)(addrinfo*)> Resolve(const std::string& host, int family,
                                                       int type) {
  addrinfo hints{};
  hints.ai_family = family == AF_INET || family == AF_INET6 ? family : AF_UNSPEC;
  hints.ai_socktype = type;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) found = nullptr;
  return {found, [](addrinfo* list) {
            if (list) ::freeaddrinfo(list);
          }};
}

bool SetBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, wanted) == 0;
}

int PollFor(int fd, short events, long seconds, long microseconds) {
  long ms = seconds < 0 ? -1 : seconds * 1000 + (microseconds + 999) / 1000;
  if (ms > INT_MAX) ms = INT_MAX;
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, static_cast<int>(ms));
    if (ready > 0) return 0;
    if (ready == 0) return 1;
    if (errno != EINTR) return 1;
  }
}

}  // namespace

CUT_WSThread::CUT_WSThread() = default;

CUT_WSThread::~CUT_WSThread() {
  const int fd = TakeSocket();
  if (fd != kInvalidSocket) ::close(fd);
}

void CUT_WSThread::Attach(const Attachment& attachment) {
  {
    std::scoped_lock guard(socketLock_);
    socket_ = attachment.socket;
  }
  listeningSocket_ = attachment.listeningSocket;
  server_ = attachment.server;
  listenerIndex_ = attachment.listenerIndex;
  SetPeer(attachment.peer);
}

void CUT_WSThread::SetPeer(const sockaddr_storage& peer) {
  peer_ = peer;
  peerText_ = net::FormatSockaddr(reinterpret_cast<const sockaddr*>(&peer_));
}

void CUT_WSThread::ReportSecurityError(std::string_view text) {
  if (server_ == nullptr) return;
  server_->SetLastErrorText(text);
  (void)server_->ReportStatus(text);
}

bool CUT_WSThread::ServerStopping() const { return server_ != nullptr && server_->IsStopping(); }

int CUT_WSThread::TakeSocket() {
  std::scoped_lock guard(socketLock_);
  return std::exchange(socket_, kInvalidSocket);
}

void CUT_WSThread::CloseQuietly() {
  const int fd = TakeSocket();
  if (fd != kInvalidSocket) ::close(fd);
}

// ---- Sending -------------------------------------------------------------------------------

int CUT_WSThread::SendBytes(const char* data, int length, int flags) {
  if (data == nullptr) return -1;
  const size_t size = length < 0 ? std::strlen(data) : static_cast<size_t>(length);
  if (size == 0) return 0;
  return SocketSend(socket_, data, size, flags);
}

int CUT_WSThread::SendAll(const char* data, int length, int flags) {
  if (data == nullptr) return 0;
  const size_t size = length < 0 ? std::strlen(data) : static_cast<size_t>(length);
  size_t sent = 0;
  while (sent < size) {
    const size_t piece = std::min(size - sent, static_cast<size_t>(INT_MAX));
    const int n = SendBytes(data + sent, static_cast<int>(piece), flags);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
    if (ServerStopping()) break;
  }
  return static_cast<int>(std::min(sent, static_cast<size_t>(INT_MAX)));
}

int CUT_WSThread::SendWrapped(const char* text, int length, int width) {
  if (text == nullptr) return 0;
  const size_t size = length <= 0 ? std::strlen(text) : static_cast<size_t>(length);
  const size_t step = width > 0 ? static_cast<size_t>(width) : std::max<size_t>(size, 1);
  int total = 0;
  for (size_t at = 0; at < size; at += step) {
    std::string piece(text + at, std::min(step, size - at));
    piece += "\r\n";
    const int n = SendBytes(piece.data(), static_cast<int>(piece.size()));
    if (n <= 0) return n;
    total += n;
  }
  return total;
}

int CUT_WSThread::BlockSize(int configured, int maxRate) const {
  if (configured > 0) return configured;
  if (maxRate <= 0) return kDefaultBlockSize;
  // A tenth of a second's worth keeps the rate as accurate as small blocks would.
  return std::clamp(maxRate / 10, kMinimumRateBlock, kDefaultBlockSize);
}

int CUT_WSThread::SendDataSource(CUT_DataSource& source, int64_t& bytesSent,
                                 int64_t restartOffset) {
  bytesSent = 0;
  if (source.Open(CUT_DataSource::kOpenRead) != 0) return ReturnErrorCode(CUT_ERR::kDsOpenFailed);
  if (restartOffset > 0 && source.Seek(restartOffset, CUT_DataSource::kFromStart) < 0) {
    source.Close();
    return ReturnErrorCode(CUT_ERR::kDsOpenFailed);
  }
  const BlockReader read = [&](char* buffer, size_t size) { return source.Read(buffer, size); };
  const int result = modeZ_ ? SendCompressed(read, bytesSent) : SendPlain(read, bytesSent);
  source.Close();
  return ReturnErrorCode(result);
}

int CUT_WSThread::SendFile(int file, int64_t& bytesSent, int64_t restartOffset) {
  bytesSent = 0;
  struct stat info {};
  if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
    return ReturnErrorCode(CUT_ERR::kDsOpenFailed);
  }
  int64_t position = std::clamp<int64_t>(restartOffset, 0, info.st_size);
  const BlockReader read = [&](char* buffer, size_t size) {
    size_t got = 0;
    if (platform::ReadAt(file, position, {reinterpret_cast<uint8_t*>(buffer), size}, got) != 0) {
      return -1;
    }
    position += static_cast<int64_t>(got);
    return static_cast<int>(got);
  };
  if (modeZ_) return ReturnErrorCode(SendCompressed(read, bytesSent));
  // A plain socket sends the file straight from the page cache.
  if (!IsTlsEnabled()) return ReturnErrorCode(SendStraight(file, position, bytesSent));
  return ReturnErrorCode(SendPlain(read, bytesSent));
}

int CUT_WSThread::SendPlain(const BlockReader& read, int64_t& bytesSent) {
  const int block = BlockSize(sendBlock_, sendMax_);
  std::vector<char> buffer(static_cast<size_t>(block));
  RateGate gate(sendMax_, sendMin_, aborted_, server_);
  int64_t wire = 0;
  for (;;) {
    if (IsAborted() || ServerStopping()) return CUT_ERR::kAborted;
    const int sent = read(buffer.data(), buffer.size());
    if (sent < 0) return CUT_ERR::kFileReadError;
    if (sent > 0 && SendBytes(buffer.data(), sent) != sent) return CUT_ERR::kConnectTerminated;
    if (sent == 0) return CUT_ERR::kSuccess;
    wire += sent;
    bytesSent += sent;
    if (OnSendProgress(bytesSent) == 0) return CUT_ERR::kSuccess;
    if (!gate.Check(wire)) return CUT_ERR::kAborted;
  }
}

int CUT_WSThread::SendStraight(int file, int64_t position, int64_t& bytesSent) {
  const int block = BlockSize(sendBlock_, sendMax_);
  RateGate gate(sendMax_, sendMin_, aborted_, server_);
  int64_t wire = 0;
  for (;;) {
    if (IsAborted() || ServerStopping()) return CUT_ERR::kAborted;
    const int sent = SocketSendFile(socket_, file, position, static_cast<size_t>(block));
    if (sent < 0) return CUT_ERR::kConnectTerminated;
    if (sent == 0) return CUT_ERR::kSuccess;
    wire += sent;
    bytesSent += sent;
    if (OnSendProgress(bytesSent) == 0) return CUT_ERR::kSuccess;
    if (!gate.Check(wire)) return CUT_ERR::kAborted;
  }
}

int CUT_WSThread::SendCompressed(const BlockReader& read, int64_t& bytesSent) {
  ZStream deflater(true);
  if (!deflater.InitDeflate(compressionLevel_)) {
    modeZ_ = false;
    return SendPlain(read, bytesSent);
  }
  z_stream& z = deflater.get();
  std::vector<char> input(kCompressedSendBlock + 1);
  std::vector<char> output(kCompressedSendBlock);
  RateGate gate(sendMax_, sendMin_, aborted_, server_);
  int64_t wire = 0;
  // Runs deflate over the pending input and sends everything it produces.
  auto pump = [&](int flush) -> int {
    do {
      z.next_out = reinterpret_cast<Bytef*>(output.data());
      z.avail_out = static_cast<uInt>(output.size());
      const int status = deflate(&z, flush);
      if (status == Z_STREAM_ERROR) return CUT_ERR::kConnectTerminated;
      const int produced = static_cast<int>(output.size() - z.avail_out);
      if (produced > 0 && SendBytes(output.data(), produced) != produced) {
        return CUT_ERR::kConnectTerminated;
      }
      wire += produced;
      if (status == Z_STREAM_END) break;
    } while (z.avail_out == 0 || (flush == Z_FINISH));
    return CUT_ERR::kSuccess;
  };
  for (;;) {
    if (IsAborted() || ServerStopping()) return CUT_ERR::kAborted;
    const int got = read(input.data(), kCompressedSendBlock - 1);
    if (got < 0) return CUT_ERR::kFileReadError;
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(got);
    if (got == 0) return pump(Z_FINISH);
    if (const int failed = pump(Z_PARTIAL_FLUSH)) return failed;
    bytesSent += got;
    if (OnSendProgress(bytesSent) == 0) return CUT_ERR::kSuccess;
    if (!gate.Check(wire)) return CUT_ERR::kAborted;
  }
}

// ---- Receiving -----------------------------------------------------------------------------

int CUT_WSThread::ReceiveBytes(char* buffer, int size, int timeoutSeconds) {
  if (buffer == nullptr || size <= 0) return -1;
  if (timeoutSeconds > 0 && WaitReadable(timeoutSeconds, 0) != 0) return 0;
  return SocketRecv(socket_, buffer, static_cast<size_t>(size), 0);
}

int CUT_WSThread::ReceiveFully(char* buffer, int size, int timeoutSeconds) {
  if (buffer == nullptr || size <= 0) return 0;
  int received = 0;
  while (received < size) {
    if (timeoutSeconds > 0 && WaitReadable(timeoutSeconds, 0) != 0) break;
    const int n = SocketRecv(socket_, buffer + received, static_cast<size_t>(size - received), 0);
    if (n <= 0) break;
    received += n;
    if (ServerStopping()) break;
  }
  return received;
}

int CUT_WSThread::ReceiveDataSource(CUT_DataSource& source, int64_t& bytesReceived,
                                    int64_t restartOffset, int openType, int timeoutSeconds) {
  if (openType != CUT_DataSource::kOpenCreate && openType != CUT_DataSource::kOpenAppend) {
    return ReturnErrorCode(CUT_ERR::kInvalidFileType);
  }
  bytesReceived = 0;
  if (const int failed = OpenForReceive(source, restartOffset, openType)) {
    return ReturnErrorCode(failed);
  }
  const BlockWriter write = [&](const char* data, size_t size) {
    return source.Write(data, size) == size;
  };
  const int result = ReceiveLoop(write, bytesReceived, timeoutSeconds);
  source.Close();
  return ReturnErrorCode(result);
}

int CUT_WSThread::ReceiveFile(const ReceiveWriter& write, int64_t position, int64_t& bytesReceived,
                              int timeoutSeconds) {
  bytesReceived = 0;
  receiveLimitReached_ = false;
  const BlockWriter writeBlock = [&](const char* data, size_t size) {
    const int error = write(position, {reinterpret_cast<const uint8_t*>(data), size});
    receiveLimitReached_ = error == EDQUOT;
    if (error != 0) return false;
    position += static_cast<int64_t>(size);
    return true;
  };
  return ReturnErrorCode(ReceiveLoop(writeBlock, bytesReceived, timeoutSeconds));
}

int CUT_WSThread::OpenForReceive(CUT_DataSource& source, int64_t restartOffset, int openType) {
  if (restartOffset == 0) {
    return source.Open(openType) == 0 ? CUT_ERR::kSuccess : CUT_ERR::kDsOpenFailed;
  }
  if (source.Open(CUT_DataSource::kOpenRead) != 0) {
    return source.Open(openType) == 0 ? CUT_ERR::kSuccess : CUT_ERR::kDsOpenFailed;
  }
  const int64_t moved = restartOffset < 0 ? source.Seek(0, CUT_DataSource::kFromEnd)
                                          : source.Seek(restartOffset, CUT_DataSource::kFromStart);
  source.Close();
  if (moved < 0 || source.Open(CUT_DataSource::kOpenAppend) != 0) return CUT_ERR::kDsOpenFailed;
  if (restartOffset > 0 && source.Seek(restartOffset, CUT_DataSource::kFromStart) != restartOffset) {
    source.Close();
    return CUT_ERR::kDsWriteFailed;
  }
  return CUT_ERR::kSuccess;
}

int CUT_WSThread::WriteReceived(const BlockWriter& write, const char* data, size_t size) {
  if (size == 0) return CUT_ERR::kSuccess;
  return write(data, size) ? CUT_ERR::kSuccess : CUT_ERR::kDsWriteFailed;
}

int CUT_WSThread::ReceiveLoop(const BlockWriter& write, int64_t& bytesReceived,
                              int timeoutSeconds) {
  ZStream inflater(false);
  if (modeZ_ && !inflater.InitInflate()) modeZ_ = false;
  std::vector<char> output(modeZ_ ? kInflateBufferSize : 0);
  bool streamEnded = false;
  // Inflates one received block and writes what it produces: 0, 83 or a negative zlib status.
  auto inflateBlock = [&](char* data, int size) -> int {
    if (streamEnded) return CUT_ERR::kSuccess;  // bytes after the end of the stream are dropped
    z_stream& z = inflater.get();
    z.next_in = reinterpret_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = reinterpret_cast<Bytef*>(output.data());
      z.avail_out = static_cast<uInt>(output.size());
      int status = inflate(&z, Z_NO_FLUSH);
      if (status == Z_NEED_DICT) status = Z_DATA_ERROR;
      if (status < 0 && status != Z_BUF_ERROR) return status;
      if (const int failed = WriteReceived(write, output.data(), output.size() - z.avail_out)) {
        return failed;
      }
      if (status == Z_STREAM_END) {
        streamEnded = true;
        return CUT_ERR::kSuccess;
      }
      if (status == Z_BUF_ERROR) break;
    } while (z.avail_in > 0 || z.avail_out == 0);
    return CUT_ERR::kSuccess;
  };

  const int block = BlockSize(receiveBlock_, receiveMax_);
  std::vector<char> buffer(static_cast<size_t>(block));
  RateGate gate(receiveMax_, receiveMin_, aborted_, server_);
  int64_t wire = 0;
  for (;;) {
    if (IsAborted() || ServerStopping()) return CUT_ERR::kAborted;
    if (timeoutSeconds > 0 && WaitReadable(timeoutSeconds, 0) != 0) {
      return IsAborted() ? CUT_ERR::kAborted : CUT_ERR::kTimeout;
    }
    const int got = ReceiveBytes(buffer.data(), block, 0);
    if (got < 0 || (got == 0 && IsAborted())) {
      return IsAborted() ? CUT_ERR::kAborted : CUT_ERR::kSocketRecvError;
    }
    if (got == 0) {
      // The peer closed: the end of the upload. A compressed one must have ended its stream.
      return modeZ_ && !streamEnded ? Z_DATA_ERROR : CUT_ERR::kSuccess;
    }
    const int written = modeZ_ ? inflateBlock(buffer.data(), got)
                               : WriteReceived(write, buffer.data(), static_cast<size_t>(got));
    if (written != CUT_ERR::kSuccess) return written;
    wire += got;
    bytesReceived += got;
    if (OnReceiveProgress(bytesReceived) == 0) return CUT_ERR::kAborted;
    if (!gate.Check(wire)) return CUT_ERR::kAborted;
  }
}

int CUT_WSThread::ReadLine(char* buffer, int size, int timeoutSeconds) {
  if (buffer == nullptr || size <= 0) return 0;
  const int room = size - 1;
  int placed = 0;
  buffer[0] = '\0';
  while (placed < room) {
    if (timeoutSeconds > 0 && WaitReadable(timeoutSeconds, 0) != 0) break;
    char* at = buffer + placed;
    const int peeked = SocketRecv(socket_, at, static_cast<size_t>(room - placed), MSG_PEEK);
    if (peeked <= 0) break;
    const char* lineEnd = static_cast<const char*>(std::memchr(at, '\n', peeked));
    const int take = lineEnd ? static_cast<int>(lineEnd - at) + 1 : peeked;
    if (SocketRecv(socket_, at, static_cast<size_t>(take), 0) != take) break;
    if (skipToLineEnd_) {
      // The rest of a line that was too long: dropped through its LF.
      if (lineEnd) skipToLineEnd_ = false;
      continue;
    }
    placed += take;
    if (lineEnd) break;
  }
  if (placed == room && room > 0 && buffer[placed - 1] != '\n') skipToLineEnd_ = true;
  buffer[placed] = '\0';
  return placed;
}

// ---- Connecting and closing ----------------------------------------------------------------

int CUT_WSThread::ConnectTo(unsigned port, const char* host, int timeoutSeconds, int family,
                            int type, const sockaddr* localAddress) {
  if (socket_ != kInvalidSocket) return ReturnErrorCode(CUT_ERR::kSocketAlreadyOpen);
  std::string name(host ? host : "");
  if (name.size() > kMaxHostLength) name.resize(kMaxHostLength);
  if (name == "localhost") name = "127.0.0.1";
  const auto found = Resolve(name, family, type);
  if (!found) return -1;

  sockaddr_storage peer{};
  std::memcpy(&peer, found->ai_addr, std::min<size_t>(found->ai_addrlen, sizeof peer));
  if (peer.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&peer)->sin_port = htons(static_cast<uint16_t>(port));
  } else {
    reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port = htons(static_cast<uint16_t>(port));
  }
  SetPeer(peer);

  const int fd = ::socket(peer.ss_family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return ReturnErrorCode(CUT_ERR::kSocketCreateFailed);
  {
    std::scoped_lock guard(socketLock_);  // from here Abort can wake the connect
    socket_ = fd;
  }
  if (peer.ss_family == AF_INET6) {
    const int off = 0;
    (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  if (localAddress != nullptr) {
    sockaddr_storage local{};
    const socklen_t length = localAddress->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                                 : sizeof(sockaddr_in);
    std::memcpy(&local, localAddress, length);
    const int on = 1;  // a source port in TIME-WAIT is taken again
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
      CloseQuietly();
      return ReturnErrorCode(CUT_ERR::kSocketBindFailed);
    }
  }
  const auto* target = reinterpret_cast<const sockaddr*>(&peer);
  const socklen_t targetLength = net::SockaddrLength(peer);
  if (timeoutSeconds >= 0 && !SetBlocking(fd, false)) {
    CloseQuietly();
    return ReturnErrorCode(CUT_ERR::kSocketConnectFailed);
  }
  if (::connect(fd, target, targetLength) != 0) {
    // Still in progress (non-blocking, or a blocking connect cut short by a signal): wait.
    const bool inProgress = (timeoutSeconds >= 0 && errno == EINPROGRESS) || errno == EINTR;
    if (!inProgress) {
      CloseQuietly();
      return ReturnErrorCode(CUT_ERR::kSocketConnectFailed);
    }
    if (WaitWritable(timeoutSeconds, 0) != 0) {
      CloseQuietly();
      return ReturnErrorCode(CUT_ERR::kConnectTimeout);
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0 ||
        IsAborted()) {
      CloseQuietly();
      return ReturnErrorCode(CUT_ERR::kSocketConnectFailed);
    }
  }
  if (timeoutSeconds >= 0) (void)SetBlocking(fd, true);
  ApplyRememberedTimeouts();
  const int tls = StartTls(fd, name.c_str());
  if (tls != 0) CloseQuietly();
  return ReturnErrorCode(tls);
}

void CUT_WSThread::ApplyRememberedTimeouts() {
  if (receiveTimeout_ > 0) (void)SetReceiveTimeout(receiveTimeout_);
  if (sendTimeout_ > 0) (void)SetSendTimeout(sendTimeout_);
}

int CUT_WSThread::ShutdownAndClose() {
  const int fd = TakeSocket();
  if (fd == kInvalidSocket) return ReturnErrorCode(0);
  int failed = 0;
  if (SocketShutdown(fd, SHUT_RDWR) != 0) failed = 1;
  if (SocketClose(fd) != 0) failed = 1;
  return ReturnErrorCode(failed);
}

void CUT_WSThread::AskShutdown() {
  if (shutdownAsked_.exchange(1) != 0) return;
  std::scoped_lock guard(socketLock_);
  if (socket_ != kInvalidSocket) ::shutdown(socket_, SHUT_RD);
}

int CUT_WSThread::Abort() {
  {
    std::scoped_lock guard(socketLock_);
    if (socket_ != kInvalidSocket) ::shutdown(socket_, SHUT_RDWR);
  }
  aborted_.store(1);
  return ReturnErrorCode(0);
}

// ---- Sessions ------------------------------------------------------------------------------

int CUT_WSThread::StartConnectionTls() { return StartTls(socket_, ""); }

void CUT_WSThread::RunConnection() { HandleConnection(); }

void CUT_WSThread::HandleConnection() {
  char line[100];
  if (ReadLine(line, sizeof line, 0) <= 0) return;
  (void)DrainInput();
  (void)SendBytes("Connect successful ... Disconnecting.", -1);
}

void CUT_WSThread::RefuseTooManyConnections() {
  char scratch[256];
  if (ReceiveBytes(scratch, sizeof scratch, 0) > 0) {
    (void)SendBytes("Too Many Connections, Please Try Later.", -1);
  }
}

void CUT_WSThread::RefuseReverseLookup() {
  char scratch[256];
  if (ReceiveBytes(scratch, sizeof scratch, 0) > 0) {
    (void)SendBytes("Reverse lookup failed...", -1);
  }
}

int CUT_WSThread::OnReceiveProgress(int64_t bytes) {
  bytesReceived_.store(bytes);
  return 1;
}

int CUT_WSThread::OnSendProgress(int64_t bytes) {
  bytesSent_.store(bytes);
  return 1;
}

int CUT_WSThread::ReturnErrorCode(int code) { return code; }

void CUT_WSThread::OnSessionException(std::string_view what) {
  const std::string text(what);
  const bool reported = platform::WriteCrashReport(kSessionGuard, text.c_str()) == 1;
  if (server_ == nullptr) return;
  (void)server_->ReportStatus(std::string(kSessionGuard) + ": " + text);
  if (reported) server_->ShowCrashNotice(kCrashNoticeTitle);
}

void CUT_WSThread::RunWithCrashGuard() {
  try {
    RunConnection();
  } catch (const std::exception& e) {
    OnSessionException(e.what());
  } catch (...) {
    OnSessionException("unknown exception");
  }
}

// ---- Socket state --------------------------------------------------------------------------

int CUT_WSThread::SetReceiveTimeout(int milliseconds) {
  const timeval value{milliseconds / 1000, (milliseconds % 1000) * 1000};
  if (::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) return -1;
  receiveTimeout_ = milliseconds;
  return 0;
}

int CUT_WSThread::SetSendTimeout(int milliseconds) {
  const timeval value{milliseconds / 1000, (milliseconds % 1000) * 1000};
  if (::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0) return -1;
  sendTimeout_ = milliseconds;
  return 0;
}

int CUT_WSThread::SetSendBufferSize(int bytes) {
  return ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

int CUT_WSThread::SetReceiveBufferSize(int bytes) {
  return ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void CUT_WSThread::SetNoDelay() {
  const int on = 1;
  (void)::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int CUT_WSThread::SetSendStallLimit(int milliseconds) {
  const unsigned value = static_cast<unsigned>(std::max(milliseconds, 0));
  return ::setsockopt(socket_, IPPROTO_TCP, TCP_USER_TIMEOUT, &value, sizeof value);
}

int CUT_WSThread::WaitReadable(long seconds, long microseconds) {
  return SocketWaitReadable(socket_, seconds, microseconds);
}

int CUT_WSThread::WaitWritable(long seconds, long microseconds) {
  return ReturnErrorCode(PollFor(socket_, POLLOUT, seconds, microseconds));
}

int CUT_WSThread::IsDataWaiting() { return SocketBytesWaiting(socket_); }

int CUT_WSThread::DrainInput() {
  char scratch[kDrainBlock];
  while (IsDataWaiting()) {
    if (SocketRecv(socket_, scratch, sizeof scratch, 0) <= 0) break;
  }
  return 0;
}

int CUT_WSThread::IsConnectionAlive() {
  if (socket_ == kInvalidSocket || TlsInputEnded()) return 0;
  pollfd entry{socket_, POLLIN, 0};
  if (::poll(&entry, 1, 0) < 0 || (entry.revents & POLLNVAL) != 0) return 0;
  if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return 1;
  char byte = 0;
  const ssize_t got = ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got > 0) return 1;
  if (got == 0) return 0;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS ? 1 : 0;
}
