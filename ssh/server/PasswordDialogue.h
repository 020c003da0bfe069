#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ssh {

// The built-in "passwd" command: one line per answer (LF ends it, else CR, which then makes the
// replies end with CRLF): the current password, the new one, its verification. More than three
// failed answers end the session; a verified password is stored (the store applies the domain's
// rules), and the dialogue ends with its answer.
class PasswordDialogue {
public:
  static constexpr size_t kMaxLine = 1023;
  static constexpr int kMaxFailures = 3;

  struct Account {
    // True when the current password is right; wrong answers count toward the lock-out.
    std::function<bool(const std::string&)> checkCurrent;
    // Stores the new password after the domain's rules: false when refused, with the rule's
    // text in `refusal` (empty when the record may not change it or cannot be saved).
    std::function<bool(const std::string&, std::string& refusal)> store;
  };

  enum class Outcome {
    kGoOn,            // waiting for the next line
    kEnded,           // the answer is given; Changed() tells which
    kTooManyFailures  // the session ends
  };

  explicit PasswordDialogue(Account account) : account_(std::move(account)) {}

  // The first prompt.
  [[nodiscard]] static std::string FirstPrompt() { return "Enter current password: "; }
  // Takes the complete lines at the front of `input`; `reply` receives the text to send.
  [[nodiscard]] Outcome OnInput(std::string& input, std::string& reply);
  [[nodiscard]] bool Changed() const { return changed_; }
  // The answer that ended the dialogue.
  [[nodiscard]] const std::string& Answer() const { return answer_; }

private:
  // One answer: kGoOn with the next prompt added to `reply`, or the end.
  Outcome TakeLine(const std::string& line, std::string& reply);
  // The change of a verified password: its answer.
  [[nodiscard]] std::string Change(const std::string& password);
  [[nodiscard]] std::string LineEnd() const { return crMode_ ? "\r\n" : "\n"; }

  Account account_;
  int step_ = 0;  // 0 current password, 1 new password, 2 verification
  int failures_ = 0;
  bool crMode_ = false;
  bool afterCr_ = false;  // the last line ended with CR
  bool changed_ = false;
  std::string kept_;
  std::string answer_;
};

}  // namespace ssh
