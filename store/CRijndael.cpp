/*
 * Encrypts and decrypts whole blocks through OpenSSL's EVP functions. Both directions share Run,
 * and MakeKey must come first: without a key Run gives false and empty output.
 */
#include "store/CRijndael.h"

#include <algorithm>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

}  // namespace

CRijndael::~CRijndael() { OPENSSL_cleanse(key_.data(), key_.size()); }

void CRijndael::MakeKey(std::span<const uint8_t, kKeySize> key) {
  std::copy(key.begin(), key.end(), key_.begin());
  keyed_ = true;
}

bool CRijndael::Encrypt(std::string_view in, std::string& out) const { return Run(in, out, true); }

bool CRijndael::Decrypt(std::string_view in, std::string& out) const { return Run(in, out, false); }

bool CRijndael::Run(std::string_view in, std::string& out, bool encrypt) const {
  out.clear();
  if (!keyed_ || in.size() % kBlockSize != 0) return false;
  if (in.empty()) return true;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key_.data(), nullptr, encrypt ? 1 : 0) != 1) {
    return false;
  }
  // The input is already whole blocks; the default padding would add a block when encrypting and
  // look for one when decrypting.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // One spare block for the update call: 32 bytes of input get room for 48, cut to the real length
  // at the end.
  out.resize(in.size() + kBlockSize);
  int len = 0;
  if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                       reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1) {
    // Partial output may hold plain text, so it is wiped before it is dropped.
    OPENSSL_cleanse(out.data(), out.size());
    out.clear();
    return false;
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &tail) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(len + tail));
  return true;
}
