// Public and private blobs, public key exports and fingerprints of CSSHKeyPair.
#include "ssh/transport/CSSHKeyPair.h"

#include <array>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include "ssh/transport/AnsiText.h"
#include "ssh/transport/Base64Encode.h"
#include "ssh/transport/EcValidatePublic.h"
#include "ssh/transport/PkeyOps.h"
#include "ssh/transport/SshResult.h"
#include "ssh/transport/cryptoKEX.h"

namespace ssh {
namespace {

// RFC 4716 caps a line at 72 bytes, so 70 characters stay inside the limit.
constexpr size_t kBase64LineLen = 70;

// One curve under its three identities: OpenSSL's number, the key name at the front of a blob and
// the curve identifier that follows it.
struct CurveNames {
  int nid;
  const char* keyName;
  const char* curveId;
};
constexpr CurveNames kCurves[] = {
    {NID_X9_62_prime256v1, "ecdsa-sha2-nistp256", "nistp256"},
    {NID_secp384r1, "ecdsa-sha2-nistp384", "nistp384"},
    {NID_secp521r1, "ecdsa-sha2-nistp521", "nistp521"},
};

// Null for a number outside the table, including the initial 0 of m_curveNid; WritePrivateBlob
// then writes nothing.
const CurveNames* CurveByNid(int nid) {
  for (const CurveNames& c : kCurves) {
    if (c.nid == nid) return &c;
  }
  return nullptr;
}

// Exact match on the short identifier: "nistp256" finds the first row, while the full name
// "ecdsa-sha2-nistp256" finds none.
const CurveNames* CurveById(std::string_view id) {
  for (const CurveNames& c : kCurves) {
    if (id == c.curveId) return &c;
  }
  return nullptr;
}

// Private blob fields after the name, in order.
constexpr std::array<const char*, 8> kRsaPrivateParams = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
    OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
// The order is the blob format: PutParams writes and ReadParams reads in this sequence, so
// reordering entries would make stored blobs load with their numbers swapped.
constexpr std::array<const char*, 5> kDsaPrivateParams = {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q,
                                                          OSSL_PKEY_PARAM_FFC_G, OSSL_PKEY_PARAM_PUB_KEY,
                                                          OSSL_PKEY_PARAM_PRIV_KEY};

// Writes the listed big-number parameters as mpints; false (nothing useful written) when one
// is missing.
template <size_t N>
bool PutParams(const EVP_PKEY* key, const std::array<const char*, N>& names, CSSHBuffer& out) {
  // All values are collected before the first write, so a missing parameter adds nothing to `out`
  // beyond what the caller had already put there.
  std::array<BignumPtr, N> values;
  for (size_t i = 0; i < N; ++i) {
    values[i] = PkeyBignum(key, names[i]);
    if (!values[i]) return false;
  }
  for (const BignumPtr& v : values) out.PutBignum(v.get());
  return true;
}

// Reads N mpints into the builder as the listed parameters (secret values in secure memory).
template <size_t N>
bool ReadParams(CSSHBuffer& in, const std::array<const char*, N>& names, OSSL_PARAM_BLD* builder,
                std::array<BignumPtr, N>& values) {
  for (size_t i = 0; i < N; ++i) {
    values[i].reset(BN_secure_new());
    if (!values[i] || in.GetBignum(values[i].get()) < 0 ||
        OSSL_PARAM_BLD_push_BN(builder, names[i], values[i].get()) != 1) {
      return false;
    }
  }
  return true;
}

// Serves RSA and DSA, whose blobs hold nothing but mpints after the name. An empty result covers a
// missing builder, a field that cannot be read and parameters OpenSSL refuses.
template <size_t N>
PkeyPtr ReadKey(CSSHBuffer& in, const char* keyType, const std::array<const char*, N>& names) {
  const ParamBldPtr builder(OSSL_PARAM_BLD_new());
  // Must outlive the PkeyFromParams call: the builder refers to these numbers instead of copying
  // them.
  std::array<BignumPtr, N> values;
  if (!builder || !ReadParams(in, names, builder.get(), values)) return PkeyPtr();
  return PkeyFromParams(keyType, EVP_PKEY_KEYPAIR, builder.get());
}

// Reads curve identifier, private number and public point, then builds the key from them. The
// curve comes from the blob, and `nid` changes only when a key was made.
PkeyPtr ReadEcKey(CSSHBuffer& in, int& nid) {
  const CurveNames* curve = CurveById(in.GetString().view());
  if (curve == nullptr) return PkeyPtr();
  const EcGroupPtr group(EC_GROUP_new_by_curve_name(curve->nid));
  const BignumPtr priv(BN_secure_new());
  const EcPointPtr point(group ? EC_POINT_new(group.get()) : nullptr);
  // Evaluation runs left to right: the private number is read before the point, as
  // WritePrivateBlob wrote them, and the point is validated only once it has been decoded.
  if (!group || !priv || !point || in.GetBignum(priv.get()) < 0 ||
      in.GetECPoint(group.get(), point.get()) != 0 || EcValidatePublic(group.get(), point.get()) != 0) {
    return PkeyPtr();
  }
  // The point goes back to OpenSSL uncompressed, a lead byte plus two coordinates: 1 + 2 * 32 = 65
  // bytes on nistp256, 1 + 2 * 66 = 133 on nistp521.
  uint8_t encoded[kMaxEcPoint];
  const size_t len =
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded, sizeof encoded, nullptr);
  const ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (len == 0 || !builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(curve->nid), 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, len) != 1) {
    return PkeyPtr();
  }
  PkeyPtr key = PkeyFromParams("EC", EVP_PKEY_KEYPAIR, builder.get());
  if (key) nid = curve->nid;
  return key;
}

