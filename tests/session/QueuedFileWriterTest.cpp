/*
 * Writes through a queued writer to real temporary files and reads them back, once with a writable
 * descriptor and once with one that cannot be written. Since a write may fail after it was queued,
 * errors are looked for in later calls as well as in the first.
 */
#include "session/QueuedFileWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/TempHome.h"

namespace {

using session::AreaFile;
using session::QueuedFileWriter;

AreaFile Open(const std::filesystem::path& path, int flags) {
  AreaFile file;
  file.fd = platform::UniqueFd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
  return file;
}

std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes step by 31 and wrap at 256, so seed 1 gives 1, 32, 63. Neighbouring seeds differ at every
// position, which makes swapped pieces show up.
std::vector<uint8_t> Pattern(size_t size, int seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
  return bytes;
}

// More than the queue holds, in pieces of a channel packet, each at its offset.
TEST(QueuedFileWriterTest, WritesEveryPieceAtItsOffset) {
  kest::test::TempHome temp;
  const auto path = temp.path() / "out.bin";
  const AreaFile file = Open(path, O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_TRUE(file.fd.valid());
  std::string expected;
  {
    // The writer is declared after the area and so is destroyed first; the file outlives both.
    session::FileArea area;
    QueuedFileWriter writer(area, file);
    for (int i = 0; i < 40; ++i) {
      const std::vector<uint8_t> piece = Pattern(32768, i);
      // The size before appending is the offset: piece 3 goes to 98304.
      ASSERT_EQ(writer.Write(static_cast<int64_t>(expected.size()), piece), 0);
      expected.append(piece.begin(), piece.end());
    }
    EXPECT_EQ(writer.Finish(), 0);
    EXPECT_EQ(Contents(path), expected);
    // Pieces queued after Finish are written by the destructor.
    ASSERT_EQ(writer.Write(static_cast<int64_t>(expected.size()), Pattern(10, 99)), 0);
  }
  const std::vector<uint8_t> tail = Pattern(10, 99);
  expected.append(tail.begin(), tail.end());
  EXPECT_EQ(Contents(path), expected);
}

// The first failed write is reported by the next Write or by Finish, and nothing is queued
// after it.
TEST(QueuedFileWriterTest, FirstWriteErrorIsKept) {
  kest::test::TempHome temp;
  const auto path = temp.path() / "read-only.bin";
  std::ofstream(path) << "x";
  // Opened for reading only, so writing fails by the descriptor's mode, whatever rights the user
  // has.
  const AreaFile file = Open(path, O_RDONLY);
  ASSERT_TRUE(file.fd.valid());
  session::FileArea area;
  QueuedFileWriter writer(area, file);
  const std::vector<uint8_t> piece = Pattern(1000, 1);
  int error = writer.Write(0, piece);
  // The failure may not be known yet when the first write returns 0; finishing then has to report
  // it.
  if (error == 0) error = writer.Finish();
  EXPECT_EQ(error, EBADF);
  EXPECT_EQ(writer.Write(1000, piece), EBADF);
  EXPECT_EQ(writer.Finish(), EBADF);
  EXPECT_EQ(Contents(path), "x");
}

}  // namespace
