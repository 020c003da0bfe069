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
constexpr int kKexInitNameLists = 10;
constexpr std::string_view kCouldNotUseKey =
    "Could not use server's key. Please contact server administrator to generate new key.";
constexpr std::string_view kUnexpectedKexMessage = "Unexpected key exchange message";
// Signature algorithms of users' public keys announced in EXT_INFO (RFC 8308).
constexpr std::string_view kServerSigAlgs = "rsa-sha2-256,rsa-sha2-512";
constexpr auto kFailedNegotiationPause = std::chrono::milliseconds(100);

}  // namespace

void CSSHUser::SendKexInit() {
  m_serverKexInit = BuildServerKexInit(m_server.BuildKexSettings(m_compressionEnabled), !m_firstKexInitSent);
  m_firstKexInitSent = true;
  if (m_serverKexInit.customCiphers) m_server.SetCipherSelector(99);
  m_packets.StartPacket(SSH_MSG_KEXINIT);
  m_packets.PutBytes(std::span<const uint8_t>(m_serverKexInit.payload).subspan(1));
  m_kexInitSent = true;
  static_cast<void>(SendMessage());
}

int CSSHUser::KexInitMessage() {
  if (m_kexPhase != KexPhase::kIdle) return UnexpectedKexMessage();
  ++m_clientKexInits;
  // A re-key started by the client: the server's KEXINIT goes first.
  if (m_packets.KeysInForce() && !m_kexInitSent) SendKexInit();

  const std::span<const uint8_t> fields = m_packets.GetRemainder();
  CSSHBuffer parse;
  parse.Append(fields);
  if (fields.size() < kCookieBytes) return ProtocolDisconnect("Malformed KEXINIT");
  parse.Consume(kCookieBytes);
  for (int i = 0; i < kKexInitNameLists; ++i) static_cast<void>(parse.GetString());
  m_guessedPacket = parse.GetByte() != 0;
  static_cast<void>(parse.GetInt());
  if (parse.Truncated()) {
    m_socket->CloseSocket();
    RequestClose();
    return 0;
  }

  // V_C, V_S, I_C and I_S start the exchange hash.
  m_exchangeHash.Clear();
  m_exchangeHash.Append(m_identificationStrings.Unread());
  m_exchangeHash.PutInt(static_cast<uint32_t>(fields.size() + 1));
  m_exchangeHash.PutByte(SSH_MSG_KEXINIT);
  m_exchangeHash.Append(fields);
  m_exchangeHash.PutString(m_serverKexInit.payload);
  m_newKeysSent = false;

  if (KexInit(fields) == 0) {
    m_socket->CloseSocket();
    RequestClose();
    return 0;
  }
  if (m_strictKex && m_clientKexInits == 1 && m_messagesBeforeKexInit != 0) {
    return ProtocolDisconnect("Strict key exchange violation: KEXINIT was not the first packet");
  }
  m_kexPhase = KexPhase::kAwaitInit;
  return 1;
}

int CSSHUser::KexInit(std::span<const uint8_t> fields) {
  const KexChoice choice = NegotiateAlgorithms(m_server.BuildKexSettings(m_compressionEnabled), m_serverKexInit, fields);
  for (const std::string& line : choice.log) SessionLog(5, line);
  if (choice.result == 0) {
    if (choice.sendDisconnect) {
      SendDisconnect(SSH_DISCONNECT_PROTOCOL_ERROR, choice.disconnectText);
      std::this_thread::sleep_for(kFailedNegotiationPause);
    }
    return 0;
  }
  m_kex = CreateKexMethod(choice.kex);
  if (m_kex == nullptr || !InstallPendingAlgorithms(choice, m_packets)) return 0;
  m_hostKeyName = choice.hostKey;
  m_keyMaterialLength = choice.keyMaterialLength;
  if (m_clientKexInits == 1) {
    // Both belong to the first exchange of a connection only.
    m_extInfoWanted = choice.extInfoWanted;
    m_strictKex = choice.clientStrictKex;
  }
  // A guess is wrong when the client's first method or host-key algorithm was not chosen.
  m_ignoreNextKexPacket =
      m_guessedPacket && (choice.clientFirstKex != choice.kex || choice.clientFirstHostKey != choice.hostKey);
  return 1;
}

bool CSSHUser::DropGuessedPacket() {
  const bool drop = m_guessedPacket && m_ignoreNextKexPacket;
  m_guessedPacket = false;
  m_ignoreNextKexPacket = false;
  return drop;
}

int CSSHUser::UnexpectedKexMessage() { return ProtocolDisconnect(kUnexpectedKexMessage); }

int CSSHUser::KexDhInitMessage() {
  if (m_kexPhase != KexPhase::kAwaitInit) return UnexpectedKexMessage();
  if (DropGuessedPacket()) return 1;
  if (m_kex != nullptr && m_kex->IsGroupExchange()) {
    // The old group-exchange request (RFC 4419 section 5): the preferred size only.
    m_kex->requested = m_packets.GetInt();
    if (m_packets.Incoming().Truncated()) return ProtocolDisconnect(kUnexpectedKexMessage);
    m_kex->oldRequest = true;
    SendGexGroup();
    return m_closeRequested ? 0 : 1;
  }
  return KexDhReply(SSH_MSG_KEXDH_INIT);
}

