/*
 * Runs a program to its end and returns its exit status and standard output. Input and output pass
 * through files in the scratch folder instead of pipes, so neither side can block on a full pipe;
 * a later run in the same folder overwrites them.
 */
#include "TestProcess.h"

#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <fcntl.h>

extern char** environ;

namespace kest::test {

int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& scratch, std::string& output,
               const std::string& input) {
  const auto inPath = scratch / "stdin.txt";
  const auto outPath = scratch / "stdout.txt";
  std::ofstream(inPath, std::ios::binary) << input;
  std::vector<char*> args;
  // posix_spawnp takes non-const pointers. They point into `argv`, which outlives the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The null marks the end of the argument list.
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A program ended by a signal has no exit status, so it also gives -1, with `output` left
  // untouched.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  std::ifstream in(outPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  output = s.str();
  return WEXITSTATUS(status);
}

}  // namespace kest::test
