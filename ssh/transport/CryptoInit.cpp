#include "ssh/transport/CryptoInit.h"

#include <mutex>

#include <openssl/provider.h>

namespace ssh {
namespace {

struct ProviderState {
  std::once_flag once;
  OSSL_PROVIDER* base = nullptr;
  OSSL_PROVIDER* legacy = nullptr;
};

// Constant-initialised, so no constructor runs before main.
constinit ProviderState g_providers;

}  // namespace

bool EnsureCryptoProviders() {
  std::call_once(g_providers.once, [] {
    // Loaded for the life of the process; explicit loading of "legacy" stops the implicit
    // loading of "default", so both are named.
    g_providers.base = OSSL_PROVIDER_load(nullptr, "default");
    g_providers.legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  });
  return g_providers.base != nullptr && g_providers.legacy != nullptr;
}

}  // namespace ssh