int CSSHUser::GexRequestMessage() {
  if (m_kexPhase != KexPhase::kAwaitInit) return UnexpectedKexMessage();
  if (DropGuessedPacket()) return 1;
  if (m_kex == nullptr || !m_kex->IsGroupExchange()) return UnexpectedKexMessage();
  const uint32_t minimum = m_packets.GetInt();
  const uint32_t requested = m_packets.GetInt();
  const uint32_t maximum = m_packets.GetInt();
  if (m_packets.Incoming().Truncated()) return ProtocolDisconnect(kUnexpectedKexMessage);
  if (!GexRequestInRange(minimum, requested, maximum)) {
    SendDisconnect(SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE, kCouldNotUseKey);
    RequestClose();
    return 0;
  }
  m_kex->minimum = minimum;
  m_kex->requested = requested;
  m_kex->maximum = maximum;
  SendGexGroup();
  return m_closeRequested ? 0 : 1;
}

void CSSHUser::SendGexGroup() {
  m_kex->SetGroup(ChooseGexGroup(*m_kex));
  const CDhGroup* group = m_kex->Group();
  if (group == nullptr) {
    static_cast<void>(KexFailed(KexResultText(KexResult::kGenKeyFailed)));
    return;
  }
  m_packets.StartPacket(SSH_MSG_KEX_DH_GEX_GROUP);
  m_packets.PutBignum(group->p.get());
  m_packets.PutBignum(group->g.get());
  m_kexPhase = KexPhase::kAwaitGexInit;
  static_cast<void>(SendMessage());
}

int CSSHUser::GexInitMessage() {
  if (m_kexPhase != KexPhase::kAwaitGexInit) return UnexpectedKexMessage();
  return KexDhReply(SSH_MSG_KEX_DH_GEX_INIT);
}

int CSSHUser::KexFailed(std::string_view logText) {
  SessionLog(5, logText);
  RequestClose();
  return 0;
}

int CSSHUser::KexDhReply(uint8_t message) {
  if (m_hostKeyName.empty()) {
    SendDisconnect(SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE, kCouldNotUseKey);
    RequestClose();
    return 0;
  }
  const std::unique_ptr<cryptoKEX> signer = MakeHostKeySigner(m_hostKeyName, m_server.KeyPair());
  if (signer == nullptr) return KexFailed(KexResultText(KexResult::kNoHostKey));
  if (m_kex == nullptr) return KexFailed(KexResultText(KexResult::kEcdhFailed));

  KexReplyOutput out;
  const KexResult result = ComputeKexReply(
      {*m_kex, *signer, m_exchangeHash, m_packets.Incoming(), m_keyMaterialLength, &m_server.KexLock()}, m_sessionId,
      out);
  if (result == KexResult::kSignFailed) {
    SendDisconnect(SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE, kCouldNotUseKey);
    RequestClose();
    return 0;
  }
  if (result != KexResult::kOk) return KexFailed(KexResultText(result));

  m_packets.StartPacket(message == SSH_MSG_KEXDH_INIT ? SSH_MSG_KEXDH_REPLY : SSH_MSG_KEX_DH_GEX_REPLY);
  m_packets.PutBytes(out.reply.Unread());
  if (!SendMessage()) return 0;
  if (!ApplyKexKeys(m_packets, out.keys)) return KexFailed(KexResultText(KexResult::kEcdhFailed));
  m_kexPhase = KexPhase::kAwaitNewKeys;
  return 1;
}

int CSSHUser::NewKeysMessage() {
  if (m_kexPhase != KexPhase::kAwaitNewKeys) return UnexpectedKexMessage();
  return NewKeys();
}

int CSSHUser::NewKeys() {
  if (!m_newKeysSent) {
    m_newKeysSent = true;
    m_packets.StartPacket(SSH_MSG_NEWKEYS);
    if (!SendMessage()) return 0;
    if (!m_packets.ActivateSendKeys()) return ProtocolDisconnect(kUnexpectedKexMessage);
    if (m_strictKex) m_packets.ResetSendSequence();
  }
  if (!m_packets.ActivateReceiveKeys()) return ProtocolDisconnect(kUnexpectedKexMessage);
  if (m_strictKex) m_packets.ResetReceiveSequence();
  const bool first = !m_firstNewKeysDone;
  m_firstNewKeysDone = true;
  m_kexPhase = KexPhase::kIdle;
  m_kexInitSent = false;
  m_kex.reset();
  if (m_extInfoWanted) {
    m_extInfoWanted = false;
    if (first) {
      m_packets.StartPacket(SSH_MSG_EXT_INFO);
      m_packets.PutInt(1);
      m_packets.PutCString("server-sig-algs");
      m_packets.PutCString(kServerSigAlgs);
      if (!SendMessage()) return 0;
    }
  }
  // Window and channel output held back during the exchange go out now.
  for (const auto& channel : m_channels) channel->GiveBackWindow();
  PumpChannelOutput();
  return 1;
}

void CSSHUser::CheckRekeyLimits() {
  if (!m_packets.KeysInForce() || KexInProgress() || m_closeRequested || !m_socket->HasSocket()) return;
  const RekeyLimits& limits = m_server.GetSettings().rekeyLimits;
  const auto over = [&limits](uint64_t packets, uint64_t bytes, int blockSize) {
    const uint64_t byteLimit = blockSize >= 16 ? limits.bytesLargeBlock : limits.bytesSmallBlock;
    return packets >= limits.packets || bytes >= byteLimit;
  };
  if (over(m_packets.PacketsReceivedUnderKeys(), m_packets.BytesReceivedUnderKeys(),
           m_packets.ReceiveCipher().BlockSize()) ||
      over(m_packets.PacketsSentUnderKeys(), m_packets.BytesSentUnderKeys(), m_packets.SendCipher().BlockSize())) {
    SendKexInit();
  }
}

}  // namespace ssh
