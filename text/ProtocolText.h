#pragma once

#include <string>
#include <string_view>

// Text of the line protocols (FTP commands, HTTP heads): the session's code page, client text in
// replies and log lines, and ASCII case.

// Narrow protocol text in the system code page to the program's UTF-8 text, and back. A plain
// ASCII locale counts as UTF-8. Bytes that do not convert are kept when they are valid UTF-8,
// else taken as ISO 8859-1.
[[nodiscard]] std::string AnsiToText(std::string_view narrow);
[[nodiscard]] std::string TextToAnsi(std::string_view text);

// Client text (names, paths, commands) of a domain's charset mode (its "UTF8" for FTP, "UTF8S"
// for SSH; modes as TextConvert gives them) to the program's text, and back. Mode 0, or text the
// mode cannot convert, goes through the system code page as AnsiToText and TextToAnsi do.
[[nodiscard]] std::string ClientToText(std::string_view narrow, int charsetMode);
[[nodiscard]] std::string TextToClient(std::string_view text, int charsetMode);

// A file name or path of the client to the program's text, as ClientToText, except that bytes
// neither the mode nor the system code page can read stay as they are: a name on disk need not be
// UTF-8, TextToClient sends it unchanged where no code page converts it, and sent back it must
// name the same file.
[[nodiscard]] std::string ClientNameToText(std::string_view narrow, int charsetMode);

// A control character of client text: below 32, and 127.
[[nodiscard]] bool IsClientControl(char c);

// Client text made safe for one reply or log line: every control character becomes "?".
[[nodiscard]] std::string NeutralizeClientText(std::string_view text);

// ASCII upper-case copy.
[[nodiscard]] std::string UpperAscii(std::string_view text);
[[nodiscard]] bool EqualsNoCase(std::string_view a, std::string_view b);
