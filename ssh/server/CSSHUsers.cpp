/*
 * Lists, counts and ends the sessions of the server. Every comparison of client addresses goes
 * through ClientKey, and CountOpen and TakeBackLoginSlot both use WaitsForLogin, so the sessions
 * counted as not logged in are the ones a slot can be taken back from. Ending a session is only a
 * request: Kick marks it, and it stays listed until Remove is called.
 */
#include "ssh/server/CSSHUsers.h"

#include <algorithm>
#include <compare>
#include <map>

#include "net/SocketAddress.h"
#include "ssh/server/CSSHUser.h"

namespace ssh {
namespace {

// A client address as the session limits count it: the port aside, IPv4-mapped peers as IPv4.
struct ClientKey {
  net::AddressKey key{};
  int ipv6 = 0;
  // The defaulted comparison covers both fields and gives the equality for counting as well as the
  // order that std::map needs.
  auto operator<=>(const ClientKey&) const = default;
};

// False (nothing set) for a null address or another family.
bool KeyOf(const sockaddr* address, ClientKey& client) {
  return net::KeyOfSockaddr(address, client.key, client.ipv6);
}

ClientKey KeyOf(const CSSHUser& session) {
  ClientKey client;
  (void)KeyOf(reinterpret_cast<const sockaddr*>(&session.PeerAddress()), client);
  return client;
}

// A session that holds a slot meant for a login.
bool WaitsForLogin(const CSSHUser& session) {
  return !session.Kicked() && !session.IsAuthenticated();
}

}  // namespace

// Takes the outer lock before the list lock, as Remove does; the opposite order in one of them
// could deadlock.
void CSSHUsers::Add(CSSHUser& session) {
  std::scoped_lock outer(outerLock_);
  std::scoped_lock list(listLock_);
  sessions_.push_back(&session);
}

// Waits while a reader holds OuterLock, so a thread that holds that lock must not call this.
bool CSSHUsers::Remove(CSSHUser& session) {
  std::scoped_lock outer(outerLock_);
  std::scoped_lock list(listLock_);
  const auto found = std::find(sessions_.begin(), sessions_.end(), &session);
  if (found == sessions_.end()) return false;
  sessions_.erase(found);
  return true;
}

CSSHUser* CSSHUsers::FindById(uint32_t id) {
  std::scoped_lock list(listLock_);
  for (CSSHUser* session : sessions_) {
    if (session->Id() == id) return session;
  }
  return nullptr;
}

CSSHUser* CSSHUsers::GetItem(size_t index) {
  std::scoped_lock list(listLock_);
  return index < sessions_.size() ? sessions_[index] : nullptr;
}

size_t CSSHUsers::GetCount() {
  std::scoped_lock list(listLock_);
  return sessions_.size();
}

// Counts kicked sessions too for as long as they are listed, unlike CountOpen. An address without
// a key gives 0.
int CSSHUsers::CountByAddress(const sockaddr* address) {
  ClientKey client;
  if (!KeyOf(address, client)) return 0;
  std::scoped_lock list(listLock_);
  return static_cast<int>(
      std::count_if(sessions_.begin(), sessions_.end(),
                    [&client](const CSSHUser* s) { return KeyOf(*s) == client; }));
}

// Without a usable address, as with the default null, the first two counts are still filled and
// notLoggedInFromAddress stays 0.
CSSHUsers::OpenCounts CSSHUsers::CountOpen(const sockaddr* address) {
  ClientKey client;
  const bool counted = KeyOf(address, client);
  std::scoped_lock list(listLock_);
  OpenCounts counts;
  for (const CSSHUser* session : sessions_) {
    if (session->Kicked()) continue;
    ++counts.open;
    if (!WaitsForLogin(*session)) continue;
    ++counts.notLoggedIn;
    if (counted && KeyOf(*session) == client) ++counts.notLoggedInFromAddress;
  }
  return counts;
}

// The first pass counts the waiting sessions of each address, the second picks one. If A holds
// three, B one and C two, B is passed over and the oldest of A is taken; if all of A's were
// accepted after acceptedBy, the oldest of C that qualifies is taken instead.
std::optional<std::string> CSSHUsers::TakeBackLoginSlot(
    const CSSHUser& newcomer, std::chrono::steady_clock::time_point acceptedBy) {
  std::scoped_lock list(listLock_);
  std::map<ClientKey, int> held;
  int most = 0;
  for (const CSSHUser* session : sessions_) {
    if (session == &newcomer || !WaitsForLogin(*session)) continue;
    most = std::max(most, ++held[KeyOf(*session)]);
  }
  CSSHUser* taken = nullptr;
  int takenHeld = 0;
  for (CSSHUser* session : sessions_) {
    if (session == &newcomer || !WaitsForLogin(*session) || session->AcceptTime() > acceptedBy)
      continue;
    const int sessionHeld = held[KeyOf(*session)];
    // Alone at its address, it keeps its slot while another address holds more.
    if (sessionHeld == 1 && most > 1) continue;
    if (sessionHeld < takenHeld) continue;
    // Only reached with a session already taken, since takenHeld starts at 0 and sessionHeld is at
    // least 1. Of two with the same accept time, the one listed first stays chosen.
    if (sessionHeld == takenHeld && session->AcceptTime() >= taken->AcceptTime()) continue;
    taken = session;
    takenHeld = sessionHeld;
  }
  if (taken == nullptr) return std::nullopt;
  // The list lock is still held, so the session cannot be removed before its address is read.
  taken->Kick();
  return taken->PeerText();
}

void CSSHUsers::CloseAll() {
  std::scoped_lock list(listLock_);
  for (CSSHUser* session : sessions_) session->Kick();
}

}  // namespace ssh
