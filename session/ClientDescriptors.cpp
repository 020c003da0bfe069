/*
 * Decides whether a session may take one more descriptor for its client, so that one user or many
 * open files cannot keep new clients from connecting. Sessions count what they hold through
 * HeldDescriptor in a share per user, and started domains enter the room they need through
 * ConnectionRoom. ClientReserve turns the largest room into a number to keep free, and the
 * shortage functions put it to platform::KeepFree.
 */
#include "session/ClientDescriptors.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "common/UserShares.h"
#include "net/AcceptShortage.h"
#include "net/CUT_WSServer.h"
#include "platform/DescriptorLimit.h"

namespace session {

namespace {

// The descriptors a connection takes at the most: an SSH connection's socket and its two events.
constexpr uint64_t kConnectionDescriptors = 3;

// The shares of the users with sessions, and the room each started domain asks for. Descriptors
// are the process's, and so are these.
struct Ledger {
  UserShares<DescriptorShare> shares;
  std::mutex lock;
  // A multiset, because two domains with the same limit enter equal rooms, and stopping one must
  // leave the other's entry.
  std::multiset<uint64_t> rooms;  // guarded by lock
};

Ledger& TheLedger() {
  static Ledger ledger;
  return ledger;
}

uint64_t LargestRoom() {
  Ledger& ledger = TheLedger();
  std::scoped_lock guard(ledger.lock);
  return ledger.rooms.empty() ? 0 : *ledger.rooms.rbegin();
}

int Shortage(const platform::KeepFreeAnswer& answer, bool* first) {
  if (first != nullptr) *first = answer.shortageBegins;
  return answer.granted ? 0 : EMFILE;
}

}  // namespace

void DescriptorShare::Release() {
  uint64_t held = held_.load();
  // A failed exchange reloads `held`, so each retry tests the current count. A plain subtraction
  // at 0 would wrap to a huge unsigned number.
  while (held > 0 && !held_.compare_exchange_weak(held, held - 1)) {
  }
}

std::shared_ptr<DescriptorShare> JoinDescriptorShare(const CSUser& user) {
  return TheLedger().shares.Join(user, [] { return std::make_shared<DescriptorShare>(); });
}

HeldDescriptor::HeldDescriptor(std::shared_ptr<DescriptorShare> share) : share_(std::move(share)) {
  if (share_) share_->Hold();
}

HeldDescriptor::~HeldDescriptor() {
  if (share_) share_->Release();
}

HeldDescriptor& HeldDescriptor::operator=(HeldDescriptor&& other) noexcept {
  if (this == &other) return *this;
  // The share held so far must be given back here, as dropping the pointer alone would not lower
  // its count. The move leaves `other` empty, so its destructor releases nothing.
  if (share_) share_->Release();
  share_ = std::move(other.share_);
  return *this;
}

// A limit of 20 asks for 60 descriptors.
ConnectionRoom::ConnectionRoom(int connectionLimit)
    : descriptors_(kConnectionDescriptors *
                   static_cast<uint64_t>(connectionLimit > 0
                                             ? connectionLimit
                                             : CUT_WSServer::kDefaultConnectionLimit)) {
  Ledger& ledger = TheLedger();
  std::scoped_lock guard(ledger.lock);
  ledger.rooms.insert(descriptors_);
}

ConnectionRoom::~ConnectionRoom() {
  Ledger& ledger = TheLedger();
  std::scoped_lock guard(ledger.lock);
  // Erasing by iterator removes one entry; erasing by value would remove the equal rooms of other
  // domains too.
  ledger.rooms.erase(ledger.rooms.find(descriptors_));
}

uint64_t ClientReserve(uint64_t limit) {
  const uint64_t own = platform::OwnFileDescriptors(limit);
  // With 32 of its own and a largest room of 60, a limit of 256 gives 32 + 60 = 92, under the cap
  // of 96. The same figures with a limit of 128 are cut to 48.
  return std::min(own + std::max(own / 2, LargestRoom()), limit * 3 / 8);
}

int ClientOpenShortage(const DescriptorShare* share, bool* first) {
  return Shortage(platform::KeepFree(ClientReserve(platform::CurrentDescriptorLimit().soft),
                                     share != nullptr ? share->Held() : 0),
                  first);
}

int MomentaryOpenShortage(bool* first) {
  const uint64_t own = platform::OwnFileDescriptors(platform::CurrentDescriptorLimit().soft);
  // KeepFree refuses an open that would leave the given number or fewer, so one less is passed:
  // with 32, an open that leaves exactly 32 free is still granted. The test for 0 keeps the
  // unsigned subtraction from wrapping.
  return Shortage(platform::KeepFree(own > 0 ? own - 1 : 0), first);
}

bool ProcessShortOfDescriptors() {
  return net::AcceptShortage::ReserveShortage() != 0;
}

}  // namespace session
