#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// Certificate stores are folders in the data folder: certs/<user|machine>/<STORE>/ holding one
// <THUMBPRINT>.pem per certificate and, beside it, <THUMBPRINT>.key (mode 0600) when its private
// key is known. Store names compare without letter case; folders use the upper-case name.
enum class StoreLocation { kCurrentUser, kLocalMachine };

// Location flags of the certificate-store operations (the upper 16 bits).
inline constexpr uint32_t CERT_SYSTEM_STORE_CURRENT_USER = 0x10000;
inline constexpr uint32_t CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x20000;
inline constexpr uint32_t CERT_SYSTEM_STORE_LOCATION_MASK = 0x00FF0000;

// The location named by the flags; nullopt for a location that has no folder here.
[[nodiscard]] std::optional<StoreLocation> LocationFromFlags(uint32_t flags);
[[nodiscard]] uint32_t FlagsFromLocation(StoreLocation location);

// A store name is 1 to 99 letters, digits, "_", "-" or "." and not "." or "..".
[[nodiscard]] bool IsValidStoreName(std::string_view name);

// The stores every location has ("MY", "ROOT", "TRUST", "CA"); their folders are made on demand.
[[nodiscard]] bool IsStandardStore(std::string_view name);

// The folder of a store (the name must be valid).
[[nodiscard]] std::filesystem::path StoreFolder(StoreLocation location, std::string_view name);

// Makes sure the store's folder exists: created (mode 0700) for a standard store or when
// `create` is set, else it must exist. False when it cannot be had or the name is not valid.
[[nodiscard]] bool OpenStoreFolder(StoreLocation location, std::string_view name, bool create);

// The names of the stores of a location: the standard stores, then every other store folder.
[[nodiscard]] std::vector<std::string> ListStoreNames(StoreLocation location);

// Files of a store entry.
[[nodiscard]] std::filesystem::path CertificateFile(const std::filesystem::path& folder,
                                                    std::string_view thumbprint);
[[nodiscard]] std::filesystem::path KeyFile(const std::filesystem::path& folder,
                                            std::string_view thumbprint);

}  // namespace net
