// kest_test_directory FOLDER LDIF-FILE: a throw-away directory (TestDirectory) for a test script.
// The entries of the file go below the base entries. Prints the directory's URI, then keeps the
// directory until its standard input closes.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/accounts/TestDirectory.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: kest_test_directory FOLDER LDIF-FILE\n", stderr);
    return 2;
  }
  std::ifstream file(argv[2]);
  std::ostringstream entries;
  entries << file.rdbuf();
  if (!file) {
    std::fprintf(stderr, "kest_test_directory: cannot read %s\n", argv[2]);
    return 1;
  }
  const kest::test::TestDirectory directory(
      argv[1], std::string(kest::test::TestDirectory::kBaseEntries) + entries.str());
  if (!directory.Running()) {
    std::fputs("kest_test_directory: slapd did not start\n", stderr);
    return 1;
  }
  std::printf("%s\n", directory.Uri().c_str());
  std::fflush(stdout);
  char buffer[256];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  return 0;
}
