// Small writes leave at once on both ends of the TCP connections: the wire
// client's connections (the tests' own clients and the remote table
// engine's) and the worker's end of a table's data connection carry
// TCP_NODELAY.  Without it, a request or a reply written in two parts
// waited for the peer's delayed acknowledgement (some 40 ms a round trip
// of a keyed read over TCP).  The worker's socket is looked at through a
// copy of its descriptor (pidfd_getfd), where the system allows one.
// threads: these tests start the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace nodelay_test {

constexpr int32_t kOpenInput = 0x1;

// Whether TCP_NODELAY is set on `fd`; false with a failure when it cannot
// be read.
bool NoDelay(int fd) {
  int on = 0;
  socklen_t len = sizeof on;
  EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0) << errno;
  return on != 0;
}

// The local port of a socket (its peer's with `peer`), 0 when unknown.
int Port(int fd, bool peer = false) {
  struct sockaddr_in sa = {};
  socklen_t len = sizeof sa;
  int rc = peer ? getpeername(fd, reinterpret_cast<struct sockaddr*>(&sa), &len)
                : getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &len);
  return rc == 0 && sa.sin_family == AF_INET ? ntohs(sa.sin_port) : 0;
}

TEST(NoDelay, TheWireClientsConnectionsSendAtOnce) {
  testkit::BusyPort listening;
  ASSERT_GT(listening.port(), 0);
  testkit::Socket loop, host;
  ASSERT_TRUE(loop.ConnectLoopback(listening.port()));
  EXPECT_TRUE(NoDelay(loop.fd())) << "ConnectLoopback";
  std::string why;
  ASSERT_TRUE(host.ConnectHost("127.0.0.1", listening.port(), 5000, &why)) << why;
  EXPECT_TRUE(NoDelay(host.fd())) << "ConnectHost";
}

class DataConnection : public e2ekit::WireTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartWithTable("id,names\n1,a\n2,b\n")); }
};

// The worker's end of a table's data connection: found among the worker's
// descriptors as the socket whose peer is the test's end.
TEST_F(DataConnection, TheWorkersEndSendsAtOnce) {
  int32_t libid = -1;
  ASSERT_NO_FATAL_FAILURE(e2ekit::Assign(s_, "SHOP", data_.path(), "TESTER", &libid));
  e2ekit::Opened t;
  ASSERT_NO_FATAL_FAILURE(e2ekit::OpenTable(s_, libid, "T", kOpenInput, "TESTER", &t));
  testkit::Socket d;
  ASSERT_NO_FATAL_FAILURE(e2ekit::DataConnection(t, &d));
  const int ours = Port(d.fd());
  ASSERT_GT(ours, 0);
  // The parent's children: this connection's worker, and maybe workers of
  // the client runs before it on their way out.
  bool found = false, copied = false;
  for (pid_t worker : e2ekit::Children(parent_.pid())) {
    const int pidfd = (int)syscall(SYS_pidfd_open, worker, 0);
    if (pidfd < 0) continue;  // gone meanwhile
    for (const std::string& name : testkit::ListDir("/proc/" + std::to_string(worker) + "/fd")) {
      const int fd = (int)syscall(SYS_pidfd_getfd, pidfd, std::stoi(name), 0);
      if (fd < 0) continue;
      copied = true;
      if (Port(fd, true) == ours) {
        found = true;
        EXPECT_TRUE(NoDelay(fd));
      }
      close(fd);
    }
    close(pidfd);
  }
  if (!copied) GTEST_SKIP() << "the worker's descriptors cannot be copied here (pidfd_getfd)";
  EXPECT_TRUE(found) << "no socket of the worker has the test's end of the data connection as its peer";
}

}  // namespace nodelay_test
