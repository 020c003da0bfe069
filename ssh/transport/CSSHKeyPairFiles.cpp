// PEM key files of CSSHKeyPair.
#include "ssh/transport/CSSHKeyPair.h"

#include <cstring>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include "platform/PemKeyFile.h"
#include "ssh/transport/PkeyOps.h"
#include "ssh/transport/SshResult.h"

namespace ssh {
namespace {

// Counted in characters, not bytes, by CharacterCount.
constexpr size_t kMinPassPhrase = 4;
constexpr int kNamedCurves[] = {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1};

// Characters of UTF-8 text (continuation bytes not counted).
size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (const char c : text) {
    // Continuation bytes have the form 10xxxxxx. For the two bytes C3 A9, C3 & C0 is C0 and
    // counts, A9 & C0 is 80 and does not, so they make one character.
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// `userdata` is the address of LoadPrivateKey's pass phrase view. A phrase longer than OpenSSL's
// buffer yields 0 instead of a cut-off phrase, and no terminator is written because the length is
// returned.
int PassPhraseCallback(char* buf, int size, int, void* userdata) {
  const auto* pass = static_cast<const std::string_view*>(userdata);
  if (pass->empty() || pass->size() > static_cast<size_t>(size)) return 0;
  std::memcpy(buf, pass->data(), pass->size());
  return static_cast<int>(pass->size());
}

// The EC group an explicit-parameter key describes; null when it cannot be built.
EcGroupPtr ExplicitGroup(const EVP_PKEY* key) {
  OSSL_PARAM* params = nullptr;
  if (EVP_PKEY_todata(key, EVP_PKEY_KEY_PARAMETERS, &params) != 1) return EcGroupPtr();
  // EVP_PKEY_todata allocates the array, and the holder frees it once the group has been built.
  const ParamPtr holder(params);
  return EcGroupPtr(EC_GROUP_new_from_params(params, nullptr, nullptr));
}

// The same key pair on the named group `nid`.
PkeyPtr AsNamedCurve(const EVP_PKEY* key, int nid) {
  // Private number and public point are carried over unchanged, which is right only when the key's
  // own group equals the named one; DetectCurve compares them before calling.
  const BignumPtr priv = PkeyBignum(key, OSSL_PKEY_PARAM_PRIV_KEY);
  uint8_t encoded[kMaxEcPoint];
  size_t len = 0;
  const ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!priv || !builder ||
      EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded, &len) != 1 ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(nid), 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, len) != 1) {
    return PkeyPtr();
  }
  return PkeyFromParams("EC", EVP_PKEY_KEYPAIR, builder.get());
}

}  // namespace

int CSSHKeyPair::SavePrivateKey(int type, const std::filesystem::path& path, std::string_view passPhrase) const {
  // Three accented letters can take six bytes and are still refused. An empty phrase skips the
  // test, as it asks for an unencrypted file.
  if (!passPhrase.empty() && CharacterCount(passPhrase) < kMinPassPhrase) return kPasswordTooShort;
  const PkeyPtr* member = Member(type);
  if (member == nullptr) return kInvalidKeyType;
  if (!*member) return kKeysNotLoaded;

  switch (platform::WritePrivateKeyPem(path, member->get(), platform::PemKeyForm::kTraditional,
                                       passPhrase)) {
    case platform::PemKeyWrite::kOk:
      break;
    case platform::PemKeyWrite::kEncodeFailed:
      return kKeyWriteFailed;
    case platform::PemKeyWrite::kFileFailed:
      return kFileCreateFailed;
  }
  return kSshOk;
}

// The key is parsed into a local first, so an unreadable file, a wrong pass phrase or an
// unsupported type leaves the stored keys alone.
int CSSHKeyPair::LoadPrivateKey(const std::filesystem::path& path, std::string_view passPhrase) {
  if (path.empty()) return kKeyFileOpenFailed;
  const BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) {
    ERR_clear_error();
    return kKeyFileOpenFailed;
  }
  // Passing a callback also keeps OpenSSL from prompting for a pass phrase on the terminal.
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, PassPhraseCallback, &passPhrase));
  // OpenSSL's error queue belongs to the thread, so entries left by this read could be mistaken
  // for the failure of a later call.
  ERR_clear_error();
  if (!key) return kKeyImportFailed;
  int type = -1;
  switch (EVP_PKEY_get_base_id(key.get())) {
    case EVP_PKEY_RSA:
      type = kKeyRsa;
      break;
    case EVP_PKEY_DSA:
      type = kKeyDsa;
      break;
    case EVP_PKEY_EC:
      type = kKeyEcdsa;
      break;
    default:
      return kUnknownKeyFormat;
  }
  *Member(type) = std::move(key);
  // The new EC key is already in place here, because DetectCurve works on m_ec. If its curve is
  // refused, the member ends up empty and the previous EC key is gone.
  if (type == kKeyEcdsa) {
    const int rc = DetectCurve();
    if (rc != kSshOk) return rc;
  }
  RecordSize(type);
  return kSshOk;
}

// Settles m_curveNid for the key in m_ec, rewriting a key with explicit parameters as its named
// equivalent.
int CSSHKeyPair::DetectCurve() {
  int nid = PkeyCurveNid(m_ec.get());
  if (nid == 0) {
    // Explicit parameters: accept them when they equal one of the named curves.
    const EcGroupPtr group = ExplicitGroup(m_ec.get());
    for (const int named : kNamedCurves) {
      const EcGroupPtr candidate(EC_GROUP_new_by_curve_name(named));
      // EC_GROUP_cmp gives 0 for equal groups; a difference or an error moves on to the next
      // curve.
      if (!group || !candidate || EC_GROUP_cmp(group.get(), candidate.get(), nullptr) != 0) continue;
      PkeyPtr renamed = AsNamedCurve(m_ec.get(), named);
      if (renamed) {
        m_ec = std::move(renamed);
        nid = named;
      }
      break;
    }
    ERR_clear_error();
  }
  // Catches other named curves as well as explicit parameters that matched nothing or could not be
  // rebuilt, where nid is still 0.
  if (nid != NID_X9_62_prime256v1 && nid != NID_secp384r1 && nid != NID_secp521r1) {
    m_ec.reset();
    return kUnknownKeyFormat;
  }
  m_curveNid = nid;
  return kSshOk;
}

}  // namespace ssh
