// Compares the system's own X25519 and Ed25519 with libcrypto's on this machine, and the ChaCha20
// and Poly1305 the SSH code uses (libcrypto's, through our wrappers) with libcrypto called
// directly: cycles per byte for the stream primitives, operations per second for the curve ones,
// and the speed ratio (ours / libcrypto; above 1 means ours is faster). Build in Release.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
// Set on x86 alone, where the time-stamp counter can be read; both Ticks and the note main prints
// depend on it.
#define KEST_HAVE_TSC 1
#endif

#include "ssh/transport/Chacha.h"
#include "ssh/transport/CryptoInit.h"
#include "ssh/transport/Ed25519.h"
#include "ssh/transport/Poly1305.h"
#include "ssh/transport/X25519.h"

namespace {

using Clock = std::chrono::steady_clock;

// Totals over a whole round, not per run; the reports do the dividing. Zero runs marks a measure
// that has not been taken yet.
struct Measure {
  double seconds = 0;
  double cycles = 0;
  uint64_t runs = 0;
};

// The counter's units are what the "cyc" and "cpb" columns show. Elsewhere the constant 0 makes
// those columns 0, while the time-based figures and the ratio still hold.
uint64_t Ticks() {
#ifdef KEST_HAVE_TSC
  return __rdtsc();
#else
  return 0;
#endif
}

// Runs `op` in growing batches until at least `minSeconds` have passed; the best of three rounds.
Measure Time(const std::function<void()>& op, double minSeconds = 0.3) {
  Measure best;
  for (int round = 0; round < 3; ++round) {
    uint64_t runs = 0;
    uint64_t batch = 1;
    const auto start = Clock::now();
    const uint64_t t0 = Ticks();
    double elapsed = 0;
    // The clock is read only between batches, so its cost is spread over ever more runs. An op of
    // 1 ms runs 1, 2, 4 ... 256 times: after 255 runs 0.255 s is still below 0.3, so the round
    // ends at 511 runs and 0.511 s.
    while (elapsed < minSeconds) {
      for (uint64_t i = 0; i < batch; ++i) op();
      runs += batch;
      batch *= 2;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double cycles = static_cast<double>(Ticks() - t0);
    // Rounds may differ in their number of runs, so they are compared by seconds per run. The test
    // for zero runs comes first and keeps the empty `best` out of the division.
    if (best.runs == 0 || elapsed / runs < best.seconds / best.runs) best = {elapsed, cycles, runs};
  }
  return best;
}

std::vector<uint8_t> Random(size_t n) {
  std::vector<uint8_t> b(n);
  RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

// Both figures come from the total bytes, runs times `bytes`, with a megabyte as 1e6 bytes:
// 1,000,000 runs of 64 B in 0.32 s give 200 MB/s.
void ReportBytes(const char* name, size_t bytes, const Measure& ours, const Measure& theirs) {
  const auto cpb = [bytes](const Measure& m) {
    return m.cycles / (static_cast<double>(m.runs) * bytes);
  };
  const auto mbps = [bytes](const Measure& m) {
    return static_cast<double>(m.runs) * bytes / m.seconds / 1e6;
  };
  std::printf("%-26s %10.2f cpb %9.0f MB/s | %10.2f cpb %9.0f MB/s | ratio %5.2f\n", name,
              cpb(ours), mbps(ours), cpb(theirs), mbps(theirs), mbps(ours) / mbps(theirs));
}

// The ratio is taken from operations per second, not from cycles, so it also works without the
// counter.
void ReportOps(const char* name, const Measure& ours, const Measure& theirs) {
  const auto ops = [](const Measure& m) { return static_cast<double>(m.runs) / m.seconds; };
  const auto cycles = [](const Measure& m) { return m.cycles / static_cast<double>(m.runs); };
  std::printf("%-26s %10.0f cyc %9.0f op/s | %10.0f cyc %9.0f op/s | ratio %5.2f\n", name,
              cycles(ours), ops(ours), cycles(theirs), ops(theirs), ops(ours) / ops(theirs));
}

void BenchChacha(size_t len) {
  const auto key = Random(32), nonce = Random(8), iv = Random(16);
  std::vector<uint8_t> buf = Random(len);
  ssh::ChachaState state;
  if (!ssh::ChachaKeySetup(state, key.data())) return;
  ssh::ChachaIvSetup(state, nonce.data(), nullptr);
  // Key and nonce are set up before the timing, so only the stream itself counts. The buffer is
  // encrypted in place and the state carries on from run to run.
  const Measure ours = Time([&] {
    static_cast<void>(ssh::ChachaEncryptBytes(state, buf.data(), buf.data(), buf.size()));
  });
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // EVP_chacha20 takes a 16-byte IV, block counter included, hence `iv` beside the 8-byte nonce.
  // The two sides produce different streams; only their speed is compared.
  EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv.data());
  int outLen = 0;
  const Measure theirs = Time([&] {
    EVP_EncryptUpdate(ctx, buf.data(), &outLen, buf.data(), static_cast<int>(buf.size()));
  });
  EVP_CIPHER_CTX_free(ctx);
  ReportBytes(("ChaCha20 " + std::to_string(len) + " B").c_str(), len, ours, theirs);
}

void BenchPoly1305(size_t len) {
  const auto key = Random(32), msg = Random(len);
  uint8_t tag[16];
  ssh::Poly1305 poly;
  const Measure ours =
      Time([&] { static_cast<void>(poly.Auth(tag, msg.data(), msg.size(), key.data())); });
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // A Poly1305 key serves one message, so the key is set in every run, as Auth also takes it on
  // each call. Fetching the algorithm and making the context stay outside the timing.
  const Measure theirs = Time([&] {
    size_t tagLen = 0;
    EVP_MAC_init(ctx, key.data(), key.size(), nullptr);
    EVP_MAC_update(ctx, msg.data(), msg.size());
    EVP_MAC_final(ctx, tag, &tagLen, sizeof tag);
  });
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  ReportBytes(("Poly1305 " + std::to_string(len) + " B").c_str(), len, ours, theirs);
}

void BenchX25519() {
  auto scalar = Random(32), peer = Random(32);
  // X25519 ignores the top bit of the peer's value, so clearing it leaves the result unchanged.
  peer[31] &= 0x7f;
  uint8_t out[32];
  const Measure ours = Time([&] { ssh::X25519ScalarMult(out, scalar.data(), peer.data()); });
  EVP_PKEY* priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), 32);
  EVP_PKEY* pub = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(priv, nullptr);
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, pub);
  const Measure theirs = Time([&] {
    // The length is both input (room in `out`) and output (bytes written), so it is set afresh for
    // each run.
    size_t len = sizeof out;
    EVP_PKEY_derive(ctx, out, &len);
  });
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pub);
  EVP_PKEY_free(priv);
  ReportOps("X25519 shared secret", ours, theirs);
}

