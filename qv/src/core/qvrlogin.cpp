// threads: one detached login thread per record-level connection, until the
// client is logged in (then its client thread) or refused.
//
// The login of a record-level client.  The accept thread (DoClient) takes
// the connection, writes the acknowledgement byte and hands it to a login
// thread of its own, so that a slow or guessing client holds up no other.
// The login thread reads the client's login frame (user and password, the
// exchange a client speaks to the parent, see zvlogin.h), checks it against
// the users file the parent named (RYXOUSERS) and answers it.  Only an
// accepted client gets a control block and a client thread: its init
// packet follows the answer and gives the operating-system user, while the
// user token is made here from the verified user (and the parent's group,
// RYXOGROUP); the token field of that packet is not used.
//
// A client that sends an init packet without a login (the token it made
// itself, never checked) is refused unless the setting CLIENTTOKEN=YES
// allows the old behaviour; then its client thread reads and trusts that
// packet as before.
//
// Limits, as the parent's: at most kMaxPending logins at a time and
// kPerAddress from one address still waiting for their frames (others get
// the busy answer), at most kHashing passwords checked at once; the frame must
// come within kLoginTimeoutMs; a refusal is answered after the login delay
// (RYXOLOGINDELAY ms, default 1000), and after kFreeFailures refusals of an
// address or a user the wait doubles with each further one, up to
// kMaxAddressDelayMs and kMaxUserDelayMs; a login of an address or user
// that must wait is held until its time.  The password is never logged.
#include <arpa/inet.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <semaphore>
#include <string>

#include "ac.h"
#include "hs.h"
#include "qvmain.h"
#include "qvproto.h"
#include "qvsock.h"
#include "qvzul.h"
#include "vv.h"
#include "zstr.h"
#include "zvlogin.h"

namespace {

using zorv::kForgetMs;
using zorv::kFreeFailures;
using zorv::kMaxAddressDelayMs;
using zorv::kMaxUserDelayMs;
constexpr int kLoginTimeoutMs = zorv::kDefaultLoginTimeoutMs;
constexpr int kMaxPending = (int)zorv::kMaxPendingLogins;
constexpr int kPerAddress = zorv::kDefaultLoginsPerAddress;
constexpr long kDefaultDelayMs = zorv::kDefaultLoginDelayMs;
constexpr long kMaxDelayMs = 600000;
// Password checks at a time: each hash takes its memory (19 MiB) and CPU.
constexpr int kHashing = 4;

struct Settings {
  std::string users;  // the users file; empty: every login is answered "unavailable"
  std::string group;  // the group of the users' tokens
  long delay_ms = kDefaultDelayMs;
  bool client_token = false;  // CLIENTTOKEN: the unchecked init packet is taken
};

struct Guesses {
  int failures = 0;
  long long next_at = 0;
  long long last = 0;
};

// What the login threads share.  Made once and never destroyed: a
// detached login thread may still be at work while the process ends and
// runs its exit handlers.
struct Shared {
  Settings set;
  // The pending logins and the refusals on record, under lock.
  std::mutex lock;
  int pending = 0;
  std::map<std::string, int> per_addr;
  std::map<std::string, Guesses> guesses;  // "a:" address, "u:" user name in lower case
  std::counting_semaphore<kHashing> hashing{kHashing};
};
Shared* const gShared = new Shared;
Settings& gSet = gShared->set;
std::mutex& gLock = gShared->lock;
int& gPending = gShared->pending;
std::map<std::string, int>& gPerAddr = gShared->per_addr;
std::map<std::string, Guesses>& gGuesses = gShared->guesses;
std::counting_semaphore<kHashing>& gHashing = gShared->hashing;

struct Pending {
  QVDGCB* master;
  int fd;
  struct sockaddr_in from;
  std::string addr;
  bool framed = false;  // its frame is in: no longer counted for its address
};

void SleepUntil(long long at) {
  for (;;) {
    long long left = at - qv::NowMs();
    if (left <= 0) return;
    struct timespec ts = {(time_t)(left / 1000), (long)(left % 1000) * 1000000};
    nanosleep(&ts, nullptr);
  }
}

void Send(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += (size_t)n;
  }
}

