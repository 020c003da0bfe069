#pragma once

#include <string_view>

#include "app/admin/UserOperations.h"

// Where the application shows a message or asks a yes/no question: the console in command-line
// runs, a message box in the main window, scripted answers in tests.
class Prompter {
public:
  virtual ~Prompter() = default;

  // A message with an OK button; an empty caption means the application's title.
  virtual void Message(std::string_view text, std::string_view caption = {}) = 0;
  // A question with Yes and No; true for Yes.
  [[nodiscard]] virtual bool AskYesNo(std::string_view question, std::string_view caption = {}) = 0;
};

// Messages on standard error; questions on standard output, answered by a line of standard input
// ("y" or "yes", in any case; anything else, or the end of input, is No).
class ConsolePrompter final : public Prompter {
public:
  explicit ConsolePrompter(ConsoleIo io) : io_(io) {}

  void Message(std::string_view text, std::string_view caption) override;
  [[nodiscard]] bool AskYesNo(std::string_view question, std::string_view caption) override;

private:
  ConsoleIo io_;
};

// Passes each message and question on to the prompter it is routed to, else to `fallback` (the
// GUI routes the application's prompts to its message boxes while its window runs).
class RoutedPrompter final : public Prompter {
public:
  explicit RoutedPrompter(Prompter& fallback) : fallback_(fallback) {}

  // Null: back to the fallback.
  void Route(Prompter* target) { target_ = target; }
  [[nodiscard]] bool Routed() const { return target_ != nullptr; }

  void Message(std::string_view text, std::string_view caption) override {
    Target().Message(text, caption);
  }
  [[nodiscard]] bool AskYesNo(std::string_view question, std::string_view caption) override {
    return Target().AskYesNo(question, caption);
  }

private:
  Prompter& Target() { return target_ != nullptr ? *target_ : fallback_; }

  Prompter& fallback_;
  Prompter* target_ = nullptr;
};
