// SSH_MSG_CHANNEL_REQUEST: the request table, and the replacement of a session channel by the
// channel an "exec" or "subsystem" request asks for.
#include "ssh/server/SshChannelTable.h"

#include <string_view>

#include "ssh/server/CSSH2ChannelSession.h"
#include "ssh/server/CSSH2ChannelSftp.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/transport/SshMessages.h"
#include "text/ProtocolText.h"

namespace ssh {
namespace {

// kRefuse answers with a failure and keeps the connection; kNotAllowed also ends it if the client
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

// A text shorter than the prefix compares unequal, and substr from 0 cannot throw, even for an
// empty text.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Looks the channel up by our number but answers with RemoteId(), the client's. The requests that
// merely succeed are acknowledged without reading the fields that follow.
int SshChannelTable::Request() {
  const uint32_t recipient = Packets().GetInt();
  const SecureBytes name = Packets().GetString();
  const bool wantReply = Packets().GetByte() != 0;
  if (Packets().Incoming().Truncated()) return session_.ProtocolDisconnect("Bad channel request");
  CSSH2Channel* channel = FindByLocalId(recipient);
  if (channel == nullptr) return Reply(SSH_MSG_CHANNEL_FAILURE, recipient);
  session_.TraceLine("ChannelRequest::request for " + NeutralizeClientText(name.view()) + "\r\n");
  switch (ActionOf(name.view())) {
    case RequestAction::kSucceed:
      return wantReply ? Reply(SSH_MSG_CHANNEL_SUCCESS, channel->RemoteId()) : 1;
    case RequestAction::kRefuse:
      return wantReply ? Reply(SSH_MSG_CHANNEL_FAILURE, channel->RemoteId()) : 1;
    case RequestAction::kExec:
      return ExecOrSubsystem(*channel, true, wantReply);
    case RequestAction::kSubsystem:
      return ExecOrSubsystem(*channel, false, wantReply);
    case RequestAction::kNotAllowed:
      // Without a wanted reply the request is passed over and the connection lives on. Otherwise
      // the failure message goes out first, as nothing can follow the disconnect.
      if (!wantReply) return 1;
      if (Reply(SSH_MSG_CHANNEL_FAILURE, channel->RemoteId()) == 0) return 0;
      session_.SessionLog(5, "Channel request refused: " + NeutralizeClientText(name.view()));
      static_cast<void>(session_.DisconnectNotAllowed());
      return 0;
  }
  return 1;
}

// Picks the channel class for the command, puts it in the place of the session channel and starts
// it. Most refusals leave the connection open, but a passwd or cp command the user has no right to
// ends it.
int SshChannelTable::ExecOrSubsystem(CSSH2Channel& channel, bool exec, bool wantReply) {
  const SecureBytes text = Packets().GetString();
  if (Packets().Incoming().Truncated()) return session_.ProtocolDisconnect("Bad channel request");
  const std::string command =
      ClientToText(text.view(), session_.Server().GetSettings().charsetMode);
  const uint32_t remote = channel.RemoteId();
  const auto refuse = [&] { return wantReply ? Reply(SSH_MSG_CHANNEL_FAILURE, remote) : 1; };
  const auto refuseCommand = [&] {
    session_.SessionLog(6, "Command refused: " + NeutralizeClientText(command));
    return refuse();
  };
  // Only a channel still of type kSession and not ending can be turned into another kind.
  if (channel.Type() != ChannelType::kSession || channel.Ending()) return refuse();

  std::unique_ptr<CSSH2Channel> next;
  const CSUser& record = session_.User().record;
  // "sftp" is taken both as a subsystem and as an exec command. Every other subsystem is refused
  // in the next branch, so the branches after it deal with exec alone.
  if (command == "sftp") {
    next = std::make_unique<CSSH2ChannelSftp>(&session_);
  } else if (!exec) {
    return refuse();
  } else if (StartsWith(command, "scp ")) {
    if (!session_.Server().GetSettings().scpAllowed) return refuse();
    next = std::make_unique<CSSH2ChannelSession>(&session_, SessionMode::kScp);
  } else if (StartsWith(command, "passwd") || StartsWith(command, "cp ")) {
    const bool password = StartsWith(command, "passwd");
    // A right counts only when its flag is exactly 1. A user with copyAllowed alone who sends
    // "passwd" gets "Option not enabled..."; one with neither right gets "Permission denied..."
    // for both commands.
    const bool neither = record.mayChangePassword != 1 && record.copyAllowed != 1;
    if (neither || (password ? record.mayChangePassword != 1 : record.copyAllowed != 1)) {
      static_cast<void>(refuseCommand());
      return session_.ProtocolDisconnect(neither ? "Permission denied..."
                                                 : "Option not enabled...");
    }
    next = std::make_unique<CSSH2ChannelSession>(
        &session_, password ? SessionMode::kPassword : SessionMode::kCopy);
  } else {
    return refuseCommand();
  }

  // Type and command are set on the old channel because Replace calls TakeOver on it, and they
  // must be in place by then.
  channel.SetType(exec ? ChannelType::kExec : ChannelType::kSubsystem);
  channel.SetCommand(command);
  CSSH2Channel& replaced = Replace(channel, std::move(next));
  // The success message has to precede OnStart, or output of the command could reach the client
  // before the answer to its request.
  if (wantReply && Reply(SSH_MSG_CHANNEL_SUCCESS, remote) == 0) return 0;
  const int started = replaced.OnStart();
  PumpOutput();
  return started;
}

}  // namespace ssh
