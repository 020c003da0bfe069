// Listings of the FTP session: LIST, NLST and MLSD over the data connection, MLST on the control
// connection (RFC 3659), OPTS MLST, the hidden-entry and link rules, the listing limit, the
// virtual folders shown in a folder, and compressed (MODE Z) listings.
//
// Each line is built as long as it needs to be and sent as it is made; nothing is sorted.

#include <zlib.h>

#include <ctime>
#include <vector>

#include "accounts/PathRights.h"
#include "common/PathConfinement.h"
#include "common/VirtualFolders.h"
#include "ftp/CUT_FTPServer.h"
#include "ftp/CUT_FTPThread.h"
#include "ftp/CUT_FTPThreadData.h"
#include "ftp/FtpListingFormat.h"
#include "ftp/FtpNamePattern.h"
#include "ftp/FtpText.h"
#include "text/PathHelpers.h"

using namespace ftp;
using session::DirEntry;

namespace {

// Compressed bytes gathered before they are sent.
constexpr size_t kCompressedChunk = 5140;
// Plain listing bytes gathered before they are sent.
constexpr size_t kPlainChunk = 16384;
// Longest name or prefix in a listing line, in bytes.
constexpr size_t kMaxListingName = 4096;

// The bytes of one listing on its way to the data connection: plain lines, or one zlib stream
// with a partial flush after every line (MODE Z).
class ListingOutput {
public:
  ListingOutput(CUT_WSThread& data, bool compress, int level) : data_(data) {
    if (compress) compressing_ = deflateInit2(&stream_, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~ListingOutput() {
    if (compressing_) deflateEnd(&stream_);
  }
  ListingOutput(const ListingOutput&) = delete;
  ListingOutput& operator=(const ListingOutput&) = delete;

  // False when zlib could not be set up (the listing then goes out plain).
  [[nodiscard]] bool Compressing() const { return compressing_; }

  [[nodiscard]] bool Add(std::string_view line) {
    ++lines_;
    if (!compressing_) {
      pending_.append(line);
      return pending_.size() < kPlainChunk || Flush();
    }
    return Deflate(line, Z_PARTIAL_FLUSH) && (pending_.size() <= kCompressedChunk || Flush());
  }

  // Ends the listing: the rest of the bytes (a compressed listing without lines sends none).
  [[nodiscard]] bool Finish() {
    if (compressing_ && lines_ > 0 && !Deflate({}, Z_FINISH)) return false;
    return Flush();
  }

private:
  bool Deflate(std::string_view input, int flush) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    char buffer[4096];
    for (;;) {
      stream_.next_out = reinterpret_cast<Bytef*>(buffer);
      stream_.avail_out = sizeof buffer;
      const int status = deflate(&stream_, flush);
      if (status == Z_STREAM_ERROR) return false;
      pending_.append(buffer, sizeof buffer - stream_.avail_out);
      if (status == Z_STREAM_END || (stream_.avail_out != 0 && stream_.avail_in == 0 && flush != Z_FINISH)) return true;
    }
  }

  bool Flush() {
    if (pending_.empty()) return true;
    const bool sent = data_.SendAll(pending_.data(), static_cast<int>(pending_.size())) ==
                      static_cast<int>(pending_.size());
    pending_.clear();
    return sent;
  }

  CUT_WSThread& data_;
  z_stream stream_{};
  bool compressing_ = false;
  int lines_ = 0;
  std::string pending_;
};

// The facts OPTS MLST can choose, in the order they are looked for.
struct FactName {
  const char* word;
  const char* shown;
  int code;
};
constexpr FactName kFactNames[] = {{"TYPE", "type;", kFactType},
                                   {"SIZE", "size;", kFactSize},
                                   {"CREATE", "create;", kFactCreate},
                                   {"MODIFY", "modify;", kFactModify}};

// Splits a path at its last "/": the text up to and including it, and the rest.
void SplitLast(std::string_view path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
  name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The argument of a listing command: the first word, or the word after it when it begins with
// "-" (options are not interpreted).
std::string ListingArgument(std::string_view line) {
  std::string argument = LinePiece(line, 1);
  if (!argument.empty() && argument.front() == '-') argument = LinePiece(line, 2);
  return argument;
}

// Entries a listing leaves out unless the domain shows hidden entries: hidden ones, and for
// LIST and MLSD also "." and ".." and, unless links are followed, links.
bool IsLeftOut(const DirEntry& entry, const FtpServerSettings& settings, bool names) {
  if (settings.showHiddenFiles) return false;
  if (entry.hidden) return true;
  if (names) return false;
  return entry.name == "." || entry.name == ".." || (entry.symlink && !settings.followSymlinks);
}

}  // namespace

// ---- Search paths --------------------------------------------------------------------------

int CUT_FTPThread::ResolveListingPath(const std::string& pattern, ListingSearch& search) {
  const CUT_StringList& folders = FtpServer()->VirtualFolders();
  std::string folderText;
  std::string name;
  SplitLast(pattern, folderText, name);
  search.prefix = folderText;
  if (!folderText.empty() && folderText.size() < 2) {
    folderText = pattern;
    name.clear();
    search.prefix.clear();
  }
  const std::optional<std::string> mapped =
      VirtualToPhysicalPath(folders, area_.ClientRoot(), area_.CurrentFolder(), folderText);
  if (!mapped) return 0;
  std::string path = NormalizeDirPathStr(*mapped);
  const int virtualIndex = name.empty() ? -1 : FindVirtualPath(folders, name, folderText);
  if (virtualIndex < 0) {
    path += name;
  } else if (folderText.empty()) {
    const std::string* physical = nullptr;
    if (folders.GetEntry(virtualIndex, nullptr, &physical, nullptr) && physical != nullptr) path = *physical;
  }
  if (IsAreaFolder(path)) {
    path = AsFolder(path);
  }
  SplitLast(path, search.folder, search.name);
  std::string real;
  if (!area_.Confine(search.folder, real)) return 0;
  search.folder = AsFolder(real);
  return 1;
}

// The search of a listing: the current folder when there is no pattern, else what the pattern
// names (or, when it cannot be mapped, the pattern taken as a name in the current folder).
CUT_FTPThread::ListingSearch CUT_FTPThread::SearchOf(const std::string& pattern) {
  ListingSearch search;
  if (!pattern.empty() && ResolveListingPath(pattern, search) == 1) return search;
  search = ListingSearch{};
  search.folder = AsFolder(area_.CurrentFolder());
  search.name = pattern;
  return search;
}

bool CUT_FTPThread::ForEachListed(const ListingSearch& search, const std::function<bool(const DirEntry&)>& visit) {
  if (search.name.empty() || HasWildcard(search.name)) {
    return area_.ForEachEntry(search.folder, [&](const DirEntry& entry) {
      return !MatchesPattern(search.name.empty() ? "*" : search.name, entry.name) || visit(entry);
    });
  }
  DirEntry entry;
  if (!area_.StatPath(search.folder + search.name, entry, true)) return true;
  entry.name = search.name;
  return visit(entry);
}

std::string CUT_FTPThread::FormatListingLine(const DirEntry& entry, std::string_view prefix, int machine) {
  const std::string name = ToClientText(entry.name, kMaxListingName);
  if (machine != 0) return FormatFactLine(entry, mlstFacts_, name);
  const std::string shownPrefix = prefix.empty() ? std::string() : ToClientText(prefix, kMaxListingName);
  return FormatListLine(entry, shownPrefix, name, FtpServer()->Settings().localListingTimes,
                        static_cast<int64_t>(std::time(nullptr)));
}

// ---- Directory and name lists --------------------------------------------------------------

int CUT_FTPThread::SendDirectoryList(const std::string& pattern, int machine) {
  return SendListing(pattern, machine, false);
}

int CUT_FTPThread::SendNameList(const std::string& pattern, int /*machine*/) { return SendListing(pattern, 0, true); }

// The course of LIST and MLSD (long or fact lines) and NLST (`names`): the rights, the 150 reply
// and the data connection, the entries, the virtual folders of a whole folder, and the end.
int CUT_FTPThread::SendListing(const std::string& pattern, int machine, bool names) {
  transferredBytes_ = 0;
  transferCount_ = 0;
  // 2: the folder may be read but not listed, so the listing is empty.
  int access =
      CheckPathAccess(area_.CurrentFolder(), session::RuleOf(session::FileOp::kList).right);
  if (access != kRightAllowed && access != kRightListReadOnly) {
    if (!IsDirectoryLoginUnrestricted()) {
      Refuse("550 Access is denied...\r\n");
      return 0;
    }
    access = kRightAllowed;
  }
  Reply("150 Opening ASCII mode data connection\r\n");
  if (OpenDataConnection() != 0) {
    Refuse("425 Could not create data channel...\r\n");
    return 0;
  }
  const FtpServerSettings& settings = FtpServer()->Settings();
  dataConnection_->LimitSendStall(settings.sendStall);
  // A pattern that begins with "-" is an option; LIST and MLSD take no pattern with wildcards off.
  const bool wholeFolder = pattern.empty() || pattern.front() == '-' || (!names && settings.dirWildcardsOff);
  bool sent = true;
  if (access == kRightAllowed) {
    const ListingSearch search = SearchOf(wholeFolder ? std::string() : pattern);
    platform::FolderFd opened;
    const int openedFd = area_.OpenFolder(search.folder, opened) == 0 ? opened.get() : -1;
    if (!area_.May(search.folder, session::RuleOf(session::FileOp::kList).right, openedFd)) {
      CloseDataConnection(false);
      Refuse("550 Access is denied...\r\n");
      return 0;
    }
    // Under MODE Z every data transfer is compressed, name lists too: clients inflate them.
    ListingOutput output(*dataConnection_, ModeZ(), CompressionLevel());
    if (ModeZ() && !output.Compressing()) SetModeZ(false);
    (void)ForEachListed(search, [&](const DirEntry& entry) {
      if (settings.listingLimit != 0 && transferCount_ >= settings.listingLimit) return false;
      if (IsLeftOut(entry, settings, names)) return true;
      const std::string line = names ? ListingName(ToClientText(entry.name, kMaxListingName)) + "\r\n"
                                     : FormatListingLine(entry, search.prefix, machine);
      ++transferCount_;
      sent = output.Add(line);
      transferredBytes_ += static_cast<int64_t>(line.size());
      return sent;
    });
    if (sent && wholeFolder && !names) {
      sent = SendVirtualFolderRows([&](const std::string& line) { return output.Add(line); }, machine);
    }
    if (sent) sent = output.Finish();
  }
  CloseDataConnection(false);
  if (!sent) {
    Refuse("452 Directory listing error...\r\n");
    return 0;
  }
  return 1;
}

// The domain's virtual folders placed in the current folder, as folders of size 0 made now.
bool CUT_FTPThread::SendVirtualFolderRows(const std::function<bool(const std::string&)>& send, int machine) {
  const CUT_StringList& folders = FtpServer()->VirtualFolders();
  const std::string here = AsFolder(area_.CurrentFolder());
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (int i = 0; i < folders.EntryCount(); ++i) {
    const std::string* name = nullptr;
    const std::string* mapped = nullptr;
    if (!folders.GetEntry(i, &name, nullptr, &mapped) || name == nullptr || mapped == nullptr) continue;
    const std::string placed =
        ComparableFolderPath(ExpandHomeUserVars(*mapped, area_.Root(), user_.name));
    if (placed != here) continue;
    DirEntry entry;
    entry.name = *name;
    entry.folder = true;
    entry.modified = now;
    entry.created = now;
    const std::string line = FormatListingLine(entry, {}, machine);
    if (!send(line)) return false;
    transferredBytes_ += static_cast<int64_t>(line.size());
  }
  return true;
}

// ---- Commands ------------------------------------------------------------------------------

void CUT_FTPThread::OnList() { ListCommand(false); }
void CUT_FTPThread::OnNlst() { ListCommand(true); }

void CUT_FTPThread::ListCommand(bool names) {
  const std::string argument = ListingArgument(commandLine_);
  std::string namePart = argument;
  const std::string savedFolder = area_.CurrentFolder();
  const bool changes = argument.find('/') != std::string::npos;
  if (changes) {
    std::string folderPart;
    SplitLast(argument, folderPart, namePart);
    if (folderPart.size() > 1) folderPart.pop_back();  // "a/b/" -> "a/b"; "/" stays the root
    const std::string folder = AnsiToText(folderPart);
    const size_t start = folder.find_first_not_of(" \t");
    const int changed = ChangeDirectory(start == std::string::npos ? std::string() : folder.substr(start));
    if (changed != 1) {
      area_.SetCurrentFolder(savedFolder);
      Refuse(changed == session::FileArea::kChangeRefused ? "550 Access denied...\r\n"
                                                          : "550 CWD failed, path not found\r\n");
      return;
    }
  }
  const std::string pattern = FromClientText(namePart);
  const int listed = names ? SendNameList(pattern, 0) : SendDirectoryList(pattern, 0);
  if (listed == 1) SendTransferComplete(transferredBytes_);
  if (changes) area_.SetCurrentFolder(savedFolder);
}

void CUT_FTPThread::OnMlsd() {
  if (SendDirectoryList(FromClientText(ListingArgument(commandLine_)), 1) == 1) {
    SendTransferComplete(transferredBytes_);
  }
}

// MLST (RFC 3659): the facts of the one entry named, or of the current folder, on the control
// connection between "250-" and "250 End".
void CUT_FTPThread::OnMlst() {
  CloseDataConnection(false);
  std::string_view given = RestOfLine(commandLine_);
  while (!given.empty() && given.front() == ' ') given.remove_prefix(1);
  std::string shown;
  session::AreaEntry target;
  if (given.empty()) {
    if (!CurrentFolderAllows(session::FileOp::kList)) {
      Refuse("550 Access is denied...\r\n");
      return;
    }
    (void)area_.OpenEntry(AsFolder(area_.CurrentFolder()), target);
    shown = ToClientText(ClientPathOfCurrentFolder(), kMaxListingName);
  } else {
    if (!ResolveFilePath(given, session::FileOp::kRead, target)) return;
    shown = std::string(given);
  }
  DirEntry entry;
  if (!target.folder.valid() || !session::FileArea::Stat(target, entry)) {
    Refuse("550 Can't check for file existence...\r\n");
    return;
  }
  const std::string facts = FormatFactLine(entry, mlstFacts_, shown);
  Reply("250-Listing " + NeutralizeClientText(shown) + "\r\n " + facts + "250 End\r\n");
}

void CUT_FTPThread::OptsMlst() {
  const std::string line = UpperAscii(commandLine_);
  std::string reply = "200  MLST OPTS ";
  mlstFacts_.fill(0);
  const size_t word = line.find("MLST");
  const size_t blank = word == std::string::npos ? std::string::npos : line.find(' ', word);
  size_t count = 0;
  std::string_view rest = blank == std::string::npos ? std::string_view() : std::string_view(line).substr(blank);
  while (!rest.empty() && count < mlstFacts_.size()) {
    const size_t end = std::min(rest.find(';'), rest.size());
    const std::string_view piece = rest.substr(0, end);
    for (const FactName& fact : kFactNames) {
      if (count == mlstFacts_.size() || piece.find(fact.word) == std::string_view::npos) continue;
      mlstFacts_[count++] = fact.code;
      reply += fact.shown;
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  Reply(reply + "\r\n");
}
