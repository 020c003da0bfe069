#pragma once

#include <cstdint>

#include <zlib.h>

namespace ssh {

class CSSHBuffer;

// The compression a direction negotiated: none, "zlib" (on from the direction's key switch) or
// "zlib@openssh.com" (on from the key switch once the user is authenticated). Both start a new
// stream at every key switch that turns them on, as OpenSSH does.
enum class CompressionMethod : uint8_t { kNone, kZlib, kZlibDelayed };

// The zlib compression of one SSH connection: one deflate and one inflate stream, each kept
// until the next key switch so the dictionary carries from packet to packet. A stream is set up
// when it is first used.
class PacketCompression {
public:
  // Results besides zlib's own codes.
  static constexpr int kTooLarge = -100;

  PacketCompression() = default;
  ~PacketCompression();
  PacketCompression(const PacketCompression&) = delete;
  PacketCompression& operator=(const PacketCompression&) = delete;

  // Ends a deflate stream in use and makes the next one use `level` (1 to 9; other levels are
  // ignored).
  void StartCompression(int level);
  // Ends an inflate stream in use; the next Decompress starts a new one.
  void StartDecompression();

  // Deflates the unread bytes of `in` (Z_PARTIAL_FLUSH) and appends the result to `out`.
  // Z_OK, or the zlib error (what was produced stays in `out`).
  [[nodiscard]] int Compress(CSSHBuffer& in, CSSHBuffer& out);
  // Inflates the unread bytes of `in` and appends the result to `out`: Z_OK when all input was
  // used, kTooLarge when the result would exceed `limit` bytes, or the zlib error.
  [[nodiscard]] int Decompress(CSSHBuffer& in, CSSHBuffer& out, uint32_t limit);

private:
  z_stream m_deflate{};
  z_stream m_inflate{};
  int m_level = 6;
  bool m_deflateStarted = false;
  bool m_inflateStarted = false;
};

}  // namespace ssh
