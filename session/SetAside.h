#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "platform/FolderFd.h"
#include "session/ReservedNotes.h"

namespace session {

// An entry of a folder moved aside for the length of one change: to a fresh reserved name in its
// own folder (ReservedNames.h), where no client request reaches it, and noted (ReservedNote), so
// that a start that finds it there puts it back. What lies under that name is what the change
// judges and acts on next: nothing else can take its place there. An entry of a reserved name is
// out of every client's reach already and stays where it is. What is still aside when the object
// ends goes back (PutBack).
class SetAside {
public:
  // Told where an entry that could not go back lies, or why none could be set aside: a line for
  // the system log.
  using Report = std::function<void(const std::string& line)>;

  SetAside(const platform::FolderFd& folder, std::string name, Report report);
  ~SetAside() { PutBack(); }
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;

  // Moves the entry `name` of `folder` aside: 0, or the errno (nothing moved then; the report says
  // why when its note could not be made).
  [[nodiscard]] int Take();
  // The facts of the entry aside (a link described by itself).
  [[nodiscard]] int Stat(struct statx& out) const;
  // Moves the entry aside to `name` of `to`, never over another entry (a name claimed first is
  // noted): 0, or the errno (it stays aside then).
  [[nodiscard]] int MoveTo(const platform::FolderFd& to, const std::string& name);
  // Removes the entry aside, a file or a link: 0, or the errno (it stays aside then).
  [[nodiscard]] int Remove();
  // Puts the entry aside back under its name, never over another entry. Where it cannot (another
  // entry took the name meanwhile, or the file system refused), it stays under the reserved name,
  // out of every client's reach, noted for the next start, and the report says where and why.
  void PutBack();

private:
  // Nothing is aside any more.
  void Done();

  const platform::FolderFd& folder_;
  std::string name_;
  std::string aside_;  // the reserved name while the entry lies under it
  ReservedNote note_;
  Report report_;
};

}  // namespace session