// Waits until the first `count` bytes of the connection are there and
// copies them without taking them; false when the client closed or the
// time is up.
bool PeekWithin(int fd, char* buf, int count, long long deadline) {
  for (;;) {
    ssize_t n = recv(fd, buf, (size_t)count, MSG_PEEK | MSG_DONTWAIT);
    if (n == count) return true;
    if (n == 0) return false;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    long long left = deadline - qv::NowMs();
    if (left <= 0) return false;
    if (n > 0) {
      // Part of it is there: poll would not wait for the rest.
      struct timespec ts = {0, 10 * 1000 * 1000};
      nanosleep(&ts, nullptr);
      continue;
    }
    struct pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, (int)std::min<long long>(left, 1000));
  }
}

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = (char)tolower((unsigned char)c);
  return out;
}

long long Slow(const Guesses& g, long long base, long long max) {
  long long d = base;
  for (int i = kFreeFailures; i < g.failures && d < max; ++i) d *= 2;
  return std::min(d, max);
}

// When a login of the address and user key may be checked.
long long CheckTime(const std::string& addr, const std::string& ukey) {
  std::lock_guard<std::mutex> hold(gLock);
  long long now = qv::NowMs(), at = 0;
  for (const std::string& k : {"a:" + addr, ukey.empty() ? std::string() : "u:" + ukey}) {
    auto it = gGuesses.find(k);
    if (k.empty() || it == gGuesses.end()) continue;
    if (now - it->second.last > kForgetMs) {
      gGuesses.erase(it);
      continue;
    }
    at = std::max(at, it->second.next_at);
  }
  return at;
}

// Records a refused login; returns when its answer goes.
long long Failed(const std::string& addr, const std::string& ukey) {
  std::lock_guard<std::mutex> hold(gLock);
  long long now = qv::NowMs();
  Guesses& a = gGuesses["a:" + addr];
  ++a.failures;
  a.last = now;
  long long answer = now + Slow(a, gSet.delay_ms, kMaxAddressDelayMs);
  a.next_at = answer;
  if (!ukey.empty()) {
    Guesses& u = gGuesses["u:" + ukey];
    ++u.failures;
    u.last = now;
    u.next_at = now + Slow(u, gSet.delay_ms, kMaxUserDelayMs);
    answer = std::max(answer, u.next_at);
  }
  return answer;
}

void Succeeded(const std::string& addr, const std::string& ukey) {
  std::lock_guard<std::mutex> hold(gLock);
  gGuesses.erase("a:" + addr);
  if (!ukey.empty()) gGuesses.erase("u:" + ukey);
}

// The address's count is of logins still waiting for their frame (an idle
// connection holds a place of its address); the total, of every login.
void Framed(Pending* p) {
  std::lock_guard<std::mutex> hold(gLock);
  p->framed = true;
  if (--gPerAddr[p->addr] <= 0) gPerAddr.erase(p->addr);
}

void Release(const Pending& p) {
  std::lock_guard<std::mutex> hold(gLock);
  --gPending;
  if (!p.framed && --gPerAddr[p.addr] <= 0) gPerAddr.erase(p.addr);
}

// Reads the login frame whole (or until it is found malformed).
zorv::FrameState ReadFrame(int fd, long long deadline, std::string* user, std::string* password, std::string* why) {
  std::string bytes;
  size_t used = 0;
  size_t want = 7;  // magic, version, user length
  for (;;) {
    char buf[zorv::kLoginFrameMax];
    size_t need = want - bytes.size();
    int n = qv::ReadWithin(fd, buf, (int)need, deadline);
    if (n != (int)need) {
      *why = n == 0 ? "the client closed its connection" : "no whole login frame in time";
      memset(buf, 0, sizeof buf);
      return zorv::FrameState::kIncomplete;
    }
    bytes.append(buf, need);
    memset(buf, 0, sizeof buf);
    zorv::FrameState st = zorv::ParseLoginFrame(bytes, user, password, &used, why);
    if (st != zorv::FrameState::kIncomplete) {
      std::fill(bytes.begin(), bytes.end(), '\0');
      return st;
    }
    // The length fields tell how much is still to come.
    size_t ulen = ((size_t)(unsigned char)bytes[5] << 8) | (unsigned char)bytes[6];
    size_t poff = 7 + ulen;
    if (bytes.size() < poff + 2) {
      want = poff + 2;
    } else {
      size_t plen = ((size_t)(unsigned char)bytes[poff] << 8) | (unsigned char)bytes[poff + 1];
      want = poff + 2 + plen;
    }
  }
}

