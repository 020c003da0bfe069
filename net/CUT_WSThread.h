#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "net/CUT_SecureSocketServer.h"

class CUT_DataSource;
class CUT_WSServer;

// One connected socket and what every session does with it: raw, whole-buffer, line and
// wrapped I/O; whole files or other data sources sent and received with optional zlib
// compression (MODE Z), rate limits and progress hooks; outbound connections with a time-out
// and TLS; time-outs, buffer sizes and liveness of the socket; and the hooks through which a
// derived class runs its session and refuses clients. Every byte passes the TLS layer when TLS
// is on for the object.
//
// One thread uses the object (its connection thread or the session that owns a data
// connection); other threads may only call Abort (through the server's connection list) and
// read PeerAddressText.
class CUT_WSThread : public CUT_SecureSocketServer {
public:
  // Bytes per read of a plain transfer when no block size is set.
  static constexpr int kDefaultBlockSize = 64 * 1024;
  // Blocks of a compressed send and the output buffer of a compressed receive.
  static constexpr int kCompressedSendBlock = 2560;
  static constexpr int kInflateBufferSize = 256000;
  static constexpr int kUnlimitedRate = 2'000'000'000;

  // What the connection thread (or the session, for a data connection) gives the object.
  struct Attachment {
    int socket = kInvalidSocket;
    int listeningSocket = kInvalidSocket;
    sockaddr_storage peer{};
    CUT_WSServer* server = nullptr;
    int listenerIndex = 0;
  };

  CUT_WSThread();
  // Closes a socket the owner left open (without a TLS close notification).
  ~CUT_WSThread() override;

  // Takes the socket and the peer; the peer address text is worked out here.
  void Attach(const Attachment& attachment);

  // Stores the text as the server's last error text and reports it through the server.
  void ReportSecurityError(std::string_view text) override;

  // Sends through the TLS-aware send; a negative length means up to the terminating zero.
  // Bytes sent, or -1.
  virtual int SendBytes(const char* data, int length, int flags = 0);
  // Sends a data source from `restartOffset` (see Transfers): 0, 4, 29, 81 or 98.
  [[nodiscard]] virtual int SendDataSource(CUT_DataSource& source, int64_t& bytesSent,
                                           int64_t restartOffset);
  // Sends the open regular file `file` from `restartOffset` (from its end when past it); with
  // TLS off and no compression straight from the page cache: 0, 4, 29, 81 or 98. The file's
  // position is not used.
  [[nodiscard]] int SendFile(int file, int64_t& bytesSent, int64_t restartOffset);
  // Sends until all bytes are gone, a send fails or the server stops: the bytes sent.
  virtual int SendAll(const char* data, int length, int flags = 0);
  // Sends the text in pieces of `width` characters, each followed by CR LF; a length of 0 or
  // less means the whole text. The sum of the sends, or the first result of 0 or less.
  virtual int SendWrapped(const char* text, int length, int width);
  // With a time-out above 0: 0 when nothing is readable within it. Else bytes received, 0 when
  // the peer closed, -1 on error.
  virtual int ReceiveBytes(char* buffer, int size, int timeoutSeconds);
  // Receives into a data source opened with `openType` (1 create, 2 open or create for
  // appending) from `restartOffset`: 0, 20, 21, 26, 81, 83, 98 or a negative zlib status.
  [[nodiscard]] virtual int ReceiveDataSource(CUT_DataSource& source, int64_t& bytesReceived,
                                              int64_t restartOffset, int openType,
                                              int timeoutSeconds);
  // Writes received bytes (after decompression) at `offset` of a file: 0, EDQUOT when a limit
  // refuses them (nothing written), or another errno.
  using ReceiveWriter = std::function<int(int64_t offset, std::span<const uint8_t> data)>;
  // Receives into a file through `write`, from `position` on: 0, 20, 21, 81, 83 (a write
  // failed; after an EDQUOT ReceiveLimitReached() turns true), 98 or a negative zlib status.
  [[nodiscard]] int ReceiveFile(const ReceiveWriter& write, int64_t position,
                                int64_t& bytesReceived, int timeoutSeconds);
  // Receives until the buffer is full, nothing arrives within the time-out (above 0), a
  // receive fails, the peer closes or the server stops: the bytes received.
  virtual int ReceiveFully(char* buffer, int size, int timeoutSeconds);
  // Reads one line, its CR LF or LF kept, zero-terminated: the bytes placed (0 when nothing
  // came). A line longer than the buffer gives its first size - 1 bytes without a line end,
  // and the rest of that line, up to and including its LF, is dropped by the next read.
  virtual int ReadLine(char* buffer, int size, int timeoutSeconds);
  // Connects to host:port (time-out in seconds; negative waits as long as the system does),
  // binding first to `localAddress` when given, then starts TLS when it is on: 0, 5, 16, 17,
  // 18, 19 or a TLS code; -1 when the host cannot be resolved.
  [[nodiscard]] virtual int ConnectTo(unsigned port, const char* host, int timeoutSeconds,
                                      int family, int type, const sockaddr* localAddress);
  // Shuts down and closes the socket: 0, or 1 when either step reported an error.
  virtual int ShutdownAndClose();
  // Starts the TLS of a new session on the accepted socket; 0 lets the session run. Here: TLS
  // at once when it is on (implicit TLS). A class that starts TLS inside its session returns 0.
  [[nodiscard]] virtual int StartConnectionTls();
  virtual void RunConnection();
  // The session. Here: reads one line and answers "Connect successful ... Disconnecting.".
  virtual void HandleConnection();
  // Refusals when the connection limit is reached or a required reverse record is missing.
  virtual void RefuseTooManyConnections();
  virtual void RefuseReverseLookup();
  // Progress of a receive and a send: nonzero to go on. Here: stores the count, returns 1.
  virtual int OnReceiveProgress(int64_t bytes);
  virtual int OnSendProgress(int64_t bytes);
  // Every transfer, connect and close result passes here; returned unchanged.
  virtual int ReturnErrorCode(int code);
  // The place a session's crash report names, and the title of the notice after it.
  static constexpr const char* kSessionGuard = "Exception - CFTPThread";
  static constexpr std::string_view kCrashNoticeTitle = "Critical Error - CFTPThread";
  // A C++ exception that ended the session. Here: the crash report (the first of the process
  // only), a status line through the server and, after a report, the server's crash notice.
  virtual void OnSessionException(std::string_view what);

