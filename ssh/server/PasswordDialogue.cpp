/*
 * Runs a password change as a line-by-line exchange over a byte buffer. OnInput cuts complete
 * lines off the front and gives each to TakeLine, which judges the answer, moves step_ on and adds
 * the next prompt to the reply. Both share crMode_, which picks the line ends of the replies. An
 * incomplete line stays in the caller's buffer, so later bytes must be appended to it.
 */
#include "ssh/server/PasswordDialogue.h"

#include <algorithm>

namespace ssh {

PasswordDialogue::Outcome PasswordDialogue::OnInput(std::string& input, std::string& reply) {
  for (;;) {
    // The LF of a CRLF whose CR ended the previous line.
    if (afterCr_ && !input.empty()) {
      if (input.front() == '\n') input.erase(0, 1);
      afterCr_ = false;
    }
    const std::string_view window(input.data(), std::min(input.size(), kMaxLine));
    size_t end = window.find('\n');
    // LF is looked for first, so "abc\r\n" ends at its LF and leaves crMode_ alone, while a lone
    // "abc\r" sets it for the rest of the dialogue.
    if (end == std::string_view::npos) {
      end = window.find('\r');
      if (end != std::string_view::npos) crMode_ = true;
    }
    if (end == std::string_view::npos) {
      if (input.size() < kMaxLine) return Outcome::kGoOn;
      end = input.size();  // an over-long line fails as a wrong answer
    }
    afterCr_ = end < input.size() && input[end] == '\r';
    std::string line = input.substr(0, std::min(end, kMaxLine));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    input.erase(0, std::min(end + 1, input.size()));
    const Outcome outcome = TakeLine(line, reply);
    if (outcome != Outcome::kGoOn) return outcome;
  }
}

PasswordDialogue::Outcome PasswordDialogue::TakeLine(const std::string& line, std::string& reply) {
  switch (step_) {
    case 0:
      if (account_.checkCurrent(line)) {
        step_ = 1;
        failures_ = 0;
      } else {
        ++failures_;
        reply += LineEnd() + "Invalid password...";
      }
      break;
    case 1:
      kept_ = line;
      step_ = 2;
      break;
    default:
      if (!line.empty() && line == kept_) {
        answer_ = Change(line);
        reply += answer_ + "\n";
        return Outcome::kEnded;
      }
      ++failures_;
      reply += (line.empty() ? "Password cannot be blank" : "Passwords do not match") + LineEnd();
      // The rejected line becomes the candidate and the step stays: the answers "a", "b", "b" end
      // with "b" going to the store.
      kept_ = line;
      break;
  }
  // The fourth failure passes the limit (4 > 3); a right current password sets the count back to
  // 0.
  if (failures_ > kMaxFailures) return Outcome::kTooManyFailures;
  if (crMode_) reply += "\r\n";
  switch (step_) {
    case 0:
      reply += FirstPrompt();
      break;
    case 1:
      kept_.clear();
      reply += "Enter new password: ";
      break;
    default:
      reply += "Verify new password: ";
      break;
  }
  return Outcome::kGoOn;
}

std::string PasswordDialogue::Change(const std::string& password) {
  std::string refusal;
  if (!account_.store(password, refusal))
    return refusal.empty() ? "Permission denied..." + LineEnd() : refusal;
  changed_ = true;
  return (crMode_ ? "\r\n" : "") + std::string("Password successfully changed...") + LineEnd();
}

}  // namespace ssh
