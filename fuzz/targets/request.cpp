// Request framing and dispatch: the fuzzer's bytes as the request stream
// of a connection, served by a real client thread (its own master) over a
// socket pair with the program's request table, as the record-level
// server runs it.  At the end of the stream the thread must end the
// connection and give its block back.
//
// So that the requests on open tables get past the lookup of their open
// id, a library directory is made once: table T (numeric A, numeric B,
// character C of 8; 20 rows) with a B-tree index A and a hybrid index B.
// Every input finds it as it was made (its files are written afresh), and
// every occurrence of fuzzlib::kLibraryPlaceholder in the input is
// replaced by the directory's path (padded with '/' to the same length),
// so that the assign requests of checked-in inputs name it whatever the
// process's work directory.  The replies are read and dropped (after the
// connection's acknowledgement); a table reply (6) gets a data connection
// to the port it names, read and dropped too, and the input is paced
// around it as a client sends it (see Sender).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "dagcb.h"
#include "fuzzlib.h"
#include "hs.h"
#include "ixbld.h"
#include "plmlib.h"
#include "qvgcb.h"
#include "qvlib.h"
#include "qvproto.h"
#include "qvzul.h"
#include "vv.h"
// Header-only: the open request of a data table as the tests make it.
#include "../../testkit/h/tkopen.h"

namespace request_fuzz {

QVDGCB* g_tmpl = nullptr;
std::string g_dir;                           // the library of the inputs
std::string g_path;                          // g_dir padded to the placeholder's length
std::map<std::string, std::string> g_files;  // its files as every input finds them

int Blocks() {
  pthread_mutex_lock(&QVDGCBLOCK);
  int n = QVDGCBCNT;
  pthread_mutex_unlock(&QVDGCBLOCK);
  return n;
}

// The threads of the process (from /proc/self/stat).
int Threads() {
  char buf[1024];
  int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) abort();
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) abort();
  buf[n] = '\0';
  const char* p = strrchr(buf, ')');  // the name may hold spaces
  int field = 2, threads = -1;
  for (; p && *p && threads < 0; p++)
    if (*p == ' ' && ++field == 20) threads = atoi(p + 1);
  if (threads < 0) abort();
  return threads;
}

// Table T of the library: row i (1..20) has A = i, B = i % 4 and C
// "row<i>"; index A a B-tree, index B a hybrid index.
void MakeLibrary() {
  g_dir = fuzzutil::WorkDir() + "/lib";
  if (mkdir(g_dir.c_str(), 0700) != 0) abort();
  atexit([] { fuzzlib::RemoveDir(g_dir); });
  if (g_dir.size() >= fuzzlib::kLibraryPlaceholder.size()) {
    fprintf(stderr, "request: the work directory's path is too long: %s\n", g_dir.c_str());
    abort();
  }
  g_path = g_dir + std::string(fuzzlib::kLibraryPlaceholder.size() - g_dir.size(), '/');
  QV_YHEHDL* yhe = fuzzlib::Assign(g_tmpl, g_dir, 1);
  DA_LIB* lib = yhe->lib;
  DA_OPNSTR r = testkit::DataRequest("T", DA_OMOUTPUT);
  r.idxsegsize = 1024;
  memcpy(r.owner_token, g_tmpl->user_token.tok, DA_TOKENLEN);
  DA_FID* f = nullptr;
  fuzzlib::Check(lib->mt.openfid(lib, &r, &f), "open T for output");
  DA_NAMESTR cols[3] = {fuzzlib::Column("A", DA_NSNUM, 8, 1, 0), fuzzlib::Column("B", DA_NSNUM, 8, 2, 8),
                        fuzzlib::Column("C", DA_NSCHAR, 8, 3, 16)};
  fuzzlib::Check(f->head.mt.defvars(f, 3, cols), "defvars");
  constexpr int32_t kRows = 20;
  std::string buf;
  for (int i = 1; i <= kRows; i++) {
    double a = i, b = i % 4;
    buf.append(reinterpret_cast<const char*>(&a), 8);
    buf.append(reinterpret_cast<const char*>(&b), 8);
    std::string c = "row" + std::to_string(i);
    c.resize(8, ' ');
    buf += c;
  }
  fuzzlib::WriteRows(f, buf, kRows);
  fuzzlib::BuildIndex(f, "A", IX_KF_GLOBAL, 1, buf, kRows);
  fuzzlib::BuildIndex(f, "B", IX_KF_HYBRID | IX_KF_MAIN, 2, buf, kRows);
  fuzzlib::Check(f->head.mt.closefid(f), "close T");
  fuzzlib::Check(qvfryhe(yhe), "qvfryhe");
  g_files = fuzzlib::DirFiles(g_dir);
}

// The input with every placeholder of the library's path replaced.
std::string WithLibrary(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  const std::string& ph = fuzzlib::kLibraryPlaceholder;
  for (size_t at = in.find(ph); at != std::string::npos; at = in.find(ph, at + ph.size()))
    in.replace(at, ph.size(), g_path);
  return in;
}