std::string Base64(std::span<const uint8_t> bytes) {
  // Four characters for each started group of three bytes, plus one spare: 20 bytes need 4 * 7 + 1
  // = 29. The resize below cuts the text to the length really encoded, or to nothing on failure.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int len = Base64Encode(bytes.data(), bytes.size(), text.data(), text.size());
  text.resize(len < 0 ? 0 : static_cast<size_t>(len));
  return text;
}

}  // namespace

std::string Base64Lines(std::span<const uint8_t> blob) {
  const std::string text = Base64(blob);
  std::string out;
  // 100 bytes encode to 136 characters, giving lines of 70 and 66; append stops at the end of the
  // text by itself. An empty text yields no line at all.
  for (size_t at = 0; at < text.size(); at += kBase64LineLen) {
    out.append(text, at, kBase64LineLen);
    out.append("\r\n");
  }
  return out;
}

// Builds the blob aside and appends it only when complete, so a failure halfway leaves `buffer` as
// it was. GetPrivateKeyBytes relies on this to tell an absent key by a length of 0.
void CSSHKeyPair::WritePrivateBlob(int type, CSSHBuffer& buffer) const {
  CSSHBuffer blob;
  bool written = false;
  if (type == kKeyRsa && m_rsa) {
    blob.PutCString("ssh-rsa");
    written = PutParams(m_rsa.get(), kRsaPrivateParams, blob);
  } else if (type == kKeyDsa && m_dsa) {
    blob.PutCString("ssh-dss");
    written = PutParams(m_dsa.get(), kDsaPrivateParams, blob);
  } else if (type == kKeyEcdsa && m_ec) {
    const CurveNames* curve = CurveByNid(m_curveNid);
    const BignumPtr priv = PkeyBignum(m_ec.get(), OSSL_PKEY_PARAM_PRIV_KEY);
    uint8_t encoded[kMaxEcPoint];
    size_t len = 0;
    if (curve != nullptr && priv &&
        EVP_PKEY_get_octet_string_param(m_ec.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded, &len) == 1) {
      blob.PutCString(curve->keyName);
      blob.PutCString(curve->curveId);
      blob.PutBignum(priv.get());
      blob.PutString(encoded, static_cast<uint32_t>(len));
      written = true;
    }
  }
  if (written) buffer.Append(blob.Unread());
}

