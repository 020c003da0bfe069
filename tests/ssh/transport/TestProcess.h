#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kest::test {

// Runs a program (searched on PATH) with `input` as standard input; standard output goes to
// `output`, standard error is dropped. `scratch` is a folder for the exchange files. Returns the
// exit status, or -1 when the program could not run.
int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& scratch, std::string& output,
               const std::string& input = {});

}  // namespace kest::test
