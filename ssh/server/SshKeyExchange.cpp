// Key exchange and re-keys (RFC 4253 sections 7 to 9, RFC 4419, RFC 8308 EXT_INFO).
#include "ssh/server/SshTransport.h"

#include <chrono>
#include <thread>

#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/transport/KexServerReply.h"
#include "ssh/transport/SshMessages.h"
#include "ssh/transport/cryptoKEX.h"

namespace ssh {
namespace {

constexpr uint32_t kCookieBytes = 16;
// Two lists for key exchange and host key, then cipher, MAC, compression and language for each
// direction: 2 + 4 * 2 = 10.
constexpr int kKexInitNameLists = 10;
constexpr std::string_view kCouldNotUseKey =
    "Could not use server's key. Please contact server administrator to generate new key.";
constexpr std::string_view kUnexpectedKexMessage = "Unexpected key exchange message";
// Signature algorithms of users' public keys announced in EXT_INFO (RFC 8308).
constexpr std::string_view kServerSigAlgs = "rsa-sha2-256,rsa-sha2-512";
constexpr auto kFailedNegotiationPause = std::chrono::milliseconds(100);

}  // namespace

// The built message is kept in `serverKexInit_` because the negotiation and the exchange hash both
// need exactly the bytes that were sent.
void SshTransport::SendKexInit() {
  serverKexInit_ = BuildServerKexInit(session_.Server().BuildKexSettings(compressionEnabled_),
                                      !firstKexInitSent_);
  firstKexInitSent_ = true;
  Packets().StartPacket(SSH_MSG_KEXINIT);
  // StartPacket has already written the message number, which is also the payload's first byte, so
  // that byte is left out.
  Packets().PutBytes(std::span<const uint8_t>(serverKexInit_.payload).subspan(1));
  kexInitSent_ = true;
  static_cast<void>(session_.SendMessage());
}

// Checks the client's KEXINIT, starts the exchange hash and negotiates. The phase moves to
// kAwaitInit only at the end, so a key exchange message is refused until the whole KEXINIT has
// been accepted.
int SshTransport::KexInitMessage() {
  if (kexPhase_ != KexPhase::kIdle) return UnexpectedKexMessage();
  ++clientKexInits_;
  // A re-key started by the client: the server's KEXINIT goes first.
  if (Packets().KeysInForce() && !kexInitSent_) SendKexInit();

  const std::span<const uint8_t> fields = Packets().GetRemainder();
  // Parsing works on a copy, which leaves `fields` whole for the hash and the negotiation. The
  // name lists are skipped here just to reach the "guess follows" flag; NegotiateAlgorithms reads
  // their contents.
  CSSHBuffer parse;
  parse.Append(fields);
  if (fields.size() < kCookieBytes) return session_.ProtocolDisconnect("Malformed KEXINIT");
  parse.Consume(kCookieBytes);
  for (int i = 0; i < kKexInitNameLists; ++i) static_cast<void>(parse.GetString());
  guessedPacket_ = parse.GetByte() != 0;
  static_cast<void>(parse.GetInt());
  if (parse.Truncated()) {
    session_.Socket().CloseSocket();
    session_.RequestClose();
    return 0;
  }

  // V_C, V_S, I_C and I_S start the exchange hash.
  exchangeHash_.Clear();
  exchangeHash_.Append(identificationStrings_.Unread());
  // The hash covers the full payload, but the message number was read before this handler ran, so
  // it is put back and counted: 500 bytes of fields are hashed as length 501, the number byte,
  // then the 500 bytes.
  exchangeHash_.PutInt(static_cast<uint32_t>(fields.size() + 1));
  exchangeHash_.PutByte(SSH_MSG_KEXINIT);
  exchangeHash_.Append(fields);
  exchangeHash_.PutString(serverKexInit_.payload);
  // Lets NewKeys send this exchange's own NEWKEYS.
  newKeysSent_ = false;

  if (KexInit(fields) == 0) {
    session_.Socket().CloseSocket();
    session_.RequestClose();
    return 0;
  }
  // Has to follow KexInit, which learns from the client's first KEXINIT whether strict key
  // exchange applies. Re-keys are exempt, since other messages naturally come before them.
  if (strictKex_ && clientKexInits_ == 1 && messagesBeforeKexInit_ != 0) {
    return session_.ProtocolDisconnect(
        "Strict key exchange violation: KEXINIT was not the first packet");
  }
  kexPhase_ = KexPhase::kAwaitInit;
  return 1;
}

// Returns 0 when no exchange can follow; the caller then closes the socket. On success the method,
// host key name and key length are stored for the messages to come.
int SshTransport::KexInit(std::span<const uint8_t> fields) {
  const KexChoice choice = NegotiateAlgorithms(
      session_.Server().BuildKexSettings(compressionEnabled_), serverKexInit_, fields);
  for (const std::string& line : choice.log) session_.SessionLog(5, line);
  if (choice.result == 0) {
    if (choice.sendDisconnect) {
      session_.SendDisconnect(SSH_DISCONNECT_PROTOCOL_ERROR, choice.disconnectText);
      // The caller closes the socket as soon as this returns, so the pause leaves the disconnect
      // message some time to reach the client.
      std::this_thread::sleep_for(kFailedNegotiationPause);
    }
    return 0;
  }
  kex_ = CreateKexMethod(choice.kex);
  if (kex_ == nullptr || !InstallPendingAlgorithms(choice, Packets())) return 0;
  hostKeyName_ = choice.hostKey;
  keyMaterialLength_ = choice.keyMaterialLength;
  if (clientKexInits_ == 1) {
    // Both belong to the first exchange of a connection only.
    extInfoWanted_ = choice.extInfoWanted;
    strictKex_ = choice.clientStrictKex;
  }
  // A guess is wrong when the client's first method or host-key algorithm was not chosen.
  ignoreNextKexPacket_ = guessedPacket_ && (choice.clientFirstKex != choice.kex ||
                                            choice.clientFirstHostKey != choice.hostKey);
  return 1;
}

// Clears both flags, so at most one message per KEXINIT is dropped. If the client guessed wrongly,
// its first message is ignored with the phase still kAwaitInit, and the next one is handled
// normally.
bool SshTransport::DropGuessedPacket() {
  const bool drop = guessedPacket_ && ignoreNextKexPacket_;
  guessedPacket_ = false;
  ignoreNextKexPacket_ = false;
  return drop;
}

int SshTransport::UnexpectedKexMessage() {
  return session_.ProtocolDisconnect(kUnexpectedKexMessage);
}

// Message number 30 has several meanings: the client's DH or ECDH value, or the old group-exchange
// request. The negotiated method decides which.
int SshTransport::KexDhInitMessage() {
  if (kexPhase_ != KexPhase::kAwaitInit) return UnexpectedKexMessage();
  if (DropGuessedPacket()) return 1;
  if (kex_ != nullptr && kex_->IsGroupExchange()) {
    // The old group-exchange request (RFC 4419 section 5): the preferred size only.
    kex_->requested = Packets().GetInt();
    if (Packets().Incoming().Truncated()) return session_.ProtocolDisconnect(kUnexpectedKexMessage);
    kex_->oldRequest = true;
    SendGexGroup();
    // SendGexGroup returns nothing; its failure shows as a requested close.
    return session_.CloseRequested() ? 0 : 1;
  }
  return KexDhReply(SSH_MSG_KEXDH_INIT);
}

int SshTransport::GexRequestMessage() {
  if (kexPhase_ != KexPhase::kAwaitInit) return UnexpectedKexMessage();
  if (DropGuessedPacket()) return 1;
  if (kex_ == nullptr || !kex_->IsGroupExchange()) return UnexpectedKexMessage();
  const uint32_t minimum = Packets().GetInt();
  const uint32_t requested = Packets().GetInt();
  const uint32_t maximum = Packets().GetInt();
  // Checked before the range, so that a short message is not judged by numbers it did not contain.
  if (Packets().Incoming().Truncated()) return session_.ProtocolDisconnect(kUnexpectedKexMessage);
  if (!GexRequestInRange(minimum, requested, maximum)) {
    session_.SendDisconnect(SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE, kCouldNotUseKey);
    session_.RequestClose();
    return 0;
  }
  kex_->minimum = minimum;
  kex_->requested = requested;
  kex_->maximum = maximum;
  SendGexGroup();
  return session_.CloseRequested() ? 0 : 1;
}

// Moves the phase to kAwaitGexInit, after which a second group request is refused. Without a
// suitable group the session is asked to close and the phase stays as it was.
void SshTransport::SendGexGroup() {
  kex_->SetGroup(ChooseGexGroup(*kex_));
  const CDhGroup* group = kex_->Group();
  if (group == nullptr) {
    static_cast<void>(KexFailed(KexResultText(KexResult::kGenKeyFailed)));
    return;
  }
  Packets().StartPacket(SSH_MSG_KEX_DH_GEX_GROUP);
  Packets().PutBignum(group->p.get());
  Packets().PutBignum(group->g.get());
  kexPhase_ = KexPhase::kAwaitGexInit;
  static_cast<void>(session_.SendMessage());
}

int SshTransport::GexInitMessage() {
  if (kexPhase_ != KexPhase::kAwaitGexInit) return UnexpectedKexMessage();
  return KexDhReply(SSH_MSG_KEX_DH_GEX_INIT);
}

// Ends the session without a disconnect message to the client. The 0 lets handlers return the call
// directly.
int SshTransport::KexFailed(std::string_view logText) {
  session_.SessionLog(5, logText);
  session_.RequestClose();
  return 0;
}

// Common last step of fixed-group and group exchange; `message` only selects the number of the
// reply. A missing host key name or a failed signature is told to the client, while other failures
// are just logged before closing.
int SshTransport::KexDhReply(uint8_t message) {
  if (hostKeyName_.empty()) {
    session_.SendDisconnect(SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE, kCouldNotUseKey);
    session_.RequestClose();
    return 0;
  }
  const std::unique_ptr<cryptoKEX> signer =
      MakeHostKeySigner(hostKeyName_, session_.Server().KeyPair());
  if (signer == nullptr) return KexFailed(KexResultText(KexResult::kNoHostKey));
  if (kex_ == nullptr) return KexFailed(KexResultText(KexResult::kEcdhFailed));

  KexReplyOutput out;
  const KexResult result = ComputeKexReply({*kex_, *signer, exchangeHash_, Packets().Incoming(),
                                            keyMaterialLength_, &session_.Server().KexLock()},
                                           sessionId_, out);
  if (result == KexResult::kSignFailed) {
    session_.SendDisconnect(SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE, kCouldNotUseKey);
    session_.RequestClose();
    return 0;
  }
  if (result != KexResult::kOk) return KexFailed(KexResultText(result));

  Packets().StartPacket(message == SSH_MSG_KEXDH_INIT ? SSH_MSG_KEXDH_REPLY
                                                      : SSH_MSG_KEX_DH_GEX_REPLY);
  Packets().PutBytes(out.reply.Unread());
  if (!session_.SendMessage()) return 0;
  // The keys are handed over after the reply has gone out, and NewKeys switches them on, so the
  // reply still travels under the previous keys or none.
  if (!ApplyKexKeys(Packets(), out.keys)) return KexFailed(KexResultText(KexResult::kEcdhFailed));
  kexPhase_ = KexPhase::kAwaitNewKeys;
  return 1;
}

int SshTransport::NewKeysMessage() {
  if (kexPhase_ != KexPhase::kAwaitNewKeys) return UnexpectedKexMessage();
  return NewKeys();
}

// Switches each direction separately: sending right after our NEWKEYS, which must itself leave
// under the old keys, and receiving now that the client's has arrived. With strict key exchange
// each direction's sequence number restarts at its switch, on re-keys too.
int SshTransport::NewKeys() {
  if (!newKeysSent_) {
    newKeysSent_ = true;
    Packets().StartPacket(SSH_MSG_NEWKEYS);
    if (!session_.SendMessage()) return 0;
    if (!Packets().ActivateSendKeys()) return session_.ProtocolDisconnect(kUnexpectedKexMessage);
    if (strictKex_) Packets().ResetSendSequence();
  }
  if (!Packets().ActivateReceiveKeys()) return session_.ProtocolDisconnect(kUnexpectedKexMessage);
  if (strictKex_) Packets().ResetReceiveSequence();
  const bool first = !firstNewKeysDone_;
  firstNewKeysDone_ = true;
  // Back to idle, so the next KEXINIT is accepted, and with `kexInitSent_` cleared a re-key
  // started by the client gets a fresh answer.
  kexPhase_ = KexPhase::kIdle;
  kexInitSent_ = false;
  kex_.reset();
  if (extInfoWanted_) {
    extInfoWanted_ = false;
    // EXT_INFO has to directly follow the first NEWKEYS, so it is sent before KexEnded can release
    // channel output. The 1 is the number of extensions.
    if (first) {
      Packets().StartPacket(SSH_MSG_EXT_INFO);
      Packets().PutInt(1);
      Packets().PutCString("server-sig-algs");
      Packets().PutCString(kServerSigAlgs);
      if (!session_.SendMessage()) return 0;
    }
  }
  // Comes after the phase is idle again, because window and channel output are held back while an
  // exchange runs.
  session_.Channels().KexEnded();
  return 1;
}

// Starts a re-key from the server's side. Nothing happens before the first keys are in force,
// during an exchange, or on a closing session. SendKexInit sets `kexInitSent_`, so the client's
// answering KEXINIT does not trigger a second one.
void SshTransport::CheckRekeyLimits() {
  if (!Packets().KeysInForce() || KexInProgress() || session_.CloseRequested() ||
      !session_.Socket().HasSocket())
    return;
  const RekeyLimits& limits = session_.Server().GetSettings().rekeyLimits;
  // Reaching either limit in either direction is enough. The byte limit follows that direction's
  // own cipher: AES with its 16-byte block uses `bytesLargeBlock`, an 8-byte block uses
  // `bytesSmallBlock`.
  const auto over = [&limits](uint64_t packets, uint64_t bytes, int blockSize) {
    const uint64_t byteLimit = blockSize >= 16 ? limits.bytesLargeBlock : limits.bytesSmallBlock;
    return packets >= limits.packets || bytes >= byteLimit;
  };
  if (over(Packets().PacketsReceivedUnderKeys(), Packets().BytesReceivedUnderKeys(),
           Packets().ReceiveCipher().BlockSize()) ||
      over(Packets().PacketsSentUnderKeys(), Packets().BytesSentUnderKeys(),
           Packets().SendCipher().BlockSize())) {
    SendKexInit();
  }
}

}  // namespace ssh