  // Runs the session; an exception ends only this session.
  void RunWithCrashGuard();
  // From another thread: wakes a blocking socket call (the socket is shut down, not closed)
  // and sets the abort flag, which ends every rate-limit wait and transfer.
  int Abort();
  [[nodiscard]] bool IsAborted() const { return aborted_.load() != 0; }
  // From another thread: asks the session to end for a shutdown. The reading side of the socket
  // is shut down, which wakes a waiting session and still lets it send its last reply.
  void AskShutdown();
  [[nodiscard]] bool ShutdownAsked() const { return shutdownAsked_.load() != 0; }

  [[nodiscard]] int SetReceiveTimeout(int milliseconds);
  [[nodiscard]] int SetSendTimeout(int milliseconds);
  [[nodiscard]] int GetReceiveTimeout() const { return receiveTimeout_; }
  [[nodiscard]] int SetSendBufferSize(int bytes);
  [[nodiscard]] int SetReceiveBufferSize(int bytes);
  // Switches the Nagle algorithm off: small writes leave at once.
  void SetNoDelay();
  // Ends the connection (sends then fail with ETIMEDOUT) once the peer has taken none of the
  // bytes sent to it for this long, however long each send waits.
  [[nodiscard]] int SetSendStallLimit(int milliseconds);
  // 0 when data is readable (or decrypted and held) within the time, else 1.
  [[nodiscard]] int WaitReadable(long seconds, long microseconds);
  // 0 when the socket becomes writable within the time, else 1.
  [[nodiscard]] int WaitWritable(long seconds, long microseconds);
  [[nodiscard]] int IsDataWaiting();
  // Reads and drops whatever input is waiting.
  int DrainInput();
  // 1 alive, 0 dead (also when TLS is on and can bring no more data).
  [[nodiscard]] int IsConnectionAlive();
  // The numeric peer address; set when the peer is, safe to read from other threads while
  // the connection is listed.
  [[nodiscard]] const std::string& PeerAddressText() const { return peerText_; }

