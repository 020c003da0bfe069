/*
 * Runs the server's side of the SSH key exchange, from KEXINIT to the switch to new keys.
 * kexPhase_ admits one step at a time: kIdle, kAwaitInit, kAwaitGexInit for group exchange only,
 * kAwaitNewKeys and back to kIdle; a message in the wrong phase ends the session. The exchange
 * hash is begun when the client's KEXINIT arrives and completed while the reply is computed. New
 * keys are prepared with the reply but come into use only around NEWKEYS. The same path serves the
 * first exchange and later re-keys.
 */
#include "ssh/server/CSSHUser.h"

#include <chrono>
#include <thread>

#include "ssh/server/CSSHDCom.h"
#include "ssh/transport/KexServerReply.h"
#include "ssh/transport/SshMessages.h"
#include "ssh/transport/cryptoKEX.h"

namespace ssh {
namespace {

constexpr uint32_t kCookieBytes = 16;
// Key exchange and host key take one list each; cipher, MAC, compression and language take one per
// direction: 2 + 4 * 2 = 10.
constexpr int kKexInitNameLists = 10;
constexpr std::string_view kCouldNotUseKey =
    "Could not use server's key. Please contact server administrator to generate new key.";
constexpr std::string_view kUnexpectedKexMessage = "Unexpected key exchange message";
// Signature algorithms of users' public keys announced in EXT_INFO (RFC 8308).
constexpr std::string_view kServerSigAlgs = "rsa-sha2-256,rsa-sha2-512";
constexpr auto kFailedNegotiationPause = std::chrono::milliseconds(100);

}  // namespace

// The payload is kept in serverKexInit_, because the exchange hash needs exactly the bytes that
// were sent.
void CSSHUser::SendKexInit() {
  serverKexInit_ =
      BuildServerKexInit(server_.BuildKexSettings(compressionEnabled_), !firstKexInitSent_);
  firstKexInitSent_ = true;
  if (serverKexInit_.customCiphers) server_.SetCipherSelector(99);
  packets_.StartPacket(SSH_MSG_KEXINIT);
  // The payload begins with the message number, which StartPacket has already written.
  packets_.PutBytes(std::span<const uint8_t>(serverKexInit_.payload).subspan(1));
  kexInitSent_ = true;
  static_cast<void>(SendMessage());
}

int CSSHUser::KexInitMessage() {
  if (kexPhase_ != KexPhase::kIdle) return UnexpectedKexMessage();
  ++clientKexInits_;
  // A re-key started by the client: the server's KEXINIT goes first.
  if (packets_.KeysInForce() && !kexInitSent_) SendKexInit();

  const std::span<const uint8_t> fields = packets_.GetRemainder();
  // Parsing works on a copy, so that the fields stay whole for the hash and the negotiation.
  CSSHBuffer parse;
  parse.Append(fields);
  if (fields.size() < kCookieBytes) return ProtocolDisconnect("Malformed KEXINIT");
  parse.Consume(kCookieBytes);
  for (int i = 0; i < kKexInitNameLists; ++i) static_cast<void>(parse.GetString());
  guessedPacket_ = parse.GetByte() != 0;
  static_cast<void>(parse.GetInt());
  if (parse.Truncated()) {
    socket_->CloseSocket();
    RequestClose();
    return 0;
  }

  // V_C, V_S, I_C and I_S start the exchange hash.
  exchangeHash_.Clear();
  exchangeHash_.Append(identificationStrings_.Unread());
  // The hash covers the whole payload, but the message number is no longer in the fields. It is
  // put back here: 300 bytes of fields are hashed as a string of 301.
  exchangeHash_.PutInt(static_cast<uint32_t>(fields.size() + 1));
  exchangeHash_.PutByte(SSH_MSG_KEXINIT);
  exchangeHash_.Append(fields);
  exchangeHash_.PutString(serverKexInit_.payload);
  newKeysSent_ = false;

  if (KexInit(fields) == 0) {
    socket_->CloseSocket();
    RequestClose();
    return 0;
  }
  // This can be tested only after KexInit, which learns from the client's lists whether strict
  // mode applies. Later exchanges are exempt, as other messages rightly precede them.
  if (strictKex_ && clientKexInits_ == 1 && messagesBeforeKexInit_ != 0) {
    return ProtocolDisconnect("Strict key exchange violation: KEXINIT was not the first packet");
  }
  kexPhase_ = KexPhase::kAwaitInit;
  return 1;
}

// Negotiates from both KEXINITs and installs the outcome as pending; the keys in force do not
// change. On 0 the caller closes the socket.
int CSSHUser::KexInit(std::span<const uint8_t> fields) {
  const KexChoice choice =
      NegotiateAlgorithms(server_.BuildKexSettings(compressionEnabled_), serverKexInit_, fields);
  for (const std::string& line : choice.log) SessionLog(5, line);
  if (choice.result == 0) {
    if (choice.sendDisconnect) {
      SendDisconnect(SSH_DISCONNECT_PROTOCOL_ERROR, choice.disconnectText);
      // Leaves the socket open for a moment after the disconnect, before the caller closes it.
      std::this_thread::sleep_for(kFailedNegotiationPause);
    }
    return 0;
  }
  kex_ = CreateKexMethod(choice.kex);
  if (kex_ == nullptr || !InstallPendingAlgorithms(choice, packets_)) return 0;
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

// Clears both marks whatever the answer, so at most one packet per KEXINIT is skipped.
bool CSSHUser::DropGuessedPacket() {
  const bool drop = guessedPacket_ && ignoreNextKexPacket_;
  guessedPacket_ = false;
  ignoreNextKexPacket_ = false;
  return drop;
}

int CSSHUser::UnexpectedKexMessage() { return ProtocolDisconnect(kUnexpectedKexMessage); }

// Message number 30 is shared by the plain DH or ECDH init and the old group-exchange request; the
// negotiated method decides which one this is.
int CSSHUser::KexDhInitMessage() {
  if (kexPhase_ != KexPhase::kAwaitInit) return UnexpectedKexMessage();
  if (DropGuessedPacket()) return 1;
  if (kex_ != nullptr && kex_->IsGroupExchange()) {
    // The old group-exchange request (RFC 4419 section 5): the preferred size only.
    kex_->requested = packets_.GetInt();
    if (packets_.Incoming().Truncated()) return ProtocolDisconnect(kUnexpectedKexMessage);
    kex_->oldRequest = true;
    SendGexGroup();
    // SendGexGroup returns nothing, so a failure in it shows only through the close request.
    return closeRequested_ ? 0 : 1;
  }
  return KexDhReply(SSH_MSG_KEXDH_INIT);
}

int CSSHUser::GexRequestMessage() {
  if (kexPhase_ != KexPhase::kAwaitInit) return UnexpectedKexMessage();
  if (DropGuessedPacket()) return 1;
  if (kex_ == nullptr || !kex_->IsGroupExchange()) return UnexpectedKexMessage();
  const uint32_t minimum = packets_.GetInt();
  const uint32_t requested = packets_.GetInt();
  const uint32_t maximum = packets_.GetInt();
  if (packets_.Incoming().Truncated()) return ProtocolDisconnect(kUnexpectedKexMessage);
  if (!GexRequestInRange(minimum, requested, maximum)) {
    SendDisconnect(SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE, kCouldNotUseKey);
    RequestClose();
    return 0;
  }
  kex_->minimum = minimum;
  kex_->requested = requested;
  kex_->maximum = maximum;
  SendGexGroup();
  return closeRequested_ ? 0 : 1;
}

// Moves the phase on only if a group was found; otherwise KexFailed asks for the session to close.
void CSSHUser::SendGexGroup() {
  kex_->SetGroup(ChooseGexGroup(*kex_));
  const CDhGroup* group = kex_->Group();
  if (group == nullptr) {
    static_cast<void>(KexFailed(KexResultText(KexResult::kGenKeyFailed)));
    return;
  }
  packets_.StartPacket(SSH_MSG_KEX_DH_GEX_GROUP);
  packets_.PutBignum(group->p.get());
  packets_.PutBignum(group->g.get());
  kexPhase_ = KexPhase::kAwaitGexInit;
  static_cast<void>(SendMessage());
}

int CSSHUser::GexInitMessage() {
  if (kexPhase_ != KexPhase::kAwaitGexInit) return UnexpectedKexMessage();
  return KexDhReply(SSH_MSG_KEX_DH_GEX_INIT);
}

int CSSHUser::KexFailed(std::string_view logText) {
  SessionLog(5, logText);
  RequestClose();
  return 0;
}

// Common end of plain and group exchange: signs with the host key, sends the reply and prepares
// the keys. The message argument only selects the number of the reply.
int CSSHUser::KexDhReply(uint8_t message) {
  if (hostKeyName_.empty()) {
    SendDisconnect(SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE, kCouldNotUseKey);
    RequestClose();
    return 0;
  }
  const std::unique_ptr<cryptoKEX> signer = MakeHostKeySigner(hostKeyName_, server_.KeyPair());
  if (signer == nullptr) return KexFailed(KexResultText(KexResult::kNoHostKey));
  if (kex_ == nullptr) return KexFailed(KexResultText(KexResult::kEcdhFailed));

  KexReplyOutput out;
  const KexResult result = ComputeKexReply(
      {*kex_, *signer, exchangeHash_, packets_.Incoming(), keyMaterialLength_, &server_.KexLock()},
      sessionId_, out);
  if (result == KexResult::kSignFailed) {
    SendDisconnect(SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE, kCouldNotUseKey);
    RequestClose();
    return 0;
  }
  if (result != KexResult::kOk) return KexFailed(KexResultText(result));

  packets_.StartPacket(message == SSH_MSG_KEXDH_INIT ? SSH_MSG_KEXDH_REPLY
                                                     : SSH_MSG_KEX_DH_GEX_REPLY);
  packets_.PutBytes(out.reply.Unread());
  if (!SendMessage()) return 0;
  // The new keys are only handed over here; NewKeys activates them once the client's NEWKEYS has
  // arrived.
  if (!ApplyKexKeys(packets_, out.keys)) return KexFailed(KexResultText(KexResult::kEcdhFailed));
  kexPhase_ = KexPhase::kAwaitNewKeys;
  return 1;
}

int CSSHUser::NewKeysMessage() {
  if (kexPhase_ != KexPhase::kAwaitNewKeys) return UnexpectedKexMessage();
  return NewKeys();
}

int CSSHUser::NewKeys() {
  if (!newKeysSent_) {
    newKeysSent_ = true;
    // NEWKEYS itself must still go out under the old keys, so the send keys change only after it.
    // In strict mode each direction's sequence number restarts right after its switch.
    packets_.StartPacket(SSH_MSG_NEWKEYS);
    if (!SendMessage()) return 0;
    if (!packets_.ActivateSendKeys()) return ProtocolDisconnect(kUnexpectedKexMessage);
    if (strictKex_) packets_.ResetSendSequence();
  }
  if (!packets_.ActivateReceiveKeys()) return ProtocolDisconnect(kUnexpectedKexMessage);
  if (strictKex_) packets_.ResetReceiveSequence();
  const bool first = !firstNewKeysDone_;
  firstNewKeysDone_ = true;
  kexPhase_ = KexPhase::kIdle;
  kexInitSent_ = false;
  kex_.reset();
  if (extInfoWanted_) {
    extInfoWanted_ = false;
    // EXT_INFO goes out only after the first exchange of a connection. The 1 is the number of
    // extensions that follow.
    if (first) {
      packets_.StartPacket(SSH_MSG_EXT_INFO);
      packets_.PutInt(1);
      packets_.PutCString("server-sig-algs");
      packets_.PutCString(kServerSigAlgs);
      if (!SendMessage()) return 0;
    }
  }
  // Comes last, so that EXT_INFO stays the first packet after the server's NEWKEYS, as RFC 8308
  // asks.
  channels_.KexEnded();
  return 1;
}

// Starts a re-key once either direction reaches its packet or byte limit. It does nothing while an
// exchange is running, so no second KEXINIT is sent.
void CSSHUser::CheckRekeyLimits() {
  if (!packets_.KeysInForce() || KexInProgress() || closeRequested_ || !socket_->HasSocket())
    return;
  const RekeyLimits& limits = server_.GetSettings().rekeyLimits;
  const auto over = [&limits](uint64_t packets, uint64_t bytes, int blockSize) {
    // Ciphers with small blocks, such as 3DES with 8 bytes, have a byte limit of their own,
    // because repeated blocks become likely after far less data than with 16. Each direction is
    // judged by its own cipher.
    const uint64_t byteLimit = blockSize >= 16 ? limits.bytesLargeBlock : limits.bytesSmallBlock;
    return packets >= limits.packets || bytes >= byteLimit;
  };
  if (over(packets_.PacketsReceivedUnderKeys(), packets_.BytesReceivedUnderKeys(),
           packets_.ReceiveCipher().BlockSize()) ||
      over(packets_.PacketsSentUnderKeys(), packets_.BytesSentUnderKeys(),
           packets_.SendCipher().BlockSize())) {
    SendKexInit();
  }
}

}  // namespace ssh
