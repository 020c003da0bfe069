/*
 * Drives the socket adapters over real sockets and an event queue, without an SSH session.
 * Readiness events and posted messages travel through CSocketEventQueue to an adapter, which
 * passes them to its owner; here that is a Recorder, which writes each one down as text for
 * comparison. Nothing is delivered until a test calls Wait on the queue, so tests wait for a
 * number of recorded events before they compare. Send buffering is tested apart from sockets, with
 * a Send override that only notes sizes.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "ssh/transport/CSimpleSocketCallback.h"
#include "ssh/transport/CSocketEventQueue.h"
#include "ssh/transport/CyubWinSocket.h"

namespace ssh {
namespace {

// An owner that records the events its adapter passes on.
struct Recorder {
  // One text per event in order of arrival, such as "receive 0" or "close 10054". There is no
  // lock, so it relies on events being delivered by Wait on the test's own thread.
  std::vector<std::string> events;
  // When set, OnReceive also reads from the socket, which re-arms the read event.
  bool readOnReceive = false;
};

}  // namespace

// The specialization has to stand in namespace ssh itself, not in the unnamed one, and before the
// first use that instantiates the adapter for Recorder.
template <>
struct SocketCallbackEvents<Recorder> {
  using Adapter = CSimpleSocketCallback<Recorder>;
  static void OnReceive(Recorder& r, int error, Adapter& s) {
    r.events.push_back("receive " + std::to_string(error));
    if (!r.readOnReceive) return;
    char buffer[64];
    (void)s.Receive(buffer, sizeof buffer);
  }
  static void OnSend(Recorder& r, int error, Adapter&) { r.events.push_back("send " + std::to_string(error)); }
  static void OnAccept(Recorder& r, int error, Adapter&) { r.events.push_back("accept " + std::to_string(error)); }
  static void OnConnect(Recorder& r, int error, Adapter&) { r.events.push_back("connect " + std::to_string(error)); }
  static void OnClose(Recorder& r, int error, Adapter&) { r.events.push_back("close " + std::to_string(error)); }
  static void OnDataPending(Recorder& r, int channel, Adapter&) {
    r.events.push_back("pending " + std::to_string(channel));
  }
};

namespace {

using Adapter = CSimpleSocketCallback<Recorder>;

// Two connected local stream sockets: one end for the adapter under test, the other played by the
// test as its peer. Take hands over ownership and leaves -1 behind.
struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~SocketPair() {
    if (fds[1] >= 0) close(fds[1]);
  }
  // The first end goes to the adapter, which closes it.
  int Take() { return std::exchange(fds[0], -1); }
  // The exchange leaves -1, so the destructor doesn't close the descriptor a second time.
  void ClosePeer() { close(std::exchange(fds[1], -1)); }
};

// A listening socket on 127.0.0.1 with a port of the system's choice.
int Listener(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  // The address was bound with port 0, so the port that the system picked has to be read back.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Starts a non-blocking connect to 127.0.0.1:port.
int Connecting(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // The result is ignored on purpose: a non-blocking connect normally returns before it is done,
  // and the outcome arrives later as a connect event.
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

// Waits on the queue until `count` events were recorded or two seconds passed.
void WaitFor(CSocketEventQueue& queue, Recorder& r, size_t count) {
  // 40 waits of at most 50 ms make the two seconds. A timeout isn't reported here; the caller's
  // comparison of the events shows it.
  for (int i = 0; i < 40 && r.events.size() < count; ++i) queue.Wait(50);
}

TEST(SocketAdapterTest, ConnectionAliveProbe) {
  CyubWinSocket none;
  EXPECT_EQ(none.IsConnectionAlive(), 0);

  SocketPair pair;
  CyubWinSocket socket;
  socket.Attach(pair.Take());
  EXPECT_EQ(socket.IsConnectionAlive(), 1);
  ASSERT_EQ(write(pair.fds[1], "x", 1), 1);
  // Alive with a byte waiting: the probe must tell unread data from the end of the stream.
  EXPECT_EQ(socket.IsConnectionAlive(), 1);
  char byte = 0;
  ASSERT_EQ(socket.Receive(&byte, 1), 1);  // the peek left the byte unread
  EXPECT_EQ(byte, 'x');
  pair.ClosePeer();
  // The peer has closed and its byte was already read, so the probe meets the end of the stream.
  // The socket is still attached at this point.
  EXPECT_EQ(socket.IsConnectionAlive(), 0);
  socket.CloseSocket();
  EXPECT_FALSE(socket.HasSocket());
  EXPECT_EQ(socket.IsConnectionAlive(), 0);
}

TEST(SocketAdapterTest, HoldFlag) {
  CyubWinSocket socket;
  EXPECT_FALSE(socket.IsHeld());
  socket.SetHoldFlag();
  EXPECT_TRUE(socket.IsHeld());
  socket.ClearHoldFlag();
  EXPECT_FALSE(socket.IsHeld());
}

// Records the sizes handed to send() and takes them all, or refuses from a given call on.
class SendCounter : public CSimpleSocketCallbackBase {
public:
  std::vector<size_t> calls;
  // Number of calls that succeed before refusal sets in. With 1, the first call takes its bytes
  // and the second returns -1; SIZE_MAX refuses none.
  size_t refuseFrom = SIZE_MAX;
  int Send(const void*, size_t len) override {
    calls.push_back(len);
    return calls.size() > refuseFrom ? -1 : static_cast<int>(len);
  }
};

TEST(SocketAdapterTest, FlushSendsPiecesOfAtMost32768Bytes) {
  SendCounter s;
  s.QueueText(std::string(70000, 'a'));
  EXPECT_TRUE(s.calls.empty());  // not sending yet
  EXPECT_EQ(s.QueuedBytes(), 70000u);
  s.SetSending(true);
  s.FlushSendBuffer();
  // 70000 = 2 * 32768 + 4464, so two full pieces and a remainder.
  EXPECT_EQ(s.calls, (std::vector<size_t>{32768, 32768, 4464}));
  EXPECT_EQ(s.BytesSent(), 70000);
  EXPECT_EQ(s.QueuedBytes(), 0u);
}

TEST(SocketAdapterTest, FailedSendClearsTheSendingFlagAndKeepsTheBytes) {
  SendCounter s;
  s.refuseFrom = 1;
  s.SetSending(true);
  // Sending is already on, so queueing flushes at once: 32768 bytes go out, the second piece of
  // 7232 is refused and stays queued.
  s.QueueText(std::string(40000, 'b'));
  EXPECT_FALSE(s.IsSending());
  EXPECT_EQ(s.BytesSent(), 32768);
  EXPECT_EQ(s.QueuedBytes(), 40000u - 32768);
  s.refuseFrom = SIZE_MAX;
  // Send would succeed again now, but a flush does nothing until the sending flag is set anew.
  s.FlushSendBuffer();  // the flag is still clear
  EXPECT_EQ(s.QueuedBytes(), 40000u - 32768);
}

TEST(SocketAdapterTest, OnSendFlushesAndThenTellsTheOwner) {
  SocketPair pair;
  Recorder r;
  Adapter adapter(&r);
  adapter.Attach(pair.Take());
  adapter.QueueText("SSH-2.0-Test\r\n");
  EXPECT_EQ(adapter.QueuedBytes(), 14u);
  // Write readiness turns sending on, and the 14 queued bytes reach the peer without an explicit
  // flush.
  adapter.OnSend(0);
  EXPECT_TRUE(adapter.IsSending());
  EXPECT_EQ(adapter.QueuedBytes(), 0u);
  EXPECT_EQ(r.events, std::vector<std::string>{"send 0"});
  char line[32] = {};
  EXPECT_EQ(read(pair.fds[1], line, sizeof line), 14);
  // Without an owner the adapter does its own part only.
  adapter.SetOwner(nullptr);
  adapter.OnSend(0);
  adapter.OnReceive(0);
  EXPECT_EQ(r.events.size(), 1u);
}

TEST(SocketAdapterTest, PostedMessagesFromAnotherThreadReachTheOwner) {
  CSocketEventQueue queue;
  ASSERT_TRUE(queue.Valid());
  Recorder r;
  Adapter adapter(&r);
  EXPECT_FALSE(adapter.PostNotify(kFdRead));  // no window yet
  adapter.AttachWindow(&queue);
  // The expectations inside the thread check only that posting succeeds; delivery happens in
  // WaitFor on the main thread.
  std::thread poster([&] {
    EXPECT_TRUE(adapter.PostDataPending(7));
    EXPECT_TRUE(adapter.PostNotify(kFdClose, 10054));
    EXPECT_TRUE(adapter.PostNotify(kFdConnect, 10061));
  });
  WaitFor(queue, r, 3);
  poster.join();
  // The first wait can run out before a slow poster is done. After the join all three messages are
  // posted, so this one picks up what is left.
  WaitFor(queue, r, 3);
  EXPECT_EQ(r.events, (std::vector<std::string>{"pending 7", "close 10054", "connect 10061"}));
}

// A message can still be queued when its adapter dies. Destruction must discard it and make later
// posts to that address fail, or Wait would call into freed memory.
TEST(SocketAdapterTest, MessagesForADestroyedSocketAreDropped) {
  CSocketEventQueue queue;
  Recorder r;
  auto adapter = std::make_unique<Adapter>(&r);
  adapter->AttachWindow(&queue);
  Adapter* raw = adapter.get();
  EXPECT_TRUE(raw->PostNotify(kFdRead));
  adapter.reset();
  // `raw` dangles here and serves only as the address that the queue has to refuse.
  EXPECT_FALSE(queue.Post(raw, kMsgSocketNotify, MakeSelectReply(kFdRead, 0)));
  queue.Wait(0);
  EXPECT_TRUE(r.events.empty());
}

TEST(SocketAdapterTest, ReadReadinessIsReportedOnceUntilTheSocketIsRead) {
  SocketPair pair;
  CSocketEventQueue queue;
  Recorder r;
  Adapter adapter(&r);
  adapter.Attach(pair.Take());
  adapter.AttachWindow(&queue);
  ASSERT_TRUE(adapter.AsyncSelect(kFdRead | kFdClose));
  ASSERT_EQ(write(pair.fds[1], "abc", 3), 3);
  WaitFor(queue, r, 1);
  // A further short wait gives a repeated report the chance to show up. The three bytes are still
  // unread, yet one event is all that may be recorded.
  queue.Wait(20);
  EXPECT_EQ(r.events, std::vector<std::string>{"receive 0"});
  // Reading re-arms the event; new data is reported again, the peer's close after that.
  char buffer[8];
  ASSERT_EQ(adapter.Receive(buffer, sizeof buffer), 3);
  // From here the handler reads each time, so the event is re-armed and the peer's close comes as
  // "close 0" with no extra "receive 0".
  r.readOnReceive = true;
  ASSERT_EQ(write(pair.fds[1], "d", 1), 1);
  WaitFor(queue, r, 2);
  pair.ClosePeer();
  WaitFor(queue, r, 3);
  queue.Wait(20);
  EXPECT_EQ(r.events, (std::vector<std::string>{"receive 0", "receive 0", "close 0"}));
}

TEST(SocketAdapterTest, AcceptConnectAndWriteReadiness) {
  uint16_t port = 0;
  CSocketEventQueue queue;
  Recorder listenerEvents;
  Adapter listener(&listenerEvents);
  listener.Attach(Listener(port));
  listener.AttachWindow(&queue);
  ASSERT_TRUE(listener.AsyncSelect(kFdAccept));

  Recorder clientEvents;
  Adapter client(&clientEvents);
  client.Attach(Connecting(port));
  client.AttachWindow(&queue);
  ASSERT_TRUE(client.AsyncSelect(kFdConnect | kFdWrite | kFdClose));
  // Written out because WaitFor watches a single recorder, while this step needs one event from
  // the listener and two from the client.
  for (int i = 0; i < 40 && (listenerEvents.events.empty() || clientEvents.events.size() < 2); ++i) queue.Wait(50);
  EXPECT_EQ(listenerEvents.events, std::vector<std::string>{"accept 0"});
  EXPECT_EQ(clientEvents.events, (std::vector<std::string>{"connect 0", "send 0"}));

  sockaddr_storage peer{};
  socklen_t peerLen = sizeof peer;
  const int accepted = listener.Accept(&peer, &peerLen);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(peer.ss_family, AF_INET);
  // Closing the accepted end is what gives the client its third event.
  close(accepted);
  WaitFor(queue, clientEvents, 3);
  EXPECT_EQ(clientEvents.events.back(), "close 0");

  // A connect nobody answers reports the refusal.
  listener.CloseSocket();
  Recorder refusedEvents;
  Adapter refused(&refusedEvents);
  refused.Attach(Connecting(port));
  refused.AttachWindow(&queue);
  ASSERT_TRUE(refused.AsyncSelect(kFdConnect));
  WaitFor(queue, refusedEvents, 1);
  // With the listener closed the port refuses connections, and the owner sees the Winsock code
  // 10061 rather than the platform's own errno value.
  EXPECT_EQ(refusedEvents.events, std::vector<std::string>{"connect 10061"});
}

}  // namespace
}  // namespace ssh
