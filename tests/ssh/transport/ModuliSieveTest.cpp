/*
 * Checks the sieve that looks for candidate pairs q and p = 2q + 1, and the text lines written for
 * them. The sieve tests mark multiples of known primes, then recompute every candidate with
 * OpenSSL big numbers and require the marks to agree in both directions. Output goes to a
 * MemoryFile so that the lines can be matched against patterns.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ssh/transport/ModuliSieve.h"
#include "tests/support/WholeMatch.h"

namespace ssh {
namespace {

// Odd primes below `limit` by a plain sieve.
std::vector<uint32_t> OddPrimesBelow(uint32_t limit) {
  // Only odd indexes are ever read or marked, which is why the inner step is 2n.
  std::vector<bool> composite(limit, false);
  std::vector<uint32_t> primes;
  for (uint32_t n = 3; n < limit; n += 2) {
    if (composite[n]) continue;
    primes.push_back(n);
    // The square needs 64 bits: 65,537 squared would wrap to 131,073 in 32 bits, which is below
    // the limit of 131,075 used here.
    for (uint64_t m = uint64_t{n} * n; m < limit; m += 2 * n) composite[m] = true;
  }
  return primes;
}

// q = base + 2j and p = 2q + 1 of the sieve's candidate j.
void Candidate(const CModuliSieve& sieve, uint32_t j, BIGNUM* q, BIGNUM* p) {
  // Neighbouring candidates differ by 2 in q and by 4 in p: j = 3 gives q = base + 6 and p = 2 *
  // base + 13.
  ASSERT_EQ(BN_set_word(q, 2ULL * j), 1);
  ASSERT_EQ(BN_add(q, q, sieve.Base()), 1);
  ASSERT_EQ(BN_lshift1(p, q), 1);
  ASSERT_EQ(BN_add_word(p, 1), 1);
}

// Text written to a memory stream.
class MemoryFile {
public:
  MemoryFile() : file_(open_memstream(&data_, &size_)) {}
  ~MemoryFile() {
    // The stream must be closed before the buffer is freed, as closing may still write to it. The
    // buffer from open_memstream belongs to the caller.
    std::fclose(file_);
    std::free(data_);
  }
  std::FILE* get() { return file_; }
  std::string Text() {
    // data_ and size_ are only up to date after a flush or close.
    std::fflush(file_);
    return std::string(data_, size_);
  }

private:
  // These two must stay declared before file_. Members are initialised in declaration order, so
  // otherwise their initialisers would overwrite what open_memstream stored.
  char* data_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

TEST(ModuliSieveTest, RefusedArgumentsWriteNothing) {
  struct Case {
    uint32_t memory;
    uint32_t bits;
    const char* message;
  };
  // The last two cases pass a memory amount of 0 and still reach the bit-count check, so 0 is
  // accepted although it lies outside 8 to 127.
  for (const Case& c : {Case{5, 2048, "Invalid memory amount (min 8, max 127)"}, Case{128, 2048, "Invalid memory amount (min 8, max 127)"},
                        Case{0, 511, "Too few bits: 511 < 512"}, Case{0, 65537, "Too many bits: 65537 > 65536"}}) {
    MemoryFile out;
    std::vector<std::string> messages;
    EXPECT_EQ(GenerateModuliCandidates(out.get(), c.memory, c.bits, nullptr,
                                       [&](std::string_view m) { messages.emplace_back(m); }),
              -1);
    EXPECT_TRUE(out.Text().empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], c.message);
  }
}

TEST(ModuliSieveTest, MarkLargeSieveMarksExactlyTheMultiples) {
  CModuliSieve sieve;
  ASSERT_TRUE(sieve.Init(512, 64, nullptr));
  ASSERT_TRUE(BN_is_odd(sieve.Base()));
  // q is one bit shorter than p, hence 511 bits for a 512-bit modulus.
  EXPECT_EQ(BN_num_bits(sieve.Base()), 511);
  for (const uint32_t s : {3u, 5u, 65537u, 4294967291u}) sieve.MarkLargeSieve(s);
  EXPECT_EQ(sieve.Tries(), 4u);
  BignumPtr q(BN_new());
  BignumPtr p(BN_new());
  for (uint32_t j = 0; j < sieve.LargeBits(); ++j) {
    Candidate(sieve, j, q.get(), p.get());
    bool divisible = false;
    for (const uint32_t s : {3u, 5u, 65537u, 4294967291u}) {
      divisible = divisible || BN_mod_word(q.get(), s) == 0 || BN_mod_word(p.get(), s) == 0;
    }
    EXPECT_EQ(sieve.IsMarked(j), divisible) << j;
  }
}

TEST(ModuliSieveTest, TinyAndFirstSmallSegmentLeaveOnlyCandidatesWithoutSmallFactors) {
  CModuliSieve sieve;
  ASSERT_TRUE(sieve.Init(512, 16, nullptr));
  sieve.SieveTinyPrimes();
  // The limit is exclusive and must match the end of the segment sieved below: 65,539 + 65,536 =
  // 131,075, so 131,073 is the last number covered.
  const std::vector<uint32_t> primes = OddPrimesBelow(65539 + 65536);
  EXPECT_EQ(sieve.Tries(), 6542u) << "odd primes up to 65,537";
  sieve.SieveSmallPrimes(65539 + 1);  // one segment: 65,539 to 131,073
  EXPECT_EQ(sieve.Tries(), primes.size());

  BignumPtr q(BN_new());
  BignumPtr p(BN_new());
  for (uint32_t j = 0; j < sieve.LargeBits(); ++j) {
    Candidate(sieve, j, q.get(), p.get());
    bool hasFactor = false;
    for (const uint32_t s : primes) {
      if (BN_mod_word(q.get(), s) == 0 || BN_mod_word(p.get(), s) == 0) {
        hasFactor = true;
        break;
      }
    }
    EXPECT_EQ(sieve.IsMarked(j), hasFactor) << j;
  }
}

TEST(ModuliSieveTest, CandidateLinesShowTheirFields) {
  CModuliSieve sieve;
  ASSERT_TRUE(sieve.Init(2048, 64, nullptr));
  // Only the tiny primes are sieved, so the tries field of each line is 6542.
  sieve.SieveTinyPrimes();
  MemoryFile out;
  const int64_t written = sieve.WriteCandidates(out.get());
  ASSERT_GT(written, 0);
  std::istringstream lines(out.Text());
  std::string line;
  int64_t count = 0;
  while (std::getline(lines, line)) {
    // A 2047-bit q in 512 hex digits.
    EXPECT_TRUE(kest::test::WholeMatch(line, "[0-9]{14} 4 2 6542 2046 0 [0-9A-F]{512}")) << line;
    ++count;
  }
  EXPECT_EQ(count, written);
}

TEST(ModuliSieveTest, StartValueIsUsedAndMadeOdd) {
  BignumPtr start(BN_new());
  ASSERT_EQ(BN_set_word(start.get(), 1000), 1);
  ASSERT_EQ(BN_lshift(start.get(), start.get(), 600), 1);
  CModuliSieve sieve;
  ASSERT_TRUE(sieve.Init(1024, 4, start.get()));
  // The start value is even, so adding 1 gives the odd base that Init should have produced.
  ASSERT_EQ(BN_add_word(start.get(), 1), 1);
  EXPECT_EQ(BN_cmp(sieve.Base(), start.get()), 0);
}

TEST(ModuliSieveTest, WriteModuliLineFormat) {
  MemoryFile out;
  BignumPtr q(BN_new());
  ASSERT_EQ(BN_set_word(q.get(), 0xABCDEF01), 1);
  ASSERT_EQ(WriteModuliLine(out.get(), 4, 2, 17, 2046, 0, q.get()), 0);
  EXPECT_TRUE(kest::test::WholeMatch(out.Text(), "20[0-9]{12} 4 2 17 2046 0 ABCDEF01\n"))
      << out.Text();
}

}  // namespace
}  // namespace ssh
