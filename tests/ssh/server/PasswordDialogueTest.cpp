// The "passwd" dialogue: lines in, prompts and answers out.
#include "ssh/server/PasswordDialogue.h"

#include <gtest/gtest.h>

#include "accounts/PasswordPolicy.h"

#include <string>
#include <vector>

namespace {

using Outcome = ssh::PasswordDialogue::Outcome;

// The test inputs spell this password out, so a change here has to be made there too.
constexpr const char* kCurrent = "Old-Pw11";

// An account whose current password is kCurrent, stored under the rules of `level`; `stored`
// receives what was stored.
ssh::PasswordDialogue::Account TestAccount(int level, std::string& stored, bool mayChange = true) {
  // The second callback keeps a reference to `stored`, so that string must outlive the dialogue
  // built from this account.
  return {[](const std::string& p) { return p == kCurrent; },
          [level, &stored, mayChange](const std::string& p, std::string& refusal) {
            bool refused = false;
            refusal = PasswordChangeRefusal(kCurrent, p, level, refused);
            // A policy refusal leaves its text in `refusal`. With mayChange false the change fails
            // even when the policy accepts the password, and `stored` stays untouched in both
            // cases.
            if (refused || !mayChange) return false;
            stored = p;
            return true;
          }};
}

// Runs whole dialogues and checks the end of the last reply, the outcome and the stored password.
// An empty `stored` means that no change may have happened, which the check of Changed() relies on
// too.
TEST(PasswordDialogueTest, AnswersEveryStep) {
  struct Case {
    const char* name;
    std::string input;
    Outcome outcome;
    std::string lastReply;
    std::string stored;
  };
  // Replies to input with CR are expected to have CR LF line ends. In "retry verification" the
  // mismatching Other-33 becomes the new candidate, so typing it once more confirms it and
  // Other-33 is stored, not New-Pw22.
  const std::vector<Case> cases = {
      {"lf", "Old-Pw11\nNew-Pw22\nNew-Pw22\n", Outcome::kEnded,
       "Password successfully changed...\n\n", "New-Pw22"},
      {"cr", "Old-Pw11\rNew-Pw22\rNew-Pw22\r", Outcome::kEnded,
       "\r\nPassword successfully changed...\r\n\n", "New-Pw22"},
      {"crlf", "Old-Pw11\r\nNew-Pw22\r\nNew-Pw22\r\n", Outcome::kEnded,
       "\r\nPassword successfully changed...\r\n\n", "New-Pw22"},
      {"short", "Old-Pw11\nabc\nabc\n", Outcome::kEnded, "Passwd too short\n", ""},
      {"long", "Old-Pw11\n" + std::string(100, 'a') + "\n" + std::string(100, 'a') + "\n",
       Outcome::kEnded, "Passwd too long\n", ""},
      {"duplicate", "Old-Pw11\nOld-Pw11\nOld-Pw11\n", Outcome::kEnded, "Duplicate password\n", ""},
      {"retry verification", "Old-Pw11\nNew-Pw22\nOther-33\nOther-33\n", Outcome::kEnded,
       "Password successfully changed...\n\n", "Other-33"},
      {"wrong four times", "a\nb\nc\nd\n", Outcome::kTooManyFailures, "\nInvalid password...", ""},
      {"incomplete", "Old-Pw11", Outcome::kGoOn, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stored;
    ssh::PasswordDialogue dialogue(TestAccount(0, stored));
    std::string input = c.input;
    std::string reply;
    Outcome outcome = Outcome::kGoOn;
    // Fed one byte at a time, as a terminal sends them.
    std::string pending;
    for (char ch : input) {
      pending += ch;
      std::string part;
      outcome = dialogue.OnInput(pending, part);
      // Bytes inside a line may give no answer, so the last reply that had text is kept.
      if (!part.empty()) reply = part;
      if (outcome != Outcome::kGoOn) break;
    }
    EXPECT_EQ(outcome, c.outcome);
    // Compares just the tail, as long as the expected text. The min keeps the start from going
    // below zero: a reply shorter than expected is compared whole and fails. For "incomplete" the
    // expected tail is empty, so this check passes with any reply.
    EXPECT_EQ(reply.substr(reply.size() - std::min(reply.size(), c.lastReply.size())), c.lastReply)
        << reply;
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(dialogue.Changed(), !c.stored.empty());
  }
}

TEST(PasswordDialogueTest, PromptsFollowTheSteps) {
  std::string stored;
  ssh::PasswordDialogue dialogue(TestAccount(1, stored));
  std::string input = "bad\n";
  std::string reply;
  EXPECT_EQ(dialogue.OnInput(input, reply), Outcome::kGoOn);
  EXPECT_EQ(reply, "\nInvalid password...Enter current password: ");
  input = "Old-Pw11\n";
  reply.clear();
  EXPECT_EQ(dialogue.OnInput(input, reply), Outcome::kGoOn);
  EXPECT_EQ(reply, "Enter new password: ");
  // Two lines in one call: the first is the new password, the second an empty verification, so
  // both answers arrive joined in one reply.
  input = "alllower1\n\n";
  reply.clear();
  EXPECT_EQ(dialogue.OnInput(input, reply), Outcome::kGoOn);
  EXPECT_EQ(reply, "Verify new password: Password cannot be blank\nVerify new password: ");
  // The empty line has replaced the candidate, so the first alllower1 is a mismatch and becomes
  // the candidate itself. The second matches it, and only then do the level 1 rules refuse it for
  // having no capital.
  input = "alllower1\nalllower1\n";
  reply.clear();
  EXPECT_EQ(dialogue.OnInput(input, reply), Outcome::kEnded);
  EXPECT_EQ(reply,
            "Passwords do not match\nVerify new password: "
            "Passwd needs upper caps, lower caps, and number...\n");
  EXPECT_FALSE(dialogue.Changed());
  // A record that may not change its password: the permission answer.
  ssh::PasswordDialogue refused(TestAccount(0, stored, false));
  // The "lf" case shows that level 0 accepts New-Pw22, so the refusal here comes from mayChange
  // alone.
  input = "Old-Pw11\nNew-Pw22\nNew-Pw22\n";
  reply.clear();
  EXPECT_EQ(refused.OnInput(input, reply), Outcome::kEnded);
  EXPECT_EQ(refused.Answer(), "Permission denied...\n");
}

}  // namespace
