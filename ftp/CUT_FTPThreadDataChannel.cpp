// Data connections of the FTP session: PASV and EPSV listeners (with the domain's passive port
// range), PORT and EPRT targets, and the opening of the connection before a transfer or listing.
//
// RFC 2577: a passive listener takes only the control connection's client, and PORT and EPRT
// may only name the control connection's client, so a third host can never be made a target.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/CActivityLog.h"
#include "common/SystemInfo.h"
#include "ftp/CUT_FTPServer.h"
#include "ftp/CUT_FTPThread.h"
#include "ftp/CUT_FTPThreadData.h"
#include "ftp/FtpDataAddress.h"
#include "net/CUT_ERR.h"
#include "net/SocketAddress.h"

namespace {

// Tries of a passive port range before PASV fails.
constexpr int kPassivePortTries = 128;
// Ports below this are refused when the domain refuses low ports.
constexpr unsigned kLowPortLimit = 1024;
// Seconds a data connection may take when the control connection has no receive time-out.
constexpr int kDefaultDataWaitSeconds = 30;

bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
  net::AddressKey first{};
  net::AddressKey second{};
  int firstV6 = 0;
  int secondV6 = 0;
  return net::KeyOfSockaddr(reinterpret_cast<const sockaddr*>(&a), first, firstV6) &&
         net::KeyOfSockaddr(reinterpret_cast<const sockaddr*>(&b), second, secondV6) &&
         first == second && firstV6 == secondV6;
}

bool IsAnyAddress(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr == htonl(INADDR_ANY);
  }
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
  return std::memcmp(&v6, &in6addr_any, sizeof v6) == 0;
}

// Dotted text of an IPv4 address (also of an IPv4-mapped IPv6 one); empty for another.
std::string IPv4Text(sockaddr_storage address) {
  net::UnmapIPv4(address);
  if (address.ss_family != AF_INET) return {};
  return net::FormatSockaddr(reinterpret_cast<const sockaddr*>(&address));
}

// The first IPv4 address of a host name as dotted text; empty when it has none.
std::string ResolveIPv4(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
  sockaddr_storage address{};
  std::memcpy(&address, found->ai_addr, std::min<size_t>(found->ai_addrlen, sizeof address));
  ::freeaddrinfo(found);
  return IPv4Text(address);
}

bool IsIPv4Text(const std::string& text) {
  in_addr unused{};
  return ::inet_pton(AF_INET, text.c_str(), &unused) == 1;
}

}  // namespace

// ---- Passive listener ----------------------------------------------------------------------

