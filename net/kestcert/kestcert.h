#pragma once

// The one export of kestcert.so.
//
// Writes a new self-signed certificate and its private key as a PKCS #12 file named `fileBase`
// with ".p12" appended (mode 0600), protected by `password`, with the common name as the
// certificate's friendly name. `subject` is the 263-byte subject buffer: fixed-width fields, each
// zero-filled after a shorter text and without terminator when full:
//   offset 0 width 3 country, 3/21 state or province, 24/51 city or town, 75/41 organization,
//   116/41 organizational unit, 157/65 common name, 222/41 e-mail address.
// `keyBits`: 512, 1024, 2048 or 4096. `hashCode`: 3 SHA-256, 2 SHA-1, 1 MD5, 0 the default
// (SHA-256). Returns 0 on success, non-zero on failure.
extern "C" int fnKestcert(const char* subject, const char* fileBase, int keyBits,
                          const char* password, int hashCode);

// The size of the subject buffer.
inline constexpr int kKestcertSubjectSize = 263;
