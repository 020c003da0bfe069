/*
 * Encodes a private key as PEM into an OpenSSL secure-memory BIO, then hands the text to
 * WriteFileAtomically. Nothing is written to the path unless the encoding succeeded.
 */
#include "platform/PemKeyFile.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "platform/AtomicFile.h"
#include "platform/OpenSslPtr.h"

namespace platform {

PemKeyWrite WritePrivateKeyPem(const std::filesystem::path& path, EVP_PKEY* key, PemKeyForm form,
                               std::string_view passPhrase) {
  const BioPtr bio(BIO_new(BIO_s_secmem()));
  if (!bio || key == nullptr) return PemKeyWrite::kEncodeFailed;
  // A null cipher makes OpenSSL write the key unencrypted and leave the pass phrase arguments
  // unused.
  const EVP_CIPHER* cipher = passPhrase.empty() ? nullptr : EVP_des_ede3_cfb64();
  const auto* pass = reinterpret_cast<const unsigned char*>(passPhrase.data());
  const int length = static_cast<int>(passPhrase.size());
  const int written =
      form == PemKeyForm::kTraditional
          ? PEM_write_bio_PrivateKey_traditional(bio.get(), key, cipher, pass, length, nullptr,
                                                 nullptr)
          : PEM_write_bio_PrivateKey(bio.get(), key, cipher, pass, length, nullptr, nullptr);
  // Empties the thread's whole OpenSSL error queue, entries from before this call included; the
  // outcome is already kept in written.
  ERR_clear_error();
  char* pem = nullptr;
  // The text still belongs to the BIO, so bio must live until the file is written.
  const long pemLength = BIO_get_mem_data(bio.get(), &pem);
  if (written != 1 || pemLength <= 0) return PemKeyWrite::kEncodeFailed;
  if (WriteFileAtomically(path, std::string_view(pem, static_cast<size_t>(pemLength)), 0600) != 0) {
    return PemKeyWrite::kFileFailed;
  }
  return PemKeyWrite::kOk;
}

}  // namespace platform