void CUT_FTPThread::GetLocalAddressText(std::string& out) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(Socket(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return;
  const std::string text = IPv4Text(local);
  if (!text.empty()) out = text;
}

bool CUT_FTPThread::DataTlsWanted() const { return tlsAvailable_ && controlTls_ && !clearData_; }

void CUT_FTPThread::NewDataConnection() {
  dataConnection_.reset();
  dataConnection_ = std::make_unique<CUT_FTPThreadData>(*this, descriptors_);
  dataConnection_->CopyTlsSettings(*FtpServer());
  dataConnection_->EnableTls(DataTlsWanted());
}

int CUT_FTPThread::SetupPassiveListener(int extended) {
  if (ClientOpenShortage("Could not open a data listener") != 0) return 0;
  const FtpServerSettings& settings = FtpServer()->Settings();
  NewDataConnection();
  const sockaddr_storage* listener = FtpServer()->ListenerAddress(ListenerIndex());
  const int family = listener != nullptr ? listener->ss_family : PeerAddress().ss_family;
  const sockaddr* local = listener != nullptr && !IsAnyAddress(*listener)
                              ? reinterpret_cast<const sockaddr*>(listener)
                              : nullptr;
  if (settings.passivePortLow < 1 && settings.passivePortHigh < 1) {
    if (dataConnection_->ListenOnDataPort(0, 1, family, local) != 0) {
      LogDataListenerFailure();
      return 0;
    }
  } else {
    bool listening = false;
    for (int attempt = 0; attempt < kPassivePortTries && !listening; ++attempt) {
      const int port = FtpServer()->NextPassivePort();
      listening = dataConnection_->ListenOnDataPort(static_cast<unsigned>(port), 1, family, local) == 0;
    }
    if (!listening) {
      LogDataListenerFailure();
      return 0;
    }
  }
  dataPort_ = dataConnection_->DataPort();
  if (extended != 0) return 1;

  const std::string address = PassiveAddressText(listener);
  if (address.empty()) return 0;
  std::string reply = address;
  for (char& c : reply) {
    if (c == '.') c = ',';
  }
  passiveReply_ = reply + "," + std::to_string(dataPort_ >> 8) + "," + std::to_string(dataPort_ & 0xFF);
  if (dataPort_ < kLowPortLimit && settings.refuseLowPorts) return 0;
  return 1;
}

void CUT_FTPThread::LogDataListenerFailure() {
  (void)FtpServer()->ReportStatus(SessionPrefix() + " Could not open a data listener: " +
                                  GetErrorText(dataConnection_->ListenError()));
}

// The IPv4 address a PASV reply announces: the domain's passive address (a host name to resolve
// when the domain says so, falling back to its bind address), else the listener's own address,
// else the control connection's local address. Empty when there is no IPv4 address to give.
std::string CUT_FTPThread::PassiveAddressText(const sockaddr_storage* listener) {
  const FtpServerSettings& settings = FtpServer()->Settings();
  const std::optional<std::string>& passive = FtpServer()->PassiveAddress();
  std::string text;
  if (settings.resolveAddress) {
    const std::optional<std::string>& bind = FtpServer()->BindAddress();
    const std::string name = passive ? *passive : bind.value_or(std::string());
    text = ResolveIPv4(name);
  } else if (passive && IsIPv4Text(*passive)) {
    text = *passive;
  }
  if (text.empty() && listener != nullptr && !IsAnyAddress(*listener)) text = IPv4Text(*listener);
  if (text.empty()) GetLocalAddressText(text);
  return text;
}

// ---- Active targets ------------------------------------------------------------------------

int CUT_FTPThread::ParsePortArgument(std::string_view text, int extended) {
  sockaddr_storage peer = PeerAddress();
  net::UnmapIPv4(peer);
  const bool refuseLow = FtpServer()->Settings().refuseLowPorts;
  sockaddr_storage named{};
  long port = -1;
  const int parsed = ftp::ParseDataAddress(text, extended, named, port);
  if (parsed != 1) return parsed;
  if (!SameHost(named, peer)) return 0;
  if (refuseLow && static_cast<unsigned>(port) < kLowPortLimit) return 0;
  dataPort_ = static_cast<unsigned>(port);
  return 1;
}

// ---- Opening -------------------------------------------------------------------------------

int CUT_FTPThread::DataWaitSeconds() const {
  const int seconds = GetReceiveTimeout() / 1000;
  return seconds > 0 ? seconds : kDefaultDataWaitSeconds;
}

int CUT_FTPThread::OpenDataConnection() {
  if (ClientOpenShortage("Could not open a data connection") != 0) {
    CloseDataConnection(true);
    return 1;
  }
  if (passive_) {
    if (!dataConnection_ || dataConnection_->WaitForDataConnection(DataWaitSeconds()) != 0) {
      if (dataConnection_) dataConnection_->CloseChannel();
      passive_ = false;
      return 1;
    }
    dataConnection_->EnableTls(DataTlsWanted());
    const int code = dataConnection_->AcceptDataConnection();
    if (code != 0) {
      LogDescriptorShortage("Could not accept a data connection", errno);
      (void)FtpServer()->WriteLog(kLogStatus, std::string("Security error - ") + CUT_ERR::GetErrorString(code));
      dataConnection_->CloseChannel();
      passive_ = false;
      return 1;
    }
  } else {
    NewDataConnection();
    sockaddr_storage peer = PeerAddress();
    net::UnmapIPv4(peer);
    if (dataPort_ == 0) dataPort_ = ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
    const std::string host = net::FormatSockaddr(reinterpret_cast<const sockaddr*>(&peer));
    const int code = dataConnection_->ConnectTo(dataPort_, host.c_str(), DataWaitSeconds(), peer.ss_family,
                                                SOCK_STREAM, nullptr);
    if (code != 0) {
      LogDescriptorShortage("Could not open a data connection", errno);
      dataConnection_->CloseChannel();
      return 1;
    }
  }
  const FtpServerSettings& settings = FtpServer()->Settings();
  if (settings.sendBuffer > 0) (void)dataConnection_->SetSendBufferSize(settings.sendBuffer);
  if (settings.receiveBuffer > 0) (void)dataConnection_->SetReceiveBufferSize(settings.receiveBuffer);
  return 0;
}

void CUT_FTPThread::CloseDataConnection(bool keepObject) {
  if (dataConnection_) dataConnection_->CloseChannel();
  if (!keepObject) dataConnection_.reset();
  passive_ = false;
}

// ---- Commands ------------------------------------------------------------------------------

void CUT_FTPThread::OnPort() { PortCommand(0); }
void CUT_FTPThread::OnEprt() { PortCommand(1); }

void CUT_FTPThread::PortCommand(int extended) {
  passive_ = false;
  if (argument_.empty()) {
    Refuse("500 PORT: command not understood...\r\n");
    return;
  }
  const int parsed = ParsePortArgument(argument_, extended);
  if (parsed == 1) {
    Reply("200 PORT command successful\r\n");
  } else if (parsed == 522) {
    Refuse("522 Network protocol not supported, use (1,2)\r\n");
  } else {
    Refuse("550 PORT failed...\r\n");
  }
}

void CUT_FTPThread::OnPasv() { PassiveCommand(0); }
void CUT_FTPThread::OnEpsv() { PassiveCommand(1); }

void CUT_FTPThread::PassiveCommand(int extended) {
  if (SetupPassiveListener(extended) != 1) {
    passive_ = false;
    Refuse("550 PASV failed...\r\n");
    return;
  }
  passive_ = true;
  if (extended == 0) {
    Reply("227 Entering Passive Mode (" + passiveReply_ + ").\r\n");
    return;
  }
  Reply("229 Entering Extended Passive Mode (|||" + std::to_string(dataPort_) + "|)\r\n");
}
