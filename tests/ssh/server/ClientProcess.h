#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kest::test {

// Runs a client program (searched on PATH) with standard input from /dev/null; its standard output
// and standard error both go to `output`, through a file in `scratch`. A program still running
// after `timeoutMs` is killed. Returns the exit status, or -1 when the program could not run or
// was killed.
int RunClient(const std::vector<std::string>& argv, const std::filesystem::path& scratch, std::string& output,
              int timeoutMs = 60000);

}  // namespace kest::test
