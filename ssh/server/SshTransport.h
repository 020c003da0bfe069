#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ssh/transport/CSSHBuffer.h"
#include "ssh/transport/CSSHPacketLayer.h"
#include "ssh/transport/KexNegotiation.h"
#include "ssh/transport/SecureBytes.h"
#include "ssh/transport/cryptoDH.h"

namespace ssh {

class CSSHUser;

// The transport of a session (RFC 4253): the identification lines, algorithm negotiation, key
// exchange and re-keys, NEWKEYS and EXT_INFO, the service request, and the message table that
// dispatches every message the session reads. Message order is enforced: before the first
// NEWKEYS only transport messages, during an exchange only its own messages, user
// authentication only after "ssh-userauth" was accepted, the connection protocol only after
// authentication; a violation ends the connection with a protocol-error DISCONNECT. Strict key
// exchange ("kex-strict-c-v00@openssh.com") is honoured. The session owns it and its socket and
// packet layer; it runs on the connection thread.
//
// Handlers read the rest of the message after its number from the session's packet layer; 1
// goes on, 0 ends the current read.
class SshTransport {
public:
  SshTransport(CSSHUser& session, bool compression)
      : session_(session), compressionEnabled_(compression) {}
  SshTransport(const SshTransport&) = delete;
  SshTransport& operator=(const SshTransport&) = delete;

  // The client's identification line has arrived and was taken.
  [[nodiscard]] bool IdentificationExchanged() const { return identificationExchanged_; }
  // The bytes of the received data the identification line used; 0 when the connection must
  // end (the socket is closed then). A line not yet complete uses every byte given.
  [[nodiscard]] int ExchangeIdentification(const uint8_t* bytes, uint32_t count);
  // Builds and sends the server's KEXINIT for the next exchange.
  void SendKexInit();
  // One message of the loop: 1 goes on, 0 ends the read.
  int Dispatch(uint8_t number);
  // Starts a re-key when a direction nears its limits and no exchange is under way.
  void CheckRekeyLimits();
  // A key exchange is under way: until it ends, only transport messages may be sent.
  [[nodiscard]] bool KexInProgress() const { return kexInitSent_ || kexPhase_ != KexPhase::kIdle; }
  const SecureBytes& SessionId() const { return sessionId_; }

private:
  enum class KexPhase {
    kIdle,          // no exchange: between NEWKEYS and the client's next KEXINIT
    kAwaitInit,     // the client's KEXINIT is in; its first exchange message is awaited
    kAwaitGexInit,  // the group-exchange group went out; KEX_DH_GEX_INIT is awaited
    kAwaitNewKeys,  // the reply went out; the client's NEWKEYS is awaited
  };
  // Which state a message number needs (see the class comment).
  enum class Gate { kTransport, kKex, kService, kUserAuth, kConnection, kOther };
  struct MessageRow;
  static const MessageRow* FindRow(uint8_t number);
  static Gate GateOf(uint8_t number);
  // Why the message may not arrive now; nullptr when it may.
  const char* RefusalOf(uint8_t number, const MessageRow* row) const;
  int Unimplemented();
  int Ignore() { return 1; }
  int ServiceRequest();

  // Key exchange (SshKeyExchange.cpp).
  // Negotiation against the client's KEXINIT (the payload after the message number).
  [[nodiscard]] int KexInit(std::span<const uint8_t> fields);
  // Answers the client's exchange message (30 or 32) with the reply and keys the pending
  // ciphers and MACs.
  [[nodiscard]] int KexDhReply(uint8_t message);
  [[nodiscard]] int NewKeys();
  int UnexpectedKexMessage();
  int KexInitMessage();
  int KexDhInitMessage();
  int GexRequestMessage();
  int GexInitMessage();
  int NewKeysMessage();
  // A wrongly guessed exchange packet of the client is dropped (RFC 4253 section 7); true when
  // this message was that packet.
  bool DropGuessedPacket();
  void SendGexGroup();
  // A failed key exchange: logs the text and ends the session; 0.
  int KexFailed(std::string_view logText);
  [[nodiscard]] CSSHPacketLayer& Packets() const;

  CSSHUser& session_;
  const bool compressionEnabled_;

  // Identification.
  bool identificationExchanged_ = false;
  std::string identificationPending_;  // bytes of a line not yet complete
  CSSHBuffer identificationStrings_;   // string V_C, string V_S

  // Key exchange.
  CSSHBuffer exchangeHash_;
  ServerKexInit serverKexInit_;
  bool firstKexInitSent_ = false;
  bool kexInitSent_ = false;  // the server's KEXINIT of the coming or current exchange is out
  KexPhase kexPhase_ = KexPhase::kIdle;
  std::unique_ptr<cryptoDH> kex_;
  std::string hostKeyName_;
  uint32_t keyMaterialLength_ = 32;
  SecureBytes sessionId_;
  bool guessedPacket_ = false;
  bool ignoreNextKexPacket_ = false;
  bool newKeysSent_ = false;
  bool extInfoWanted_ = false;
  bool strictKex_ = false;
  bool firstNewKeysDone_ = false;
  uint32_t clientKexInits_ = 0;
  uint64_t messagesBeforeKexInit_ = 0;

  // Services.
  bool userAuthAccepted_ = false;
};

}  // namespace ssh
