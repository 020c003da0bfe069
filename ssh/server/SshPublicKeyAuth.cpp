// The "publickey" method: key queries (PK_OK) and signatures over the session id, then the
// server's key check of the user.
#include "ssh/server/SshUserAuth.h"

#include <algorithm>
#include <array>
#include <memory>

#include "session/LoginStep.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/transport/SshMessages.h"
#include "ssh/transport/cryptECDH.h"
#include "ssh/transport/cryptoDSS.h"
#include "ssh/transport/cryptoED25519.h"
#include "ssh/transport/cryptoRSA.h"

namespace ssh {
namespace {

// Number 60 belongs to the method in progress: in a "password" exchange the same number is the
// password change request.
constexpr uint8_t SSH_MSG_USERAUTH_PK_OK = 60;
constexpr int kMaxKeyFailures = 5;

using Kind = CSSHDCom::LoginAnswer::Kind;

// The key object of a signature algorithm.
struct KeyAlgorithm {
  const char* name;
  std::unique_ptr<cryptoKEX> (*make)();
};

// Gives each key class a plain function of one type, so that the table below can hold them all as
// constants.
template <typename T>
std::unique_ptr<cryptoKEX> Make() {
  return std::make_unique<T>();
}

// The RSA names share one key format but sign with different hashes, so the class is chosen by the
// algorithm name of the request and not by the blob.
constexpr std::array<KeyAlgorithm, 8> kKeyAlgorithms{{
    {"ssh-rsa", &Make<cryptoRSA>},
    {"rsa-sha2-256", &Make<cryptoRSA_SHA2_256>},
    {"rsa-sha2-512", &Make<cryptoRSA_SHA2_512>},
    {"ssh-dss", &Make<cryptoDSS>},
    {"ssh-ed25519", &Make<cryptoED25519>},
    {"ecdsa-sha2-nistp256", &Make<cryptECDH256>},
    {"ecdsa-sha2-nistp384", &Make<cryptECDH384>},
    {"ecdsa-sha2-nistp521", &Make<cryptECDH521>},
}};

const KeyAlgorithm* FindKeyAlgorithm(std::string_view name) {
  const auto found = std::find_if(kKeyAlgorithms.begin(), kKeyAlgorithms.end(),
                                  [name](const KeyAlgorithm& a) { return name == a.name; });
  return found == kKeyAlgorithms.end() ? nullptr : &*found;
}

}  // namespace

// Serves both steps of the method. A request without a signature asks whether the key is usable;
// one with a signature must verify before the server is asked about the user, and only then can
// the login succeed or go on to a password.
int SshUserAuth::PublicKey(const std::string& name) {
  // Each new key request, even a query, withdraws an earlier acceptance, so PasswordWithKeys
  // cannot build on a key that a later request replaced.
  keyAccepted_ = false;
  const bool signature = Packets().GetByte() != 0;
  const SecureBytes algorithm = Packets().GetString();
  const SecureBytes blob = Packets().GetString();
  const SecureBytes signed_ = signature ? Packets().GetString() : SecureBytes();
  if (Packets().Incoming().Truncated()) return session_.ProtocolDisconnect("");
  const KeyAlgorithm* kind = FindKeyAlgorithm(algorithm.view());
  if (kind == nullptr) return Failure("", false);
  std::unique_ptr<cryptoKEX> key = kind->make();
  CSSHBuffer blobBuffer;
  blobBuffer.Append(blob.data(), blob.size());
  if (key->SetPublicBlob(blobBuffer) != 1) return Failure("", false);
  // Nothing is proved yet, so the answer only echoes the algorithm and blob. PK_OK means that the
  // blob parsed, not that the user lists the key.
  if (!signature) {
    Packets().StartPacket(SSH_MSG_USERAUTH_PK_OK);
    Packets().PutString(algorithm.data(), static_cast<uint32_t>(algorithm.size()));
    Packets().PutString(blob.data(), static_cast<uint32_t>(blob.size()));
    return session_.SendMessage() ? 1 : 0;
  }
  // Rebuilds the bytes the client signed (RFC 4252 section 7): the session id, then the request as
  // sent, with the signature flag set. Order and encoding must match exactly or Verify fails. The
  // session id ties the signature to this connection, so it does not verify in another.
  CSSHBuffer data;
  data.PutString(session_.Transport().SessionId().span());
  data.PutByte(SSH_MSG_USERAUTH_REQUEST);
  data.PutCString(name);
  data.PutCString("ssh-connection");
  data.PutCString("publickey");
  data.PutByte(1);
  data.PutString(algorithm.span());
  data.PutString(blob.span());
  const std::span<const uint8_t> sig(signed_.data(), signed_.size());
  if (key->Verify(sig, std::span<const uint8_t>(data.GetData(), data.GetLength())) != 1) {
    session_.SessionLog(5, "pub key failure...");
    return Failure("", false);
  }
  // The session takes the name only once the signature has verified; a failed one leaves the login
  // name as it was.
  session_.SetLoginName(name);
  session_.SetCurrentAction(SessionAction::kLogin);
  // A key too small to trust fails as a key the user does not list.
  CSSHDCom::LoginAnswer answer;
  if (Takeable(name, session::kMaxUserName) && key->StrongEnough())
    answer = session_.Server().OnPublicKey(session_, name, std::span(blob.data(), blob.size()));
  if (answer.kind == Kind::kEnd) return End(answer.text);
  if (answer.kind == Kind::kAccepted) {
    keyAccepted_ = true;
    keyUser_ = name;
    // Partial success: the key counts, but the login is not complete. When only keys are offered,
    // PasswordWithKeys uses keyAccepted_ and keyUser_ to hold the password to the same user.
    if (session_.Server().GetSettings().passwordAfterKey) return Failure("password", true);
    return Succeed(std::move(answer.user));
  }
  if (session_.Server().GetSettings().authMethods != CSSHDCom::AuthMethods::kPassword) {
    const bool keysOnly =
        session_.Server().GetSettings().authMethods == CSSHDCom::AuthMethods::kPublicKey;
    // With keys only, the user lookup must agree before the password check is asked; in the other
    // mode the lookup is skipped. This answer returns before the failure is counted.
    if ((!keysOnly || session_.Server().OnUserLookup(session_, name)) &&
        session_.Server().OnPasswordCheck(name)) {
      return Failure("password", false);
    }
  }
  session_.SessionLog(5, "key check failure (" + name + ")");
  // The fifth counted failure ends the session. Password attempts add to the same counter, so two
  // of them and three failed key checks reach the limit as well.
  if (++failures_ >= kMaxKeyFailures) return End("key check failed (max fails)");
  return Failure("publickey", false);
}

}  // namespace ssh
