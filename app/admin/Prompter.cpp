/*
 * Prints messages and yes/no questions to the streams of a ConsoleIo, flushing each one so that
 * its text is visible before the program waits or goes on.
 */
#include "app/admin/Prompter.h"

#include <strings.h>

#include <cstring>

void ConsolePrompter::Message(std::string_view text, std::string_view /*caption*/) {
  std::fprintf(io_.err, "kestftpserver: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(io_.err);
}

bool ConsolePrompter::AskYesNo(std::string_view question, std::string_view /*caption*/) {
  std::fprintf(io_.out, "%.*s [y/N] ", static_cast<int>(question.size()), question.data());
  std::fflush(io_.out);
  char answer[16] = {};
  if (std::fgets(answer, sizeof answer, io_.in) == nullptr) {
    // Without an answer the cursor still stands behind the question, so the line is ended here.
    std::fputc('\n', io_.out);
    return false;
  }
  answer[std::strcspn(answer, "\r\n")] = '\0';
  return ::strcasecmp(answer, "y") == 0 || ::strcasecmp(answer, "yes") == 0;
}
