#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kest::test {

// A system account made for one test (useradd, chpasswd) and removed with userdel when the
// object goes. Its name carries the test process's id, so parallel tests never share one and
// accounts left by a test process that died are removed by the next one. Needs root.
class TestSystemUser {
public:
  TestSystemUser(std::string_view tag, std::string_view password);
  ~TestSystemUser();
  TestSystemUser(const TestSystemUser&) = delete;
  TestSystemUser& operator=(const TestSystemUser&) = delete;

  [[nodiscard]] bool Created() const { return created_; }
  [[nodiscard]] const std::string& Name() const { return name_; }

private:
  std::string name_;
  bool added_ = false;
  bool created_ = false;
};

// Writes a PAM service file named `service` in `folder`, checking the machine's own accounts.
void WritePamService(const std::filesystem::path& folder, const std::string& service);

}  // namespace kest::test
