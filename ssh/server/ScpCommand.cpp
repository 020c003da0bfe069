/*
 * Turns the command line of an scp or cp request into plain values. Both parsers first split the
 * text into words by shell quoting, then check the command name and the number of words; the scp
 * one also applies its flag letters one at a time. Failures come back as false with a reason, and
 * nothing is expanded or executed here.
 */
#include "ssh/server/ScpCommand.h"

namespace ssh {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// Characters a backslash escapes inside double quotes.
bool EscapedInDoubleQuotes(char c) {
  return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

// Applies one scp flag letter; false for a letter scp's server side does not take.
bool ApplyFlag(char flag, ScpRequest& request, bool& direction, std::string& error) {
  switch (flag) {
    case 't':
    case 'f': {
      const ScpRequest::Mode mode =
          flag == 't' ? ScpRequest::Mode::kSink : ScpRequest::Mode::kSource;
      // direction tells whether -t or -f was seen, since mode alone has a default that looks like
      // -f. Repeating the same letter is accepted.
      if (direction && request.mode != mode) {
        error = "-t and -f cannot be combined";
        return false;
      }
      request.mode = mode;
      direction = true;
      return true;
    }
    case 'p':
      request.preserveTimes = true;
      return true;
    case 'r':
      request.recursive = true;
      return true;
    case 'd':
      request.targetIsFolder = true;
      return true;
    case 'v':
    case 'q':
      return true;
    default:
      error = std::string("unknown option -") + flag;
      return false;
  }
}

}  // namespace

bool SplitShellWords(std::string_view line, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  // Tells an empty quoted word from no word: '' yields one empty word, while blanks alone yield
  // none.
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (IsBlank(c)) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    if (c == '\\') {
      if (++i == line.size()) return false;
      // inWord is left as it is, so ab, backslash, LF, cd becomes the single word abcd.
      if (line[i] == '\n') continue;  // a line continuation
      word += line[i];
      inWord = true;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      const size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return false;
      word.append(line.substr(i + 1, close - i - 1));
      i = close;
      continue;
    }
    if (c != '"') {
      word += c;
      continue;
    }
    for (++i;; ++i) {
      if (i == line.size()) return false;
      if (line[i] == '"') break;
      // Before other characters the backslash is kept as text: "a\x" gives the three characters
      // a\x.
      if (line[i] == '\\' && i + 1 < line.size() && EscapedInDoubleQuotes(line[i + 1])) {
        if (line[++i] != '\n') word += line[i];
        continue;
      }
      word += line[i];
    }
  }
  if (inWord) words.push_back(std::move(word));
  return true;
}

bool ParseScpCommand(std::string_view command, ScpRequest& request, std::string& error) {
  request = ScpRequest{};
  std::vector<std::string> words;
  if (!SplitShellWords(command, words)) {
    error = "unmatched quote in the command";
    return false;
  }
  if (words.empty() || words.front() != "scp") {
    error = "not an scp command";
    return false;
  }
  bool direction = false;
  size_t at = 1;
  for (; at < words.size(); ++at) {
    const std::string& word = words[at];
    if (word == "--") {
      ++at;
      break;
    }
    // A lone "-" is too short for a flag and is taken as the path.
    if (word.size() < 2 || word.front() != '-') break;
    for (size_t i = 1; i < word.size(); ++i) {
      if (!ApplyFlag(word[i], request, direction, error)) return false;
    }
  }
  if (!direction) {
    error = "neither -t nor -f given";
    return false;
  }
  // at never passes words.size(), so the subtraction cannot wrap. "scp -pf /a" has three words and
  // at is 2, which leaves one path.
  if (words.size() - at != 1) {
    error = words.size() == at ? "no path given" : "only one path is served";
    return false;
  }
  request.path = words[at];
  return true;
}

bool ParseCopyCommand(std::string_view command, std::string& source, std::string& destination,
                      std::string& error) {
  std::vector<std::string> words;
  if (!SplitShellWords(command, words)) {
    error = "unmatched quote in the command";
    return false;
  }
  // No flags are taken: "cp -r a b" has four words and gets the usage text.
  if (words.size() != 3 || words.front() != "cp") {
    error = "usage: cp SOURCE DESTINATION";
    return false;
  }
  source = words[1];
  destination = words[2];
  return true;
}

}  // namespace ssh