// A new client block and thread for a logged-in client: 0, or -1 with the
// connection closed.  `token` null: the client thread reads the init
// packet itself (the unchecked packet, CLIENTTOKEN=YES).
int StartClient(const Pending& p, const PSTOKEN* token, const char* user, const char* osuser) {
  QVDGCB* ng = nullptr;
  int32_t rc = qvnewgcb(p.master, nullptr, &ng);
  if (rc != 0) {
    hsprint("Unable to initialize new client GCB: Reason=%s\n", hsstrer(rc));
    close(p.fd);
    return -1;
  }
  // The block is listed already: the exit hook reads cs_zul, and the
  // operator commands the client's address and names, under the list lock.
  char group[9] = "";
  if (token && acupdcg(token, group) != 0) memset(group, ' ', 8);
  pthread_mutex_lock(&QVDGCBLOCK);
  ng->cs_zul = p.fd;
  if (p.from.sin_family == AF_INET) ng->ca_zul = p.from;
  if (token) {
    ng->user_token = *token;
    memset(ng->user, ' ', 8);
    memcpy(ng->user, user, std::min<size_t>(strlen(user), 8));
    for (int i = 0; i < 8; ++i) ng->user[i] = (char)toupper((unsigned char)ng->user[i]);
    ng->user[8] = '\0';
    memcpy(ng->group, group, sizeof ng->group);
    ng->group[8] = '\0';
    memset(ng->osuser, 0, sizeof ng->osuser);
    memcpy(ng->osuser, osuser, std::min<size_t>(strlen(osuser), sizeof ng->osuser - 1));
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  if (token)
    hsprint("RYXO User %.*s, OS User %s, at node %s\n", zstrip(ng->user, 8), ng->user, ng->osuser, p.addr.c_str());
  ng->initpkt = token ? 0 : 1;
  if (qvnewst(ng) != 0) {
    qvfrgcb(ng);
    return -1;
  }
  return 0;
}

// The verified login: the answer, the init packet (its operating-system
// user), the token of the user, the client thread.
void Accepted(const Pending& p, const std::string& canonical, long long deadline) {
  Send(p.fd, zorv::LoginReply(zorv::LoginResult::kAccepted));
  SERVER_PROXY_COMM pkt;
  memset(&pkt, 0, sizeof pkt);
  // The answer is out: the client has its full time again for the packet.
  int test_ms = qvzultest.initpkt_ms.load();
  deadline = std::max(deadline, qv::NowMs() + (test_ms > 0 ? test_ms : kLoginTimeoutMs));
  int n = qv::ReadWithin(p.fd, &pkt, (int)sizeof pkt, deadline);
  if (n != (int)sizeof pkt || pkt.len != (int32_t)sizeof pkt) {
    if (n == (int)sizeof pkt)
      hsprint("Read server init packet failed: length %d is not %d\n", (int)pkt.len, (int)sizeof pkt);
    else
      hsprint("Read server init packet failed: errno=%d\n", n < 0 ? errno : 0);
    close(p.fd);
    return;
  }
  memset(pkt.token, 0, sizeof pkt.token);  // the client's own token is not used
  pkt.osuser[sizeof pkt.osuser - 1] = '\0';
  // The token holds both names blank-padded to 8 characters.
  std::string user8 = canonical.substr(0, 8), group8 = gSet.group.substr(0, 8);
  user8.resize(8, ' ');
  group8.resize(8, ' ');
  PSTOKEN token;
  if (acupncr(user8.c_str(), group8.c_str(), &token) != 0) {
    hsprint("Record-level login of user %s at node %s: the user token cannot be made\n", canonical.c_str(),
            p.addr.c_str());
    close(p.fd);
    return;
  }
  StartClient(p, &token, canonical.c_str(), pkt.osuser);
}

void Login(Pending& p) {
  long long deadline = qv::NowMs() + kLoginTimeoutMs;
  int test_ms = qvzultest.initpkt_ms.load();
  if (test_ms > 0) deadline = qv::NowMs() + test_ms;
  char head[4];
  if (!PeekWithin(p.fd, head, 4, deadline)) {
    hsprint("Record-level client at node %s sent no login in time\n", p.addr.c_str());
    close(p.fd);
    return;
  }
  if (memcmp(head, zorv::kLoginMagic, 4) != 0) {
    Framed(&p);
    if (gSet.client_token) {
      StartClient(p, nullptr, nullptr, nullptr);
      return;
    }
    hsprint("Record-level client at node %s refused: an init packet without a login (its user is not checked; "
            "CLIENTTOKEN is NO)\n",
            p.addr.c_str());
    SleepUntil(Failed(p.addr, ""));
    Send(p.fd, zorv::LoginReply(zorv::LoginResult::kRefused));
    close(p.fd);
    return;
  }
  std::string user, password, why;
  zorv::FrameState st = ReadFrame(p.fd, deadline, &user, &password, &why);
  Framed(&p);
  if (st != zorv::FrameState::kComplete) {
    hsprint("Record-level login at node %s refused: %s\n", p.addr.c_str(), why.c_str());
    if (st == zorv::FrameState::kMalformed) Send(p.fd, zorv::LoginReply(zorv::LoginResult::kMalformed));
    close(p.fd);
    return;
  }
  // The name is printed, and keys the slowing, only when a users file
  // could hold it (a password typed as the name stays out of the log).
  bool named = zorv::ValidUserName(user);
  std::string ukey = named ? Lower(user) : "";
  const char* shown = named ? user.c_str() : "(not a user name)";
  SleepUntil(CheckTime(p.addr, ukey));
  std::string canonical;
  zorv::LoginResult r = zorv::LoginResult::kUnavailable;
  if (gSet.users.empty()) {
    why = "no users file (RYXOUSERS is not set)";
  } else {
    gHashing.acquire();
    r = zorv::Authenticate(gSet.users, user, password, &canonical, &why);
    gHashing.release();
  }
  std::fill(password.begin(), password.end(), '\0');
  if (r == zorv::LoginResult::kAccepted) {
    Succeeded(p.addr, ukey);
    Accepted(p, canonical, deadline);
    return;
  }
  hsprint("Record-level login refused for user %s at node %s: %s\n", shown, p.addr.c_str(), why.c_str());
  long long answer = r == zorv::LoginResult::kRefused ? Failed(p.addr, ukey) : qv::NowMs() + gSet.delay_ms;
  SleepUntil(answer);
  Send(p.fd, zorv::LoginReply(r));
  close(p.fd);
}

void* LoginThread(void* arg) {
  Pending* p = static_cast<Pending*>(arg);
  Login(*p);
  Release(*p);
  delete p;
  return nullptr;
}

bool YesNo(const char* t, bool* v) {
  if (strcasecmp(t, "YES") == 0) *v = true;
  else if (strcasecmp(t, "NO") == 0) *v = false;
  else return false;
  return true;
}

}  // namespace

