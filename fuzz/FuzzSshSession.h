#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "QuietSftpEvents.h"
#include "accounts/PathRights.h"
#include "session/SessionUser.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"

namespace fuzz {

// A server that is never started: logs go nowhere, "user" logs in with "pw" (or any key) into
// `home`, "change" must change its password first, "otp" waits for a code, "end" is turned away.
class FuzzSshServer : public ssh::CSSHDCom {
public:
  std::string home;

  void WriteSessionLog(int, const std::string&, const std::string*) override {}
  void WriteServerLog(const std::string&) override {}

  LoginAnswer OnLoginAttempt(ssh::CSSHUser&, std::string_view name, std::string_view password,
                             bool takeable) override {
    LoginAnswer answer;
    if (!takeable) return answer;
    if (name == "user" && password == "pw") return Accepted();
    if (name == "change") answer.kind = LoginAnswer::Kind::kChangePassword;
    if (name == "otp") answer.kind = LoginAnswer::Kind::kWrongCode;
    if (name == "end") answer = {LoginAnswer::Kind::kEnd, "turned away", {}};
    return answer;
  }
  LoginAnswer OnPublicKey(ssh::CSSHUser&, std::string_view name,
                          std::span<const uint8_t>) override {
    return name == "user" ? Accepted() : LoginAnswer{};
  }
  bool OnUserLookup(ssh::CSSHUser&, std::string_view name) override { return name == "user"; }
  bool OnPasswordCheck(std::string_view name) override { return name != "nopassword"; }
  bool OnPasswordChange(ssh::CSSHUser&, std::string_view, std::string_view password,
                        std::string& error) override {
    if (password.size() >= 3) return true;
    error = "too short";
    return false;
  }
  bool OnCurrentPassword(ssh::CSSHUser&, std::string_view password) override {
    return password == "pw";
  }
  bool OnPasswordCommand(ssh::CSSHUser&, std::string_view password, std::string& refusal) override {
    if (password.size() >= 3) return true;
    refusal = "too short";
    return false;
  }
  int CheckPathAccess(ssh::CSSHUser&, const std::string&, int, int) override {
    return kRightAllowed;
  }
  std::unique_ptr<ssh::SftpEvents> MakeSftpEvents(ssh::CSSHUser&) override {
    return std::make_unique<fuzz::QuietSftpEvents>();
  }

  // The user "user" with every right in `home`.
  LoginAnswer Accepted() const {
    LoginAnswer answer;
    answer.kind = LoginAnswer::Kind::kAccepted;
    answer.user.record.name = "user";
    answer.user.record.mayChangePassword = 1;
    answer.user.record.copyAllowed = 1;
    answer.user.root = home;
    answer.user.current = home;
    return answer;
  }
};

// A session without a socket (its output is framed and dropped) from 127.0.0.1, whose
// user-authentication and connection-protocol handlers take one message at a time.
class FuzzSshSession : public ssh::CSSHUser {
public:
  explicit FuzzSshSession(FuzzSshServer& server)
      : CSSHUser(server, -1, Loopback(), sizeof(sockaddr_in)) {}

  using Handler = int (*)(ssh::CSSHUser& session);
  static constexpr Handler kUserAuth = [](ssh::CSSHUser& s) { return s.Auth().Request(); };
  static constexpr Handler kChannelOpen = [](ssh::CSSHUser& s) { return s.Channels().Open(); };
  static constexpr Handler kChannelRequest = [](ssh::CSSHUser& s) {
    return s.Channels().Request();
  };
  static constexpr Handler kChannelData = [](ssh::CSSHUser& s) { return s.Channels().Data(); };
  static constexpr Handler kChannelEof = [](ssh::CSSHUser& s) { return s.Channels().Eof(); };
  static constexpr Handler kChannelClose = [](ssh::CSSHUser& s) { return s.Channels().Close(); };
  static constexpr Handler kWindowAdjust = [](ssh::CSSHUser& s) {
    return s.Channels().WindowAdjust();
  };

  // The message's fields after its number go to the handler, then channels handle their input
  // and send what they may: false once the session ends.
  bool Handle(Handler handler, std::span<const uint8_t> fields) {
    Packets().Incoming().Clear();
    Packets().Incoming().Append(fields.data(), static_cast<uint32_t>(fields.size()));
    const int result = handler(*this);
    Channels().ProcessInput();
    Channels().PumpOutput();
    Packets().Output().Clear();
    return result != 0 && !CloseRequested();
  }

  // Logs "user" in as a password login would.
  bool LogIn(FuzzSshServer& server) {
    SetLoginName("user");
    const bool done = Auth().Succeed(std::move(server.Accepted().user)) != 0;
    Packets().Output().Clear();
    return done;
  }

private:
  static const sockaddr* Loopback() {
    static const sockaddr_in address = [] {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      return a;
    }();
    return reinterpret_cast<const sockaddr*>(&address);
  }
};

// Records of the input: a kind byte, a two-byte big-endian length and that many bytes (cut at
// the input's end).
class Records {
public:
  explicit Records(std::span<const uint8_t> input) : rest_(input) {}

  struct Record {
    uint8_t kind;
    std::span<const uint8_t> bytes;
  };
  std::optional<Record> Next() {
    if (rest_.size() < 3) return std::nullopt;
    const uint8_t kind = rest_[0];
    const size_t length =
        std::min<size_t>(static_cast<size_t>(rest_[1]) << 8 | rest_[2], rest_.size() - 3);
    const Record record{kind, rest_.subspan(3, length)};
    rest_ = rest_.subspan(3 + length);
    return record;
  }

private:
  std::span<const uint8_t> rest_;
};

}  // namespace fuzz