void BenchEd25519() {
  const auto seed = Random(32), msg = Random(64);
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32);
  // The secret key is laid out as the 32-byte seed followed by the 32-byte public key, which
  // libcrypto derives from the seed below.
  std::vector<uint8_t> sk = seed;
  sk.resize(64);
  size_t len = 32;
  EVP_PKEY_get_raw_public_key(key, sk.data() + 32, &len);
  // A signed message is the 64-byte signature followed by the text, here 128 bytes.
  std::vector<uint8_t> sm(64 + msg.size()), m(msg.size());
  size_t smLen = 0, mLen = 0;
  const Measure oursSign = Time([&] {
    static_cast<void>(ssh::Ed25519Sign(sm.data(), &smLen, msg.data(), msg.size(), sk.data()));
  });
  // Opens what the signing runs left in `sm`, so signing must be timed first. The second half of
  // `sk` is the public key.
  const Measure oursOpen = Time([&] {
    static_cast<void>(ssh::Ed25519Open(m.data(), &mLen, sm.data(), sm.size(), sk.data() + 32));
  });

  uint8_t sig[64];
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const Measure theirsSign = Time([&] {
    size_t sigLen = sizeof sig;
    // Ed25519 hashes internally, so no digest is named, and it signs in one call. The context is
    // initialised again for each signature, which the time includes.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, sig, &sigLen, msg.data(), msg.size());
  });
  // Checks the signature the last signing run left in `sig`; this order must stay.
  const Measure theirsVerify = Time([&] {
    EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestVerify(ctx, sig, sizeof sig, msg.data(), msg.size());
  });
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  ReportOps("Ed25519 sign (64 B)", oursSign, theirsSign);
  ReportOps("Ed25519 verify (64 B)", oursOpen, theirsVerify);
}

}  // namespace

int main() {
  // Comes before the benches, which all draw random bytes and ciphers from libcrypto.
  if (!ssh::EnsureCryptoProviders()) {
    std::fprintf(stderr, "cannot load the OpenSSL providers\n");
    return 1;
  }
  std::printf("%s, %s\n", OpenSSL_version(OPENSSL_VERSION), OpenSSL_version(OPENSSL_CPU_INFO));
#ifndef KEST_HAVE_TSC
  std::printf("(no time-stamp counter: cycle columns are 0)\n");
#endif
  std::printf("%-26s %-30s | %-30s |\n", "primitive", "ours", "libcrypto");
  // The short size shows the cost of each call, the long one the bulk speed: 64 B is a single
  // ChaCha20 block, 16384 B is 256 of them.
  for (const size_t len : {64, 1024, 16384}) BenchChacha(len);
  for (const size_t len : {64, 1024, 16384}) BenchPoly1305(len);
  BenchX25519();
  BenchEd25519();
  return 0;
}
