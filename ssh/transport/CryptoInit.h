#pragma once

namespace ssh {

// Loads OpenSSL's "default" and "legacy" providers, once per process (later calls return at
// once). Every SSH object that reaches libcrypto calls it first. True when both are loaded.
bool EnsureCryptoProviders();

}  // namespace ssh
