#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/CUT_SecureSocketClient.h"

// A client connection of its own socket: connect with a time-out (TLS at once when switched on),
// send text, read lines with a time-out, drop waiting input, with abort, progress and result
// hooks for the protocol classes built on it. The plain path never reads past a line end, so a
// TLS handshake that follows a reply is left on the socket.
class CUT_WSClient : public CUT_SecureSocketClient {
public:
  // Bound on a single blocking receive or send (a TLS handshake, a full send buffer).
  static constexpr long kIoTimeoutSeconds = 30;

  CUT_WSClient() = default;
  ~CUT_WSClient() override;

  // Connects to the dotted IPv4 `address` and `port` within `timeoutSeconds`; with TLS switched
  // on, starts TLS at once checking the server against `peerName`. 0, 98 (aborted), 16 (already
  // connected), 17 (no socket), 5 (time-out), 19 (refused or failed) or the code of StartTls.
  [[nodiscard]] virtual int Connect(unsigned port, const std::string& address, long timeoutSeconds,
                                    const std::string& peerName);
  // Ends TLS and closes the socket: 0, or 1 when the close failed; 0 without a connection.
  virtual int CloseConnection();
  [[nodiscard]] bool IsConnected() const { return socket_ != kInvalidSocket; }

  // Sends all of `data`; false when not everything went out.
  [[nodiscard]] bool Send(std::string_view data);
  // Reads one line, up to and including its LF but at most `maxChars` bytes, within
  // `timeoutSeconds`; the count read (0: nothing came in time, or the connection ended).
  [[nodiscard]] size_t ReceiveLine(std::string& line, size_t maxChars, long timeoutSeconds);
  [[nodiscard]] bool IsDataWaiting();
  // Reads and drops the input that is waiting now.
  void ClearReceiveBuffer();

  // The numeric IPv4 address of a host name (the text after its last "@"); false when the
  // name does not resolve.
  [[nodiscard]] static bool GetAddressFromName(std::string_view name, std::string& address);
  [[nodiscard]] static bool IsIPv4Address(std::string_view text);

  // Abort hook: true asks the running operation to stop.
  [[nodiscard]] virtual bool IsAborted() { return false; }
  // Progress hook (bytes so far, bytes expected): nonzero to go on; 1 unless IsAborted.
  [[nodiscard]] virtual int ShouldContinue(long long soFar, long long expected);
  // Every result of the protocol operations passes here; returned unchanged.
  [[nodiscard]] virtual int OnError(int code) { return code; }

protected:
  int socket_ = kInvalidSocket;
};
