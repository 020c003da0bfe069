/*
 * Lets the running processes of one site signal each other through datagram sockets in the runtime
 * folder. The constructor clears leftovers and binds a nonblocking socket, ending with either
 * socket_ valid or error_ set. BroadcastFrom walks the same folder and sends one datagram to each
 * bus socket but the caller's; Receive reads until a datagram passes the size, tag, kind and
 * sender checks. ShareWithGroup widens both the file's permissions and the sender check, and needs
 * a bound socket.
 */
#include "app/admin/InstanceBus.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/AccountIdentity.h"
#include "platform/SiteFolders.h"

namespace {

constexpr char kTag[8] = {'K', 'E', 'S', 'T', 'B', 'U', 'S', '1'};

// One datagram: the tag, the kind, and no payload for the kinds known so far.
struct Datagram {
  // Eight tag bytes and a 4-byte kind make 12 bytes without padding, and Receive takes no other
  // size. The kind travels in host byte order, which is enough because UNIX sockets stay on one
  // machine.
  char tag[sizeof kTag];
  uint32_t kind;
};

bool ToAddress(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The array must hold the closing NUL too, so a path exactly as long as sun_path is refused: of
  // the 108 bytes on Linux, 107 are left for characters.
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool IsBusSocketName(const std::string& name) {
  return name.starts_with(InstanceBus::kSocketPrefix) && name.ends_with(InstanceBus::kSocketSuffix);
}

// Removes the sockets whose process has ended (a killed instance leaves its socket).
void RemoveStaleSockets(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsBusSocketName(name)) continue;
    // "bus-421.sock" has 12 characters; without the 4 of the prefix and the 5 of the suffix, "421"
    // is left. Prefix and suffix cannot overlap in a matching name, so the subtraction never
    // wraps.
    const std::string_view digits = std::string_view(name).substr(
        InstanceBus::kSocketPrefix.size(),
        name.size() - InstanceBus::kSocketPrefix.size() - InstanceBus::kSocketSuffix.size());
    pid_t pid = 0;
    const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole middle part must be a number, so "bus-12x.sock" is left alone. Zero and negative
    // values are refused because kill would take them for process groups.
    if (error != std::errc() || last != digits.data() + digits.size() || pid <= 0) continue;
    // Signal 0 only probes. Just ESRCH proves that the process is gone; EPERM means that it lives
    // under another account, and its socket has to stay.
    if (::kill(pid, 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
  }
}

bool IsKnownKind(uint32_t kind) {
  return kind >= static_cast<uint32_t>(InstanceMessage::kShow) &&
         kind <= static_cast<uint32_t>(InstanceMessage::kServerRestarted);
}

// True when the sender may talk to this instance: the same user, or root.
// A process of the administrators' group: its group, or its account is a member.
bool GroupSender(const ucred& credentials, gid_t group) {
  if (credentials.gid == group) return true;
  // An account can belong to the group while its process runs with another gid, so the account's
  // own groups are looked up from the uid.
  platform::AccountIds ids;
  if (!platform::LookupAccount(platform::AccountName(credentials.uid), ids)) return false;
  return std::find(ids.groups.begin(), ids.groups.end(), group) != ids.groups.end();
}

bool TrustedSender(const msghdr& header, std::optional<gid_t> adminGroup) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(const_cast<msghdr*>(&header), c)) {
    // Control messages of other kinds are skipped. The first one with credentials decides, and a
    // datagram without any is refused.
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) continue;
    ucred credentials{};
    // Copied rather than cast, because CMSG_DATA does not promise the alignment of a ucred.
    std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
    if (credentials.uid == ::getuid() || credentials.uid == ::geteuid() || credentials.uid == 0)
      return true;
    return adminGroup && GroupSender(credentials, *adminGroup);
  }
  return false;
}

}  // namespace

std::filesystem::path InstanceBus::OwnSocketPath() {
  return platform::GetSiteFolders().runtime /
         (std::string(kSocketPrefix) + std::to_string(::getpid()) + std::string(kSocketSuffix));
}

InstanceBus::InstanceBus() {
  RemoveStaleSockets(platform::GetSiteFolders().runtime);
  // Set before anything can fail, so Broadcast leaves out this process's path even when the bus
  // did not open.
  path_ = OwnSocketPath();
  sockaddr_un address{};
  if (!ToAddress(path_, address)) {
    error_ = ENAMETOOLONG;
    return;
  }
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) {
    error_ = errno;
    return;
  }
  const int on = 1;
  // Switched on before bind, so no datagram can reach the address without the credentials that
  // TrustedSender looks for.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    error_ = errno;
    return;
  }
  // A socket of this process id is left from an earlier process that ended without removing it.
  ::unlink(path_.c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error_ = errno;
    return;
  }
  ::chmod(path_.c_str(), 0600);
  // Filled only after bind has succeeded: IsOpen therefore means bound, and the destructor unlinks
  // no path that this object failed to bind.
  socket_ = std::move(fd);
}

int InstanceBus::ShareWithGroup(gid_t group) {
  if (!socket_.valid()) return EBADF;
  // An owner of -1 leaves the owner as it is. The group changes before the mode, so the former
  // group never gets the wider access.
  if (::lchown(path_.c_str(), static_cast<uid_t>(-1), group) != 0 ||
      ::chmod(path_.c_str(), 0660) != 0)
    return errno;
  adminGroup_ = group;
  return 0;
}

InstanceBus::~InstanceBus() {
  if (socket_.valid()) ::unlink(path_.c_str());
}

std::optional<InstanceMessage> InstanceBus::Receive() {
  while (socket_.valid()) {
    Datagram datagram{};
    iovec part{&datagram, sizeof datagram};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket_.get(), &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // A longer datagram is cut to the buffer and shows as MSG_TRUNC, a shorter one as a smaller n.
    // Going on with the loop drops it and tries the next, so junk does not hide a valid message
    // queued behind it.
    if (static_cast<size_t>(n) != sizeof datagram || (header.msg_flags & MSG_TRUNC) != 0) continue;
    if (std::memcmp(datagram.tag, kTag, sizeof kTag) != 0 || !IsKnownKind(datagram.kind)) continue;
    if (!TrustedSender(header, adminGroup_)) continue;
    return static_cast<InstanceMessage>(datagram.kind);
  }
  return std::nullopt;
}

int InstanceBus::BroadcastFrom(const std::filesystem::path& ownSocket, InstanceMessage message) {
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return 0;
  Datagram datagram{};
  std::memcpy(datagram.tag, kTag, sizeof kTag);
  datagram.kind = static_cast<uint32_t>(message);

  int reached = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(platform::GetSiteFolders().runtime, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path path = it->path();
    // An empty ownSocket equals no entry, so such a caller addresses every bus socket in the
    // folder.
    if (!IsBusSocketName(path.filename().string()) || path == ownSocket) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_un address{};
    if (!ToAddress(path, address)) continue;
    // MSG_DONTWAIT keeps one instance with a full queue from holding up the others; it is then
    // left out of the count.
    const ssize_t sent = ::sendto(fd.get(), &datagram, sizeof datagram, MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent == static_cast<ssize_t>(sizeof datagram)) {
      ++reached;
    } else if (errno == ECONNREFUSED) {
      ::unlink(path.c_str());  // nobody reads it: its process has ended
    }
  }
  return reached;
}
