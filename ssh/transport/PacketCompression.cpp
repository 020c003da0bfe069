/*
 * Compresses and expands buffers through two zlib streams that outlive the single call, so later
 * data can refer back to earlier data. The Start methods only end a running stream and clear its
 * flag; the next Compress or Decompress sets up the new one.
 */
#include "ssh/transport/PacketCompression.h"

#include "ssh/transport/CSSHBuffer.h"
#include "ssh/transport/PacketLimits.h"

namespace ssh {

PacketCompression::~PacketCompression() {
  if (m_deflateStarted) deflateEnd(&m_deflate);
  if (m_inflateStarted) inflateEnd(&m_inflate);
}

void PacketCompression::StartCompression(int level) {
  if (level < 1 || level > 9) return;
  if (m_deflateStarted) deflateEnd(&m_deflate);
  m_deflateStarted = false;
  m_level = level;
}

void PacketCompression::StartDecompression() {
  if (m_inflateStarted) inflateEnd(&m_inflate);
  m_inflateStarted = false;
}

int PacketCompression::Compress(CSSHBuffer& in, CSSHBuffer& out) {
  if (!m_deflateStarted) {
    m_deflate = z_stream{};
    const int rc = deflateInit(&m_deflate, m_level);
    if (rc != Z_OK) return rc;
    m_deflateStarted = true;
  }
  m_deflate.next_in = in.GetData();
  m_deflate.avail_in = in.GetLength();
  int rc = Z_OK;
  do {
    uint8_t* area = out.AppendSpace(kZlibChunk);
    m_deflate.next_out = area;
    m_deflate.avail_out = kZlibChunk;
    rc = deflate(&m_deflate, Z_PARTIAL_FLUSH);
    // avail_out is the part of the chunk zlib left unused, so only real output stays in the
    // buffer. A completely filled chunk means more may be pending, hence another pass.
    out.ConsumeEnd(m_deflate.avail_out);
  } while (rc == Z_OK && m_deflate.avail_out == 0);
  in.Consume(in.GetLength() - m_deflate.avail_in);
  // When the output ended exactly at a chunk's end, the extra pass finds nothing to do and gives
  // Z_BUF_ERROR, which is no failure here.
  return rc == Z_BUF_ERROR ? Z_OK : rc;
}

int PacketCompression::Decompress(CSSHBuffer& in, CSSHBuffer& out, uint32_t limit) {
  if (!m_inflateStarted) {
    m_inflate = z_stream{};
    const int rc = inflateInit(&m_inflate);
    if (rc != Z_OK) return rc;
    m_inflateStarted = true;
  }
  m_inflate.next_in = in.GetData();
  m_inflate.avail_in = in.GetLength();
  const uint32_t start = out.GetLength();
  int rc = Z_OK;
  while (rc == Z_OK) {
    // Checked before each chunk, so a small input that expands enormously overshoots by one chunk
    // at most: with a limit of 262,144, at most 266,240 bytes are appended.
    if (out.GetLength() - start > limit) break;
    uint8_t* area = out.AppendSpace(kZlibChunk);
    m_inflate.next_out = area;
    m_inflate.avail_out = kZlibChunk;
    rc = inflate(&m_inflate, Z_PARTIAL_FLUSH);
    out.ConsumeEnd(m_inflate.avail_out);
  }
  in.Consume(in.GetLength() - m_inflate.avail_in);
  if (out.GetLength() - start > limit) return kTooLarge;
  // Z_BUF_ERROR: all input used and no more output to give.
  if (rc == Z_BUF_ERROR || rc == Z_STREAM_END) return Z_OK;
  return rc;
}

}  // namespace ssh
