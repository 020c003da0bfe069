/*
 * Keeps one constant table of what each file operation needs and hands out its rows by index.
 * RuleOf does no search: the number of the operation is the position of its row, so the order of
 * the rows matters and is checked at compile time.
 */
#include "session/FileOps.h"

#include <array>

#include "accounts/PathRights.h"

namespace session {

namespace {

constexpr JudgedOn kHolding = JudgedOn::kHoldingFolder;

// In the order of FileOp.
constexpr std::array<FileOpRule, 15> kRules = {{
    {FileOp::kRead, "read", kAccessRead, 0, kHolding, false},
    {FileOp::kWrite, "write", kAccessWrite, 0, kHolding, true},
    {FileOp::kAppend, "append", kAccessAppend, 0, kHolding, true},
    {FileOp::kCreate, "create", kAccessWrite, 0, kHolding, true},
    {FileOp::kDelete, "delete", kAccessDelete, 0, kHolding, false},
    {FileOp::kRenameFrom, "rename from", kAccessWrite, 0, kHolding, false},
    {FileOp::kRenameTo, "rename to", kAccessWrite, 0, kHolding, false},
    {FileOp::kMakeFolder, "mkdir", kAccessMakeFolder, 0, JudgedOn::kNewFolder, false},
    {FileOp::kRemoveFolder, "rmdir", kAccessRemoveFolder, 0, JudgedOn::kFolderItself, false},
    {FileOp::kList, "list", kAccessList, 0, kHolding, false},
    {FileOp::kSetTimes, "set times", kAccessWrite, 0, kHolding, false},
    {FileOp::kSetSize, "set size", kAccessWrite, 0, kHolding, true},
    {FileOp::kCopy, "copy", kAccessWrite, 0, kHolding, true},
    {FileOp::kDescribe, "describe", kAccessList, kAccessRead, kHolding, false},
    {FileOp::kLocate, "locate", 0, 0, kHolding, false},
}};

constexpr bool InOrder() {
  for (size_t i = 0; i < kRules.size(); ++i) {
    // For example, kDelete has the value 4 and must be the fifth row. A row left out leaves a
    // zeroed one at the end, whose op reads as kRead, so that fails too.
    if (static_cast<size_t>(kRules[i].op) != i) return false;
  }
  return true;
}
static_assert(InOrder(), "rows follow FileOp");

}  // namespace

const FileOpRule& RuleOf(FileOp op) {
  // The index is not checked: `op` must be a declared value that has a row.
  return kRules[static_cast<size_t>(op)];
}

}  // namespace session
