// An FTP command line as the session takes it apart: the command word (before and after the
// login), the pieces the handlers read (TYPE, MODE, STRU, REST, OPTS, SITE), the PORT and EPRT
// addresses, the text conversions of a path argument and the quoted reply of a folder name.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ftp/FtpCommands.h"
#include "ftp/FtpDataAddress.h"
#include "ftp/FtpText.h"
#include "text/ProtocolText.h"
#include "text/TextConvert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  (void)ftp::CommandName(ftp::LookupCommand(line));
  (void)ftp::LookupCommandBeforeLogin(line);
  for (size_t index = 0; index < 5; ++index) (void)UpperAscii(ftp::LinePiece(line, index));
  const std::string argument = ftp::LinePiece(line, 1);
  const std::string_view rest = ftp::RestOfLine(line);
  for (const int extended : {0, 1}) {
    sockaddr_storage host{};
    long port = 0;
    (void)ftp::ParseDataAddress(argument, extended, host, port);
  }
  for (const int mode :
       {kCharsetUtf8, kCharsetUtf8ThenSystem, kCharsetSystem, kCharsetSystemThenUtf8}) {
    std::string text;
    if (ConvertToUtf8Buf(rest, text, ftp::kMaxArgument + 1, mode)) (void)ftp::QuoteReplyPath(text);
    std::string narrow;
    (void)ConvertToNarrowBuf(text, narrow, ftp::kMaxArgument + 1, mode);
  }
  (void)NeutralizeClientText(AnsiToText(rest));
  return 0;
}