// The request connection's replies as they arrive: a table reply with a
// port gets a data connection (at most kMaxData in all).
struct Replies {
  static constexpr size_t kMaxData = 8;
  std::string pending;
  std::vector<int> data;
  int table = 0;        // table replies so far
  int errors = 0;       // error replies so far
  int newdata = -1;     // the data connection made last, until its first byte
  bool sending = true;  // the input is still being sent
  bool acked = false;   // the connection's acknowledgement has come
  // FUZZ_TRACE set: each reply's id and status on standard error (a replay
  // shows which requests were served).
  const bool trace = getenv("FUZZ_TRACE") != nullptr;

  void Add(const char* p, size_t n) {
    pending.append(p, n);
    if (!acked) {
      if (pending.size() < sizeof(PROXY_ACK)) return;
      pending.erase(0, sizeof(PROXY_ACK));
      acked = true;
    }
    while (pending.size() >= 8) {
      int32_t id, len;
      memcpy(&id, pending.data(), 4);
      memcpy(&len, pending.data() + 4, 4);
      if (len < 20) {  // not a reply header: nothing more to follow
        pending.clear();
        return;
      }
      if (pending.size() < (size_t)len) return;
      if (trace) {
        int32_t code;
        memcpy(&code, pending.data() + 12, 4);
        fprintf(stderr, "request: reply %d of %d bytes, status 0x%x\n", id, len, (unsigned)code);
      }
      if (id == 6) {
        table++;
        Table(pending.substr(20, (size_t)len - 20));
      } else if (id == QV_REPLY_ERROR_ID) {
        errors++;
      }
      pending.erase(0, (size_t)len);
    }
  }
  // The body of a table reply: a counted message, then the open id, the
  // row count (8 bytes), the row length, the wire block, its row count and
  // the data port, all big-endian.
  void Table(const std::string& body) {
    if (body.size() < 4 || data.size() >= kMaxData) return;
    uint32_t ml = ntohl(*reinterpret_cast<const uint32_t*>(body.data()));
    if (ml > body.size() || body.size() - ml < 32) return;
    uint32_t port;
    memcpy(&port, body.data() + ml + 28, 4);
    port = ntohl(port);
    if (port == 0 || port > 65535) return;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) abort();
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd);
      return;
    }
    if (!sending) shutdown(fd, SHUT_WR);
    data.push_back(fd);
    newdata = fd;
  }
};

// Whether an assign request's body (as the server decodes it) stays in
// the target's library: it names the library's directory and no index,
// data, metadata or work paths of its own.  A body that does not decode
// is refused by the server.  So the fuzzer's assigns make and change no
// files elsewhere.
bool OwnLibrary(const char* body, int32_t len) {
  size_t at = 8, n = (size_t)len;
  auto text = [&](std::string* out) {
    if (at + 4 > n) return false;
    uint32_t l;
    memcpy(&l, body + at, 4);
    l = ntohl(l);
    at += 4;
    if (l > n - at) return false;
    if (out) *out = std::string(body + at, l);
    at += l;
    return true;
  };
  std::string dir, idx, data, meta, rights, res, work;
  if (n < 8 || !text(&dir)) return true;
  if (!text(&idx) || !text(&data) || !text(&meta)) return true;
  at += 12;  // buffer size, create, default rights
  if (!text(&rights) || !text(&res)) return true;
  at += 8 + 4 + 4 + 8 + 4 + 32 + 4 + 4 + 32;  // owner .. locale
  if (at > n || !text(&work)) return true;
  return dir == g_path && idx.empty() && data.empty() && meta.empty() && work.empty();
}

// The input sent as a client sends it: after an open request (8) nothing
// more goes until its answer (a table or an error reply) has come; after a
// table reply only the
// go-ahead byte goes until the server has taken the data connection (its
// first byte has come), so the requests after the open find it.  A wait
// that sees nothing for kWaitMs ends (a request the server read otherwise
// than the frames say).
struct Sender {
  static constexpr int kWaitMs = 100;
  std::string& in;
  size_t sent = 0;
  size_t cursor = 0;         // the next request frame
  size_t limit = 0;          // what may be sent now
  int waiting = 0;           // 0 none, 1 for an open's answer, 2 for the data connection
  int seentable = 0;         // table replies when the wait began
  int seenerrors = 0;        // error replies then
  explicit Sender(std::string& s) : in(s) { Advance(); }