// Replaces the stored key from the fields in `buffer`, which are consumed even when the result is
// a failure. The name field is read first because the remaining fields depend on it.
int CSSHKeyPair::ReadPrivateBlob(int type, CSSHBuffer& buffer) {
  const SecureBytes name = buffer.GetString();
  PkeyPtr* member = Member(type);
  if (member == nullptr) return kInvalidKeyType;
  // The old key goes before the new one is parsed, so a bad blob leaves this type without a key,
  // not with the previous one.
  member->reset();
  if (buffer.Truncated()) return kInvalidKeyType;
  if (type == kKeyRsa && name.view() == "ssh-rsa") {
    *member = ReadKey(buffer, "RSA", kRsaPrivateParams);
  } else if (type == kKeyDsa && name.view() == "ssh-dss") {
    *member = ReadKey(buffer, "DSA", kDsaPrivateParams);
  } else if (type == kKeyEcdsa) {
    *member = ReadEcKey(buffer, m_curveNid);
  }
  // A key is kept only if it was built and no read ran past the end of the buffer. A name that
  // does not fit `type` also ends here, since no branch filled the member.
  if (!*member || buffer.Truncated()) {
    member->reset();
    return kInvalidKeyType;
  }
  RecordSize(type);
  return kSshOk;
}

// Key name, one space and unbroken base64, with no comment field or line end. An absent key gives
// kInvalidKeyType here, whereas the byte and text getters give kKeysNotLoaded.
int CSSHKeyPair::GetPublicKeyLine(int type, std::string& line) const {
  const std::unique_ptr<cryptoKEX> object = KeyObject(type);
  if (!object) return kInvalidKeyType;
  line = std::string(object->GetName()) + " " + Base64(object->GetPublicBlob().Unread());
  return kSshOk;
}

// Needs no separator before the end marker, because Base64Lines ends each line, the last included,
// with CR LF.
int CSSHKeyPair::GetSSH2PublicKey(int type, std::string& block) const {
  const std::unique_ptr<cryptoKEX> object = KeyObject(type);
  if (!object) return kInvalidKeyType;
  block = "---- BEGIN SSH2 PUBLIC KEY ----\r\n" + Base64Lines(object->GetPublicBlob().Unread()) +
          "---- END SSH2 PUBLIC KEY ----\r\n";
  return kSshOk;
}

// Decimal text in the order bits, exponent, modulus: a 2048-bit key with exponent 35 gives "2048
// 35 " followed by the modulus. `line` stays unchanged on failure.
int CSSHKeyPair::GetRSAKeyLine(std::string& line) const {
  const BignumPtr n = PkeyBignum(m_rsa.get(), OSSL_PKEY_PARAM_RSA_N);
  const BignumPtr e = PkeyBignum(m_rsa.get(), OSSL_PKEY_PARAM_RSA_E);
  if (!n || !e) return kInvalidKeyType;
  char* nText = BN_bn2dec(n.get());
  char* eText = BN_bn2dec(e.get());
  if (nText != nullptr && eText != nullptr) {
    line = std::to_string(BN_num_bits(n.get())) + " " + eText + " " + nText;
  }
  // BN_bn2dec hands over strings that must be released with OPENSSL_free, which accepts null, so a
  // single failed conversion needs no special case.
  OPENSSL_free(nText);
  OPENSSL_free(eText);
  return nText != nullptr && eText != nullptr ? kSshOk : kE_FAIL;
}

// Returns the same blob that the key line encodes and the fingerprints digest, as raw bytes.
int CSSHKeyPair::GetPublicKeyBytes(int type, std::vector<uint8_t>& bytes) const {
  const std::unique_ptr<cryptoKEX> object = KeyObject(type);
  if (!object) return kKeysNotLoaded;
  const std::span<const uint8_t> blob = object->GetPublicBlob().Unread();
  bytes.assign(blob.begin(), blob.end());
  return kSshOk;
}

