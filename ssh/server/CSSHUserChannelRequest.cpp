// SSH_MSG_CHANNEL_REQUEST: the request table, and the replacement of a session channel by the
// channel an "exec" or "subsystem" request asks for.
#include <string_view>

#include "ssh/server/CSSH2ChannelSession.h"
#include "ssh/server/CSSH2ChannelSftp.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/transport/SshMessages.h"
#include "text/ProtocolText.h"

namespace ssh {
namespace {

// kRefuse answers with a failure and keeps the session, while kNotAllowed ends it if the client
// wanted a reply.
enum class RequestAction { kSucceed, kRefuse, kExec, kSubsystem, kNotAllowed };

struct RequestName {
  std::string_view name;
  bool whole;  // the name must equal `name`; else contain it
  RequestAction action;
};

// In the order they are tried; what no row names is not allowed.
constexpr RequestName kRequests[] = {
    {"pty-req", true, RequestAction::kSucceed},
    {"@", false, RequestAction::kRefuse},
    {"exec", true, RequestAction::kExec},
    {"subsystem", true, RequestAction::kSubsystem},
    {"auth-agent-req", false, RequestAction::kSucceed},
};

RequestAction ActionOf(std::string_view name) {
  for (const RequestName& row : kRequests) {
    if (row.whole ? name == row.name : name.find(row.name) != std::string_view::npos)
      return row.action;
  }
  return RequestAction::kNotAllowed;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of a short text, which then simply compares unequal; no length check
  // is needed.
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

int CSSHUser::ChannelRequest() {
  const uint32_t recipient = m_packets.GetInt();
  const SecureBytes name = m_packets.GetString();
  const bool wantReply = m_packets.GetByte() != 0;
  if (m_packets.Incoming().Truncated()) return ProtocolDisconnect("Bad channel request");
  CSSH2Channel* channel = FindChannelByLocalId(recipient);
  if (channel == nullptr) return ChannelReply(SSH_MSG_CHANNEL_FAILURE, recipient);
  Trace("ChannelRequest::request for " + NeutralizeClientText(name.view()) + "\r\n");
  switch (ActionOf(name.view())) {
    case RequestAction::kSucceed:
      // Replies carry the client's number for the channel, not the local one the request was
      // addressed to.
      return wantReply ? ChannelReply(SSH_MSG_CHANNEL_SUCCESS, channel->RemoteId()) : 1;
    case RequestAction::kRefuse:
      return wantReply ? ChannelReply(SSH_MSG_CHANNEL_FAILURE, channel->RemoteId()) : 1;
    case RequestAction::kExec:
      return ExecOrSubsystem(*channel, true, wantReply);
    case RequestAction::kSubsystem:
      return ExecOrSubsystem(*channel, false, wantReply);
    case RequestAction::kNotAllowed:
      if (!wantReply) return 1;
      // The failure reply goes out before the session is ended, since it could not follow the
      // DISCONNECT.
      if (ChannelReply(SSH_MSG_CHANNEL_FAILURE, channel->RemoteId()) == 0) return 0;
      SessionLog(5, "Channel request refused: " + NeutralizeClientText(name.view()));
      static_cast<void>(DisconnectNotAllowed());
      // Returns 0 rather than the result of DisconnectNotAllowed, so that the current read stops
      // here.
      return 0;
  }
  return 1;
}

// Turns a session channel into the one that does the work: it picks the new channel by command,
// swaps it in, replies, then starts it. Each refusal happens before the swap and leaves the
// channel in place.
int CSSHUser::ExecOrSubsystem(CSSH2Channel& channel, bool exec, bool wantReply) {
  const SecureBytes text = m_packets.GetString();
  if (m_packets.Incoming().Truncated()) return ProtocolDisconnect("Bad channel request");
  const std::string command = ClientToText(text.view(), m_server.GetSettings().charsetMode);
  // Copied now because the old channel is replaced below, while the final reply still needs its
  // number.
  const uint32_t remote = channel.RemoteId();
  const auto refuse = [&] { return wantReply ? ChannelReply(SSH_MSG_CHANNEL_FAILURE, remote) : 1; };
  if (channel.Type() != ChannelType::kSession || channel.Ending()) return refuse();

  std::unique_ptr<CSSH2Channel> next;
  const CSUser& record = m_user.record;
  // "sftp" is accepted from both request types; every other subsystem name is refused in the next
  // branch.
  if (command == "sftp") {
    next = std::make_unique<CSSH2ChannelSftp>(this);
  } else if (!exec) {
    return refuse();
  } else if (StartsWith(command, "scp ")) {
    if (!m_server.GetSettings().scpAllowed) return refuse();
    next = std::make_unique<CSSH2ChannelSession>(this, SessionMode::kScp);
  } else if (StartsWith(command, "passwd") || StartsWith(command, "cp ")) {
    const bool password = StartsWith(command, "passwd");
    // Two different endings: with neither right the text is "Permission denied...", while a user
    // with only copyAllowed who sends "passwd" gets "Option not enabled...". Both end the session,
    // after the failure reply if one was wanted.
    if (record.mayChangePassword != 1 && record.copyAllowed != 1) {
      static_cast<void>(refuse());
      return ProtocolDisconnect("Permission denied...");
    }
    if (password ? record.mayChangePassword != 1 : record.copyAllowed != 1) {
      static_cast<void>(refuse());
      return ProtocolDisconnect("Option not enabled...");
    }
    next = std::make_unique<CSSH2ChannelSession>(
        this, password ? SessionMode::kPassword : SessionMode::kCopy);
  } else {
    SessionLog(6, "Command refused: " + NeutralizeClientText(command));
    return refuse();
  }

  // Type and command are set on the old channel before the swap, as the reference must not be used
  // after it.
  channel.SetType(exec ? ChannelType::kExec : ChannelType::kSubsystem);
  channel.SetCommand(command);
  CSSH2Channel& replaced = ReplaceChannel(channel, std::move(next));
  // SUCCESS is sent before OnStart, so the client sees the reply ahead of any data the new channel
  // produces.
  if (wantReply && ChannelReply(SSH_MSG_CHANNEL_SUCCESS, remote) == 0) return 0;
  const int started = replaced.OnStart();
  // Sends what OnStart has queued without waiting for the next socket event.
  PumpChannelOutput();
  return started;
}

}  // namespace ssh
