// The inflate side of a MODE Z upload: the data connection's bytes inflated into a file source
// that keeps nothing, as the session receives an upload.
#include <cstddef>
#include <cstdint>

#include "FuzzConnection.h"
#include "net/CUT_DataSource.h"

namespace {

// Takes every write, keeps nothing.
class NullSource : public CUT_DataSource {
public:
  int Open(int) override { return 0; }
  void Close() override {}
  int Read(char*, size_t) override { return 0; }
  size_t Write(const char*, size_t size) override { return size; }
  int64_t Seek(int64_t offset, int) override { return offset; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzConnection connection(data, size);
  connection.SetModeZ(true);
  NullSource file;
  int64_t received = 0;
  (void)connection.ReceiveDataSource(file, received, 0, CUT_DataSource::kOpenCreate, 0);
  return 0;
}