namespace qv {

bool ReadLoginSettings(const char* (*get)(const char* name), char* why, size_t whylen) {
  Settings s;
  if (const char* t = get("CLIENTTOKEN")) {
    if (!YesNo(t, &s.client_token)) {
      snprintf(why, whylen, "The setting CLIENTTOKEN=%.40s is refused: YES or NO", t);
      return false;
    }
    hsprint("Setting CLIENTTOKEN=%s\n", s.client_token ? "YES" : "NO");
  }
  if (const char* t = get("RYXOLOGINDELAY")) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(t, &end, 10);
    if (errno != 0 || end == t || *end != '\0' || v < 0 || v > kMaxDelayMs) {
      snprintf(why, whylen, "The setting RYXOLOGINDELAY=%.40s is refused: a whole number of ms from 0 to %ld", t,
               kMaxDelayMs);
      return false;
    }
    s.delay_ms = v;
  }
  if (const char* t = get("RYXOUSERS")) s.users = t;
  if (const char* t = get("RYXOGROUP")) s.group = t;
  gSet = s;
  return true;
}

void StartLogin(QVDGCB* master, int fd, const struct sockaddr_in& from) {
  char node[INET_ADDRSTRLEN] = "";
  if (from.sin_family == AF_INET) inet_ntop(AF_INET, &from.sin_addr, node, sizeof node);
  std::string addr = node[0] ? node : "local";
  int pending = 0;
  bool room = false;
  {
    std::lock_guard<std::mutex> hold(gLock);
    pending = gPending;
    room = gPending < kMaxPending && gPerAddr[addr] < kPerAddress;
    if (room) {
      ++gPending;
      ++gPerAddr[addr];
    } else if (gPerAddr[addr] == 0) {
      gPerAddr.erase(addr);
    }
  }
  if (!room) {
    char text[120];
    snprintf(text, sizeof text, "server busy: %d clients are logging in", pending);
    hsprint("Record-level client at node %s refused: %s\n", addr.c_str(), text);
    Send(fd, zorv::BusyReply(text));
    shutdown(fd, SHUT_WR);
    close(fd);
    return;
  }
  Pending* p = new Pending{master, fd, from, addr};
  pthread_t thr;
  int32_t rc = vvcthrl(nullptr, 0, LoginThread, p, VV_THR_DETACHED, &thr, 0);
  if (rc != 0) {
    hsprint("Login thread create failed: errno=%d\n", rc);
    close(fd);
    Release(*p);
    delete p;
  }
}

}  // namespace qv
