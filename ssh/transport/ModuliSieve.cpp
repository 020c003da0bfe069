/*
 * Finds numbers q for which neither q nor 2q + 1 has a small prime factor and writes them out as
 * text lines. GenerateModuliCandidates checks the arguments and runs one CModuliSieve in a fixed
 * order: Init, the tiny pass, the small pass, the writing. The tiny pass leaves its sieve behind
 * as the table of primes that the small pass reads, so the two cannot be swapped. Both passes hand
 * each prime they find to MarkLargeSieve, where a set bit j rules out base + 2j.
 */
#include "ssh/transport/ModuliSieve.h"

#include <cstring>
#include <ctime>
#include <new>
#include <string>

namespace ssh {
namespace {

constexpr uint32_t kModuliTypeSafe = 4;    // q is a candidate for a safe prime 2q + 1
constexpr uint32_t kModuliTestsSieve = 2;  // sieved only
constexpr uint32_t kSieveWords = 1024;     // tiny and small sieves: 32,768 bits each
constexpr uint32_t kSieveBits = kSieveWords * 32;
constexpr uint32_t kTinyNumber = 65536;
constexpr uint64_t kSmallMaximum = 0xffffffffULL;
// Keeps the last segment within 32 bits: a segment starts below this value and reaches at most
// 65,534 further, so a prime found there still fits the uint32_t that MarkLargeSieve takes.
constexpr uint64_t kSmallLimit = kSmallMaximum - kTinyNumber;  // 4,294,901,759
constexpr uint32_t kLargeStepWords = 65536;
constexpr uint32_t kMinMemory = 8;
constexpr uint32_t kMaxMemory = 127;
constexpr uint32_t kMinBits = 512;
constexpr uint32_t kMaxBits = 65536;
constexpr uint32_t kWordsPerMegabyte = 1u << 18;

void SetBit(uint32_t* sieve, uint64_t bit) { sieve[bit >> 5] |= 1u << (bit & 31); }
bool TestBit(const uint32_t* sieve, uint64_t bit) { return (sieve[bit >> 5] >> (bit & 31)) & 1; }

std::unique_ptr<uint32_t[]> NewSieve(uint32_t words) {
  // The trailing () zeroes the words, so each number starts unmarked; nothrow turns a failed
  // allocation into null, which Init relies on to retry with less.
  return std::unique_ptr<uint32_t[]>(new (std::nothrow) uint32_t[words]());
}

std::string Format(const char* format, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace

CModuliSieve::CModuliSieve(ModuliDebugSink sink) : m_sink(std::move(sink)) {}

CModuliSieve::~CModuliSieve() = default;

void CModuliSieve::Debug(std::string_view text) const {
  if (m_sink) m_sink(text);
}

bool CModuliSieve::Init(uint32_t bits, uint32_t largeWords, const BIGNUM* start) {
  m_bits = bits;
  m_tries = 0;
  // Each failed try drops 65,536 words; when nothing is left m_large stays null and the check
  // below fails. m_largeBits has to be computed after this loop, from the size really obtained.
  while (largeWords > 0) {
    m_large = NewSieve(largeWords);
    if (m_large) break;
    largeWords = largeWords > kLargeStepWords ? largeWords - kLargeStepWords : 0;
  }
  m_tiny = NewSieve(kSieveWords);
  m_small = NewSieve(kSieveWords);
  if (!m_tiny || !m_small || !m_large) {
    Debug(Format("xcalloc: out of memory (allocating %lu bytes)", static_cast<unsigned long>(kSieveWords * 4)));
    return false;
  }
  m_largeBits = largeWords * 32;
  m_base.reset(BN_new());
  if (!m_base) {
    Debug("BN_new failed");
    return false;
  }
  if (start != nullptr) {
    if (BN_copy(m_base.get(), start) == nullptr) {
      Debug("BN_copy: failed");
      return false;
    }
  } else if (BN_rand(m_base.get(), static_cast<int>(bits - 1), BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD) != 1) {
    Debug("BN_rand failed");
    return false;
  }
  // A caller's start may be even. With an odd base each base + 2j is odd too, so the prime 2 never
  // needs sieving.
  if (BN_set_bit(m_base.get(), 0) != 1) {
    Debug("BN_set_bit: failed");
    return false;
  }
  return true;
}

void CModuliSieve::MarkLargeSieve(uint32_t s32) {
  const uint64_t s = s32;
  // Counts primes sieved; the total goes into the tries field of each line written.
  ++m_tries;
  // q = base + 2j divisible by s.
  const uint64_t r = BN_mod_word(m_base.get(), s32);
  // u is the distance from base to the next multiple of s. It must be even to equal 2j, and adding
  // the odd s flips its parity. With s = 7 and r = 4, u = 3 becomes 10, so j = 5 is marked, then
  // 12, 19 and so on.
  uint64_t u = r == 0 ? 0 : s - r;
  if (u < 2ULL * m_largeBits) {
    if (u & 1) u += s;
    for (u /= 2; u < m_largeBits; u += s) SetBit(m_large.get(), u);
  }
  // 2q + 1 = 2 base + 1 + 4j divisible by s.
  const uint64_t r2 = (2 * r + 1) % s;
  // Here u must be a multiple of 4, which an odd s reaches after at most three additions. With s =
  // 7 and r = 4, r2 is 2 and u = 5 becomes 12, so j = 3: q is then 3 mod 7 and 2q + 1 is divisible
  // by 7.
  u = r2 == 0 ? 0 : s - r2;
  if (u < 4ULL * m_largeBits) {
    while (u & 3) {
      if (kSmallMaximum - u < s) return;
      u += s;
    }
    for (u /= 4; u < m_largeBits; u += s) SetBit(m_large.get(), u);
  }
}

void CModuliSieve::SieveTinyPrimes() {
  // Bit i stands for 2i + 3, from 3 up to 65,537. A bit still clear at its turn is prime, because
  // smaller primes have already marked its multiples.
  for (uint32_t i = 0; i < kSieveBits; ++i) {
    if (TestBit(m_tiny.get(), i)) continue;
    const uint32_t t = 2 * i + 3;
    // A step of t bits is a step of 2t in value, so only odd multiples are visited: for t = 3,
    // bits 3 and 6 are 9 and 15.
    for (uint64_t j = i + t; j < kSieveBits; j += t) SetBit(m_tiny.get(), j);
    MarkLargeSieve(t);
  }
}

void CModuliSieve::SieveSmallPrimes(uint64_t limit) {
  // Each segment holds the 32,768 odd numbers from smallBase, the first starting right after
  // 65,537. The tiny primes suffice to sieve them, since 65,537 squared exceeds 2^32.
  for (uint64_t smallBase = kTinyNumber + 3; smallBase < limit && smallBase < kSmallLimit; smallBase += kTinyNumber) {
    std::memset(m_small.get(), 0, kSieveWords * sizeof(uint32_t));
    for (uint32_t i = 0; i < kSieveBits; ++i) {
      if (TestBit(m_tiny.get(), i)) continue;
      const uint64_t t = 2 * i + 3;
      // Distance to the next multiple of t, made even to land on an odd number. For smallBase
      // 65,539 and t = 5 it is 1, then 6, giving bit 3, which is 65,545. The outer remainder turns
      // a full t into 0.
      uint64_t s = (t - smallBase % t) % t;
      if (s & 1) s += t;
      for (s /= 2; s < kSieveBits; s += t) SetBit(m_small.get(), s);
    }
    for (uint32_t i = 0; i < kSieveBits; ++i) {
      if (!TestBit(m_small.get(), i)) MarkLargeSieve(static_cast<uint32_t>(smallBase + 2 * i));
    }
  }
}

int64_t CModuliSieve::WriteCandidates(std::FILE* out) {
  const BignumPtr q(BN_new());
  if (!q) {
    Debug("BN_new failed");
    return -1;
  }
  int64_t written = 0;
  for (uint32_t j = 0; j < m_largeBits; ++j) {
    if (IsMarked(j)) continue;
    if (BN_set_word(q.get(), 2ULL * j) != 1) {
      Debug("BN_set_word failed");
      return -1;
    }
    if (BN_add(q.get(), q.get(), m_base.get()) != 1) {
      Debug("BN_add failed");
      return -1;
    }
    if (WriteModuliLine(out, kModuliTypeSafe, kModuliTestsSieve, m_tries, m_bits - 2, 0, q.get()) != 0) return -1;
    ++written;
  }
  return written;
}

int WriteModuliLine(std::FILE* out, uint32_t type, uint32_t tests, uint32_t tries, uint32_t size, uint32_t generator,
                    const BIGNUM* candidate) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (gmtime_r(&now, &utc) == nullptr) return -1;
  if (std::fprintf(out, "%04d%02d%02d%02d%02d%02d %u %u %u %u %x ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                   utc.tm_hour, utc.tm_min, utc.tm_sec, type, tests, tries, size, generator) < 0) {
    return -1;
  }
  // Flushing after each line makes a write error show up here, not later when the buffer is
  // emptied.
  if (BN_print_fp(out, candidate) != 1 || std::fputc('\n', out) == EOF || std::fflush(out) != 0) return -1;
  return 0;
}

int GenerateModuliCandidates(std::FILE* out, uint32_t memoryMb, uint32_t bits, const BIGNUM* start,
                             ModuliDebugSink sink) {
  const auto debug = [&sink](const std::string& text) {
    if (sink) sink(text);
  };
  if (memoryMb != 0 && (memoryMb < kMinMemory || memoryMb > kMaxMemory)) {
    debug(Format("Invalid memory amount (min %ld, max %ld)", static_cast<long>(kMinMemory), static_cast<long>(kMaxMemory)));
    return -1;
  }
  if (bits > kMaxBits) {
    debug(Format("Too many bits: %u > %lu", bits, static_cast<unsigned long>(kMaxBits)));
    return -1;
  }
  if (bits < kMinBits) {
    debug(Format("Too few bits: %u < %u", bits, kMinBits));
    return -1;
  }
  const uint64_t power = bits - 1;
  const uint64_t words = memoryMb != 0 ? uint64_t{memoryMb} * kWordsPerMegabyte : power * power / 4;
  // The sieve gets a copy of the sink, because the lambda above still uses this one for the final
  // message.
  CModuliSieve sieve(sink);
  if (!sieve.Init(bits, static_cast<uint32_t>(words), start)) return -1;
  sieve.SieveTinyPrimes();
  sieve.SieveSmallPrimes(kSmallLimit);
  const int64_t found = sieve.WriteCandidates(out);
  const std::time_t now = std::time(nullptr);
  char when[32] = {};
  ctime_r(&now, when);
  // ctime_r ends its text with a newline; the precision of 24 cuts it off.
  debug(Format("%.24s Found %u candidates", when, static_cast<unsigned>(found < 0 ? 0 : found)));
  return found < 0 ? -1 : 0;
}

}  // namespace ssh