  // The limit up to the end of the next open request (the end of the
  // input when there is none or the frames stop making sense).  An assign
  // request that names another directory than the target's library, or
  // paths of its own, ends the input before it.
  void Advance() {
    while (cursor + 12 <= in.size()) {
      int32_t id, len;
      memcpy(&id, in.data() + cursor, 4);
      memcpy(&len, in.data() + cursor + 4, 4);
      if (len < 12 || (size_t)len > in.size() - cursor) break;
      if (id == 0 && !OwnLibrary(in.data() + cursor + 12, len - 12)) {
        in.resize(cursor);
        break;
      }
      cursor += (size_t)len;
      if (id == 8) {
        limit = cursor;
        return;
      }
    }
    cursor = limit = in.size();
  }
  // Called on every turn with the replies so far; `timedout` when a wait
  // saw nothing for kWaitMs.
  void Update(const Replies& rp, bool timedout) {
    if (sent < limit || sent == in.size()) return;
    if (waiting == 0) {  // the open went: wait for its answer
      waiting = 1;
      seentable = rp.table;
      seenerrors = rp.errors;
      return;
    }
    if (waiting == 1 && (rp.table > seentable || rp.errors > seenerrors || timedout)) {
      if (rp.table > seentable && cursor < in.size()) {  // the go-ahead byte, then the accept
        limit = ++cursor;
        waiting = rp.newdata >= 0 ? 2 : 0;
        if (waiting == 0) Advance();
        return;
      }
      waiting = 0;
      Advance();
      return;
    }
    if (waiting == 2 && (rp.newdata < 0 || timedout)) {
      waiting = 0;
      Advance();
    }
  }
};

// fuzzutil::Converse with the data connections of the table replies and
// the pacing of Sender: every connection's bytes are read and dropped
// until the other end closes the request connection.
void Converse(int peer, std::string& in) {
  Replies rp;
  Sender snd(in);
  static char junk[65536];
  for (;;) {
    snd.Update(rp, false);
    if (rp.sending && snd.sent == in.size()) {  // everything went (or the rest was dropped)
      shutdown(peer, SHUT_WR);
      for (int fd : rp.data) shutdown(fd, SHUT_WR);
      rp.sending = false;
    }
    bool may = rp.sending && snd.sent < snd.limit;
    std::vector<struct pollfd> fds;
    fds.push_back({peer, (short)(POLLIN | (may ? POLLOUT : 0)), 0});
    for (int fd : rp.data) fds.push_back({fd, POLLIN, 0});
    int n = poll(fds.data(), fds.size(), snd.waiting ? Sender::kWaitMs : -1);
    if (n < 0) continue;
    if (n == 0) {
      if (rp.trace) fprintf(stderr, "request: wait %d timed out at %zu\n", snd.waiting, snd.sent);
      snd.Update(rp, true);
      continue;
    }
    for (size_t i = 1; i < fds.size(); i++)
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        if (fds[i].fd == rp.newdata) {
          rp.newdata = -1;  // taken (or refused)
          if (rp.trace) fprintf(stderr, "request: data connection answered at %zu\n", snd.sent);
        }
        if (read(fds[i].fd, junk, sizeof junk) <= 0) fds[i].fd = -1;  // read no more
      }
    for (size_t i = rp.data.size(); i-- > 0;)
      if (fds[i + 1].fd < 0) {
        close(rp.data[i]);
        rp.data.erase(rp.data.begin() + (long)i);
      }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = read(peer, junk, sizeof junk);
      if (r <= 0) break;  // the other end closed the connection
      rp.Add(junk, (size_t)r);
    }
    if (may && (fds[0].revents & POLLOUT)) {
      ssize_t w = send(peer, in.data() + snd.sent, snd.limit - snd.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0) snd.sent += (size_t)w;
      if (w < 0 && errno != EAGAIN) snd.sent = snd.limit = in.size();
    }
  }
  for (int fd : rp.data) close(fd);
}

}  // namespace request_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace request_fuzz;
  QVDRECORD = 0;  // the library is made by table storage directly
  g_tmpl = fuzzlib::Master();
  MakeLibrary();
  // The record-level server: its clients share one library per directory
  // and may lock rows; the release of a client's block keeps the process.
  QVDRECORD = 1;
  RL_PARM parm = {2, 0};
  if (rlinit(&parm) != 0 || plminit() != 0) abort();
  // The directory requests are confined to the work directory.
  setenv("DIRROOTS", fuzzutil::WorkDir().c_str(), 1);
  qvdirinit();
  snprintf(g_tmpl->title, sizeof g_tmpl->title, "%s", "RYXOBASE");
  g_tmpl->minportno = g_tmpl->maxportno = -1;
  g_tmpl->haltstep = g_tmpl->haltmid = -1;
  g_tmpl->maxwhthreads = 2;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace request_fuzz;
  if (size > 256 * 1024) return 0;
  fuzzlib::RestoreDir(g_dir, g_files);
  std::string in = WithLibrary(data, size);
  int base = Blocks(), threads = Threads();
  QVDGCB* g = nullptr;
  if (qvnewgcb(g_tmpl, nullptr, &g) != 0 || g == nullptr) abort();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  g->cs_zul = sv[0];
  if (qvnewst(g) != 0) abort();
  int peer = sv[1];
  Converse(peer, in);
  close(peer);
  // The thread frees its block once the connection has ended.
  for (int i = 0; Blocks() != base; i++) {
    if (i > 20000) {
      fprintf(stderr, "request: the connection's block was not given back\n");
      abort();
    }
    usleep(100);
  }
  // Then it ends, running its exit hooks last: the leak check after the
  // input must not find them half done.  A thread that stays (one a
  // sanitizer starts once) is waited for no longer than 0.1 s.
  for (int i = 0; Threads() > threads && i < 1000; i++) usleep(100);
  return 0;
}
