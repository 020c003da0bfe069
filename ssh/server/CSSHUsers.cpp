#include "ssh/server/CSSHUsers.h"

#include <algorithm>

#include "net/SocketAddress.h"
#include "ssh/server/CSSHUser.h"

namespace ssh {

void CSSHUsers::Add(CSSHUser& session) {
  std::scoped_lock outer(outerLock_);
  std::scoped_lock list(listLock_);
  sessions_.push_back(&session);
}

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

int CSSHUsers::CountByAddress(const sockaddr* address) {
  net::AddressKey key{};
  int ipv6 = 0;
  if (!net::KeyOfSockaddr(address, key, ipv6)) return 0;
  std::scoped_lock list(listLock_);
  int count = 0;
  for (CSSHUser* session : sessions_) {
    net::AddressKey other{};
    int otherIpv6 = 0;
    const auto* peer = reinterpret_cast<const sockaddr*>(&session->PeerAddress());
    if (net::KeyOfSockaddr(peer, other, otherIpv6) && otherIpv6 == ipv6 && other == key) ++count;
  }
  return count;
}

CSSHUsers::OpenCounts CSSHUsers::CountOpen() {
  std::scoped_lock list(listLock_);
  OpenCounts counts;
  for (const CSSHUser* session : sessions_) {
    if (session->Kicked()) continue;
    ++counts.open;
    if (!session->IsAuthenticated()) ++counts.notLoggedIn;
  }
  return counts;
}

std::optional<std::string> CSSHUsers::TakeBackLoginSlot(
    const CSSHUser& newcomer, std::chrono::steady_clock::time_point acceptedBy) {
  std::scoped_lock list(listLock_);
  CSSHUser* longest = nullptr;
  for (CSSHUser* session : sessions_) {
    if (session == &newcomer || session->Kicked() || session->IsAuthenticated()) continue;
    if (session->AcceptTime() > acceptedBy) continue;
    if (longest == nullptr || session->AcceptTime() < longest->AcceptTime()) longest = session;
  }
  if (longest == nullptr) return std::nullopt;
  longest->Kick();
  return longest->PeerText();
}

void CSSHUsers::CloseAll() {
  std::scoped_lock list(listLock_);
  for (CSSHUser* session : sessions_) session->Kick();
}

}  // namespace ssh