int CSSHKeyPair::GetPublicKeyText(int type, std::string& text) const {
  std::vector<uint8_t> bytes;
  const int rc = GetPublicKeyBytes(type, bytes);
  if (rc == kSshOk) text = BytesToText(bytes);
  return rc;
}

int CSSHKeyPair::GetPrivateKeyBytes(int type, SecureBytes& bytes) const {
  CSSHBuffer blob;
  WritePrivateBlob(type, blob);
  // WritePrivateBlob reports no error, so an unknown type, an absent key and a failed export all
  // show up as an empty blob.
  if (blob.GetLength() == 0) return kKeysNotLoaded;
  bytes = SecureBytes(blob.GetData(), blob.GetLength());
  return kSshOk;
}

int CSSHKeyPair::GetPrivateKeyText(int type, SecureBytes& text) const {
  SecureBytes bytes;
  const int rc = GetPrivateKeyBytes(type, bytes);
  if (rc != kSshOk) return rc;
  std::string converted = BytesToText(bytes.span());
  text = SecureBytes(converted.data(), converted.size());
  // BytesToText returned an ordinary string holding the private key, which would otherwise stay in
  // freed memory; only the SecureBytes copy leaves the method.
  SecureWipe(converted.data(), converted.size());
  return kSshOk;
}

// Null is refused before the stored key is touched, while other input goes to ReadPrivateBlob,
// which drops the old key first.
int CSSHKeyPair::SetPrivateKeyBytes(int type, std::span<const uint8_t> bytes) {
  if (bytes.data() == nullptr) return kE_FAIL;
  CSSHBuffer blob;
  blob.Append(bytes);
  return ReadPrivateBlob(type, blob);
}

int CSSHKeyPair::SetPrivateKeyText(int type, std::string_view text) {
  const std::optional<SecureBytes> bytes = TextToBytes(text);
  if (!bytes) {
    // Text that does not convert to bytes has the same effect as a bad blob: the key of this type
    // is cleared.
    if (PkeyPtr* member = Member(type)) member->reset();
    return kInvalidKeyType;
  }
  return SetPrivateKeyBytes(type, std::span<const uint8_t>(bytes->data(), bytes->size()));
}

int CSSHKeyPair::ComputeFingerprint(int type, int choice, uint8_t* digest, int& digestLen) const {
  // Tells an unknown type from a known type with no key, which KeyObject alone would both report
  // as null.
  if (Member(type) == nullptr) return kE_FAIL;
  const std::unique_ptr<cryptoKEX> object = KeyObject(type);
  if (!object) return kKeysNotLoaded;
  const EVP_MD* md = choice == kFingerprintSha1 ? EVP_sha1() : choice == kFingerprintSha256 ? EVP_sha256() : EVP_md5();
  if (!Digest(md, object->GetPublicBlob().Unread(), digest)) return kE_FAIL;
  digestLen = EVP_MD_get_size(md);
  return kSshOk;
}

int CSSHKeyPair::GetFingerprintBytes(int type, std::vector<uint8_t>& digest, std::optional<int> choice) const {
  uint8_t bytes[EVP_MAX_MD_SIZE];
  int len = 0;
  // With no choice given, 0 matches neither named digest and so selects MD5, giving 16 bytes.
  const int rc = ComputeFingerprint(type, choice.value_or(0), bytes, len);
  if (rc == kSshOk) digest.assign(bytes, bytes + len);
  return rc;
}

int CSSHKeyPair::GetFingerprint(int type, std::string& text, std::optional<int> choice) const {
  std::vector<uint8_t> digest;
  const int rc = GetFingerprintBytes(type, digest, choice);
  // The raw digest, one character per byte, not hexadecimal: a SHA-1 fingerprint is 20 characters
  // long.
  if (rc == kSshOk) text = BytesToText(digest);
  return rc;
}

}  // namespace ssh
