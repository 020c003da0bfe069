#pragma once

#include <string_view>

namespace session {

// The file operations of every protocol. A protocol names the row of what it does; the row says
// which right that needs, on which folder it is judged and whether it counts against the quota.
enum class FileOp {
  kRead,          // download a file
  kWrite,         // write into an existing or new file (upload, overwrite)
  kAppend,        // append to a file
  kCreate,        // create a new file
  kDelete,        // delete a file
  kRenameFrom,    // the entry a rename moves
  kRenameTo,      // the name a rename gives
  kMakeFolder,    // make a folder
  kRemoveFolder,  // remove a folder
  kList,          // list a folder, or the entries a pattern names
  kSetTimes,      // set a file's or folder's modification time
  kSetSize,       // set a file's size
  kCopy,          // the target of a copy on the server (its source is a kRead)
  kDescribe,      // describe an entry (stat)
  kLocate,        // name where a path leads (realpath): confined and opened, no right judged
};

// The folder a right is judged on.
enum class JudgedOn {
  kHoldingFolder,  // the folder holding the entry, as opened
  kNewFolder,      // the entry itself as a folder, with the folder that will hold it opened
  kFolderItself,   // the entry itself as a folder, opened
};

// One row of the table.
struct FileOpRule {
  FileOp op;
  std::string_view name;  // for logs and test output
  int right;              // the AccessKind the row needs; 0 none
  int otherRight;         // a second AccessKind that also suffices; 0 none
  JudgedOn judgedOn;
  bool countsQuota;  // the operation can grow the user's used bytes
};

// The row of `op`.
[[nodiscard]] const FileOpRule& RuleOf(FileOp op);

}  // namespace session