  [[nodiscard]] int Socket() const { return socket_; }
  [[nodiscard]] int ListeningSocket() const { return listeningSocket_; }
  [[nodiscard]] const sockaddr_storage& PeerAddress() const { return peer_; }
  [[nodiscard]] CUT_WSServer* Server() const { return server_; }
  [[nodiscard]] int ListenerIndex() const { return listenerIndex_; }

  void SetModeZ(bool on) { modeZ_ = on; }
  [[nodiscard]] bool ModeZ() const { return modeZ_; }
  void SetCompressionLevel(int level) { compressionLevel_ = level; }
  [[nodiscard]] int CompressionLevel() const { return compressionLevel_; }
  // Rates in bytes per second; 0 means no limit.
  void SetReceiveRates(int maximum, int minimum) {
    receiveMax_ = maximum;
    receiveMin_ = minimum;
  }
  void SetSendRates(int maximum, int minimum) {
    sendMax_ = maximum;
    sendMin_ = minimum;
  }
  // Bytes per read of a plain transfer; 0 means the default.
  void SetBlockSizes(int sendBlock, int receiveBlock) {
    sendBlock_ = sendBlock;
    receiveBlock_ = receiveBlock;
  }
  // The last ReceiveFile ended because a limit refused a write.
  [[nodiscard]] bool ReceiveLimitReached() const { return receiveLimitReached_; }
  [[nodiscard]] int64_t BytesSent() const { return bytesSent_.load(); }
  [[nodiscard]] int64_t BytesReceived() const { return bytesReceived_.load(); }

protected:
  // True when the owning server is stopping.
  [[nodiscard]] bool ServerStopping() const;

private:
  // Reads the next bytes of a send: the count, 0 at the end, -1 on a read error.
  using BlockReader = std::function<int(char* buffer, size_t size)>;
  // Writes all of the bytes received: false on a failure.
  using BlockWriter = std::function<bool(const char* data, size_t size)>;

  [[nodiscard]] int SendPlain(const BlockReader& read, int64_t& bytesSent);
  // Sends the file from `position` with sendfile (TLS off).
  [[nodiscard]] int SendStraight(int file, int64_t position, int64_t& bytesSent);
  [[nodiscard]] int SendCompressed(const BlockReader& read, int64_t& bytesSent);
  [[nodiscard]] int OpenForReceive(CUT_DataSource& source, int64_t restartOffset, int openType);
  [[nodiscard]] int ReceiveLoop(const BlockWriter& write, int64_t& bytesReceived,
                                int timeoutSeconds);
  // Writes received (or inflated) bytes: 0 or 83.
  [[nodiscard]] static int WriteReceived(const BlockWriter& write, const char* data, size_t size);
  [[nodiscard]] int BlockSize(int configured, int maxRate) const;
  void SetPeer(const sockaddr_storage& peer);
  void ApplyRememberedTimeouts();
  // Forgets the socket under the lock Abort takes; returns the old value.
  int TakeSocket();
  void CloseQuietly();

  std::mutex socketLock_;          // guards socket_ against Abort
  int socket_ = kInvalidSocket;    // written by the owner under socketLock_
  sockaddr_storage peer_{};
  int listeningSocket_ = kInvalidSocket;
  CUT_WSServer* server_ = nullptr;
  int receiveTimeout_ = 0;
  int sendTimeout_ = 0;
  std::atomic<int> aborted_{0};
  std::atomic<int> shutdownAsked_{0};
  std::string peerText_;
  bool modeZ_ = false;
  int listenerIndex_ = 0;
  int compressionLevel_ = 7;
  int receiveMax_ = kUnlimitedRate;
  int receiveMin_ = 0;
  int sendMax_ = kUnlimitedRate;
  int sendMin_ = 0;
  int sendBlock_ = 0;
  int receiveBlock_ = 0;
  bool receiveLimitReached_ = false;
  bool skipToLineEnd_ = false;
  std::atomic<int64_t> bytesSent_{0};
  std::atomic<int64_t> bytesReceived_{0};
};
