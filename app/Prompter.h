#pragma once

#include <string_view>

#include "app/UserOperations.h"

// Where the application shows a message or asks a yes/no question: the console in command-line
// runs, a message box in the main window, scripted answers in tests.
class Prompter {
public:
  virtual ~Prompter() = default;

  virtual void Message(std::string_view caption, std::string_view text) = 0;
  // True for Yes.
  [[nodiscard]] virtual bool AskYesNo(std::string_view caption, std::string_view question) = 0;
};

// Messages on standard error; questions on standard output, answered by a line of standard input
// ("y" or "yes", in any case; anything else, or the end of input, is No).
class ConsolePrompter final : public Prompter {
public:
  explicit ConsolePrompter(ConsoleIo io) : io_(io) {}

  void Message(std::string_view caption, std::string_view text) override;
  [[nodiscard]] bool AskYesNo(std::string_view caption, std::string_view question) override;

private:
  ConsoleIo io_;
};
