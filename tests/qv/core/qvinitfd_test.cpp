// The client's socket passed with the init packet: a worker started before
// its client's login was checked gets the socket only with the packet, as
// the parent sends it (zorv::WriteAllPassing).  Exactly one descriptor is
// taken; any other is closed, never left open in the worker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hsfdmsg.h"
#include "qvmain.h"
#include "testkit.h"
#include "tkwire.h"
#include "zvparent.h"

namespace {

// The open descriptors of this process.
std::set<int> OpenDescriptors() {
  std::set<int> fds;
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) >= 0) fds.insert(fd);
  return fds;
}

// Sends `bytes` with the descriptors `fds` passed along (none: a plain
// write).
bool SendWith(int fd, const std::string& bytes, const std::vector<int>& fds) {
  struct iovec iov;
  alignas(struct cmsghdr) char ctl[CMSG_SPACE(sizeof(int) * 4)] = {};
  struct msghdr msg;
  hsfdmsg(&msg, &iov, const_cast<char*>(bytes.data()), bytes.size(), ctl,
          fds.empty() ? 0 : CMSG_SPACE(sizeof(int) * fds.size()));
  if (!fds.empty()) {
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  return sendmsg(fd, &msg, MSG_NOSIGNAL) == (ssize_t)bytes.size();
}

std::string Packet() {
  unsigned char tok[28];
  for (int i = 0; i < 28; ++i) tok[i] = (unsigned char)(0x40 + i);
  return testkit::InitPacketBytes(tok, "carol");
}

// The parent's way: the packet with the client's socket; the worker gets a
// descriptor of that very socket (what one end writes the other reads).
TEST(InitPacketSocket, TheParentsSocketArrivesWithThePacket) {
  testkit::Socket ours, theirs, client, server;
  ASSERT_TRUE(testkit::SocketPair(&ours, &theirs));
  ASSERT_TRUE(testkit::SocketPair(&client, &server));
  const std::string pkt = Packet();
  ASSERT_TRUE(zorv::WriteAllPassing(ours.fd(), pkt.data(), pkt.size(), server.fd()));
  SERVER_PROXY_COMM p;
  int err = -1, got = -1;
  ASSERT_EQ(qv::ReadInitPacket(theirs.fd(), -1, &p, &err, &got), 0);
  ASSERT_GE(got, 0);
  EXPECT_STREQ(p.osuser, "carol");
  EXPECT_EQ(fcntl(got, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ASSERT_TRUE(client.Write("hello"));
  char buf[5];
  ASSERT_EQ(read(got, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  close(got);
}

// What came with the packet, and what the reader makes of it: a packet
// alone gives no descriptor; one too many, or a descriptor where none is
// taken, is a failed read with every passed descriptor closed.
TEST(InitPacketSocket, OnlyOneDescriptorIsTaken) {
  struct Case {
    const char* what;
    int passed;       // descriptors sent with the packet
    bool taking;      // the reader takes a client socket
    int want;         // ReadInitPacket's answer
    bool descriptor;  // a descriptor handed out
  } cases[] = {
      {"the packet alone", 0, true, 0, false},
      {"the client's socket", 1, true, 0, true},
      {"two descriptors", 2, true, 3, false},
      {"one where none is taken", 1, false, 3, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    testkit::Socket ours, theirs;
    ASSERT_TRUE(testkit::SocketPair(&ours, &theirs));
    std::vector<testkit::Socket> ends(4);
    std::vector<int> fds;
    for (int i = 0; i < k.passed; ++i) {
      ASSERT_TRUE(testkit::SocketPair(&ends[2 * i], &ends[2 * i + 1]));
      fds.push_back(ends[2 * i + 1].fd());
    }
    ASSERT_TRUE(SendWith(ours.fd(), Packet(), fds));
    const std::set<int> before = OpenDescriptors();
    SERVER_PROXY_COMM p;
    int err = -1, got = -2;
    EXPECT_EQ(qv::ReadInitPacket(theirs.fd(), -1, &p, &err, k.taking ? &got : nullptr), k.want);
    if (k.taking) {
      EXPECT_EQ(got >= 0, k.descriptor) << got;
    }
    if (got >= 0) {
      EXPECT_EQ(before.count(got), 0u);
      close(got);
    }
    // Nothing passed stays open in the reader.
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

}  // namespace
