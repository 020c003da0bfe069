#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

#include "ssh/transport/OpenSslTypes.h"

namespace ssh {

// Receives the generator's progress and error messages.
using ModuliDebugSink = std::function<void(std::string_view)>;

// Sieve for candidate safe-prime moduli: numbers q = base + 2j (j below the large sieve's size)
// such that neither q nor 2q + 1 has a prime factor below 2^32. One object per run; it owns its
// sieves, so runs on different objects do not interfere.
class CModuliSieve {
public:
  explicit CModuliSieve(ModuliDebugSink sink = {});
  ~CModuliSieve();
  CModuliSieve(const CModuliSieve&) = delete;
  CModuliSieve& operator=(const CModuliSieve&) = delete;

  // Candidates of `bits` bits (q has bits - 1), from `start` when given (else random), with a
  // large sieve of `largeWords` 32-bit words (reduced in 65,536-word steps while it cannot be
  // allocated). False on failure (message given).
  [[nodiscard]] bool Init(uint32_t bits, uint32_t largeWords, const BIGNUM* start);
  // Marks every odd prime below 65,538 in the large sieve.
  void SieveTinyPrimes();
  // Marks the primes from 65,539 on, segment by segment, while a segment starts below `limit`
  // (the full run: 4,294,901,759).
  void SieveSmallPrimes(uint64_t limit);
  // Marks q and 2q + 1 divisible by the prime `s`.
  void MarkLargeSieve(uint32_t s);
  // Writes one line per unmarked candidate; the number written, or -1 on a failed write.
  [[nodiscard]] int64_t WriteCandidates(std::FILE* out);

  uint32_t LargeBits() const { return m_largeBits; }
  bool IsMarked(uint32_t j) const { return (m_large[j >> 5] >> (j & 31)) & 1; }
  uint32_t Tries() const { return m_tries; }
  const BIGNUM* Base() const { return m_base.get(); }

private:
  void Debug(std::string_view text) const;

  ModuliDebugSink m_sink;
  uint32_t m_bits = 0;
  uint32_t m_largeBits = 0;
  uint32_t m_tries = 0;
  std::unique_ptr<uint32_t[]> m_large;
  std::unique_ptr<uint32_t[]> m_tiny;
  std::unique_ptr<uint32_t[]> m_small;
  BignumPtr m_base;
};

// Writes one candidate line: UTC time stamp, type, tests, tries, size, generator (hex digit) and
// the candidate in upper-case hexadecimal. 0, or -1 when writing fails.
[[nodiscard]] int WriteModuliLine(std::FILE* out, uint32_t type, uint32_t tests, uint32_t tries, uint32_t size,
                                  uint32_t generator, const BIGNUM* candidate);

// The whole generator: memory 0 (automatic) or 8 to 127 MB, bits 512 to 65,536, optional start.
// 0 when finished, -1 on refused arguments or any failure. A long run (minutes).
[[nodiscard]] int GenerateModuliCandidates(std::FILE* out, uint32_t memoryMb, uint32_t bits, const BIGNUM* start,
                                           ModuliDebugSink sink = {});

}  // namespace ssh
