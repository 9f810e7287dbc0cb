/*
 * Carries a request-and-reply protocol over stream sockets and builds and parses its packets. The
 * body builders append fields to a string in wire order, Request puts a header in front and
 * Socket::Write sends it; on the way back ReadReply reads a header, checks the length it claims,
 * then reads the body for a parser. Header words are little-endian while body integers are
 * big-endian, so the LE and BE helpers cannot be swapped. A failed read or write may leave a
 * packet half transferred, so the stream cannot be taken up again as if at a packet boundary.
 */
#include "rwire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ryxowire {

namespace {

// Uses the monotonic clock, so setting the system time does not stretch or shorten a deadline. For
// example 5 s and 250000000 ns give 5250.
long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Waits until the socket is ready for `events` (POLLIN: input; POLLOUT: it
// takes more bytes, or has an error the next send reports), until the
// deadline: 1 ready, 0 time out, -1 error.
int WaitReady(int fd, short events, long long deadline) {
  for (;;) {
    long long left = deadline - NowMs();
    // poll takes a negative timeout as "wait without end". With 0 a deadline already past still
    // gets one look at what is ready now.
    if (left < 0) left = 0;
    struct pollfd p = {fd, events, 0};
    int n = poll(&p, 1, (int)left);
    // After a signal the time left is worked out again from the deadline, so repeated signals do
    // not lengthen the wait.
    if (n < 0 && errno == EINTR) continue;
    // A hangup or socket error also counts as ready, since poll reports those unasked; the read or
    // send that follows shows which it was.
    return n < 0 ? -1 : (n == 0 ? 0 : 1);
  }
}

// Sends small packets at once instead of holding them back to be merged. The result is ignored
// because the connection works without the option, only with more delay.
void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

Socket::~Socket() { Close(); }

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far would leak if it were just overwritten. The self-check above
    // keeps a move onto itself from closing the connection.
    Close();
    fd_ = o.release();
  }
  return *this;
}

// The caller owns the descriptor from here on; the -1 left behind keeps the destructor from
// closing it.
int Socket::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Socket::Close() {
  if (fd_ >= 0) close(fd_);
  // Makes a second Close harmless: the system may already have given the same number to another
  // file.
  fd_ = -1;
}

bool Socket::ConnectLoopback(int port, const char* from) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (from) {
    struct sockaddr_in local = {};
    // The port stays 0 from the initializer, so the system picks a free one.
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0) {
      Close();
      return false;
    }
  }
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons((uint16_t)port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
    Close();
    return false;
  }
  NoDelay(fd_);
  return true;
}

bool Socket::ConnectUnix(const std::string& path) {
  Close();
  struct sockaddr_un sa = {};
  // The path must leave room for a closing zero byte, which the zeroed structure supplies. With
  // the 108 bytes Linux has here, 107 characters is the longest path accepted.
  if (path.size() >= sizeof sa.sun_path) return false;
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sa.sun_family = AF_UNIX;
  memcpy(sa.sun_path, path.data(), path.size());
  if (connect(fd_, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
    Close();
    return false;
  }
  return true;
}

// Tries the first IPv4 address the lookup gives. timeout_ms limits the connect and not the lookup,
// because the deadline is set after it. On failure *why holds a line for a person.
bool Socket::ConnectHost(const std::string& host, int port, int timeout_ms, std::string* why) {
  Close();
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  const std::string ps = std::to_string(port);
  int gai = getaddrinfo(host.c_str(), ps.c_str(), &hints, &res);
  if (gai != 0 || !res) {
    *why = "unknown host " + host + " (" + gai_strerror(gai != 0 ? gai : EAI_NONAME) + ")";
    if (res) freeaddrinfo(res);
    return false;
  }
  // Non-blocking, so that connect returns at once with EINPROGRESS and the wait can be limited by
  // poll.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // From here err alone tells the outcome: 0 means connected, anything else is the errno to
  // report. Keeping it apart from errno lets the cleanup calls below run without losing the cause.
  int err = fd_ < 0 ? errno : 0;
  if (fd_ >= 0 && connect(fd_, res->ai_addr, res->ai_addrlen) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      // Waits for the connection within the time limit.
      long long deadline = NowMs() + timeout_ms;
      for (;;) {
        long long left = deadline - NowMs();
        struct pollfd p = {fd_, POLLOUT, 0};
        int n = poll(&p, 1, left < 0 ? 0 : (int)left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          err = n == 0 ? ETIMEDOUT : errno;
          break;
        }
        socklen_t el = sizeof err;
        // Being writable only says that the attempt has ended. SO_ERROR says how, and replaces
        // EINPROGRESS in err: 0 for a connection, or for example ECONNREFUSED.
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &el) != 0) err = errno;
        break;
      }
    }
  }
  freeaddrinfo(res);
  if (err == 0 && fd_ >= 0) {
    // Back to blocking mode, so the descriptor behaves like those of the other two connects, also
    // for a caller that takes it with release.
    int fl = fcntl(fd_, F_GETFL);
    if (fl < 0 || fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK) != 0) err = errno;
  }
  if (err != 0) {
    Close();
    *why = "no server at " + host + ":" + ps + " (" + strerror(err) + ")";
    return false;
  }
  NoDelay(fd_);
  return true;
}

// The timeout covers all the bytes together, not each send. False may come after part of them went
// out. An empty string succeeds without touching the socket. MSG_NOSIGNAL turns a closed peer into
// an error return instead of a SIGPIPE that could end the process.
bool Socket::Write(const std::string& bytes, int timeout_ms) {
  long long deadline = NowMs() + timeout_ms;
  size_t done = 0;
  while (done < bytes.size()) {
    // Never blocks in send: a full socket buffer is waited on with the
    // deadline, as reads wait for input.
    ssize_t w = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitReady(fd_, POLLOUT, deadline) != 1) return false;
      continue;
    }
    if (w <= 0) return false;
    // send may take fewer bytes than offered; the next round goes on behind those already taken.
    done += (size_t)w;
  }
  return true;
}

bool Socket::ReadExact(size_t n, std::string* out, int timeout_ms) {
  // Makes the whole buffer first and reads into it. After a failure it holds what arrived followed
  // by zero bytes, so its size does not show how much came.
  out->assign(n, '\0');
  long long deadline = NowMs() + timeout_ms;
  size_t got = 0;
  while (got < n) {
    if (WaitReady(fd_, POLLIN, deadline) != 1) return false;
    ssize_t r = read(fd_, out->data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // 0 means that the peer closed before all n bytes came, which is a failure just like an error.
    if (r <= 0) return false;
    got += (size_t)r;
  }
  return true;
}

bool Socket::WaitClosed(int timeout_ms) {
  long long deadline = NowMs() + timeout_ms;
  if (WaitReady(fd_, POLLIN, deadline) != 1) return false;
  char c;
  // Peeks, so a byte that is waiting stays there for the next read. In that case the answer is
  // false at once, without waiting out the timeout.
  ssize_t r = recv(fd_, &c, 1, MSG_PEEK);
  return r == 0 || (r < 0 && errno == ECONNRESET);
}

// Throws away input until the peer closes; a reset counts as closed. The limit is tested before
// each read, so the total may pass maxbytes by up to one buffer.
bool Socket::DrainToClose(int timeout_ms, size_t maxbytes) {
  long long deadline = NowMs() + timeout_ms;
  char buf[4096];
  size_t total = 0;
  // With <= a peer that sends exactly maxbytes and then closes still gets true: one more read is
  // made, and it sees the close.
  while (total <= maxbytes) {
    if (WaitReady(fd_, POLLIN, deadline) != 1) return false;
    ssize_t r = read(fd_, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 || (r < 0 && errno == ECONNRESET)) return true;
    if (r < 0) return false;
    total += (size_t)r;
  }
  return false;
}

// Each socket takes over one end and closes what it held before. On failure both stay as they
// were.
bool SocketPair(Socket* a, Socket* b) {
  int sp[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) return false;
  *a = Socket(sp[0]);
  *b = Socket(sp[1]);
  return true;
}

// Low byte first: 258 goes out as 02 01 00 00. Working on the unsigned value keeps the shifts well
// defined for negative numbers.
void PutLE32(std::string* out, int32_t v) {
  uint32_t u = (uint32_t)v;
  for (int i = 0; i < 4; ++i) out->push_back((char)((u >> (8 * i)) & 0xFF));
}

// The caller must have checked that 4 bytes exist at off. The cast to unsigned char stops a byte
// such as 0xFF from being sign-extended over the others.
int32_t GetLE32(const std::string& in, size_t off) {
  uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | (unsigned char)in[off + (size_t)i];
  return (int32_t)u;
}

// High byte first: 258 goes out as 00 00 01 02.
void PutBE32(std::string* out, int32_t v) {
  uint32_t u = (uint32_t)v;
  for (int i = 3; i >= 0; --i) out->push_back((char)((u >> (8 * i)) & 0xFF));
}

// Cuts as well as pads, so the result has exactly n bytes and the fields behind it keep their
// places: "ABCDE" with n = 4 gives "ABCD".
std::string PadText(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

// "AB" becomes 00 00 00 02 and the two characters; an empty string is just four zero bytes, with
// no padding or closing zero.
void PutCounted(std::string* out, const std::string& s) {
  PutBE32(out, (int32_t)s.size());
  *out += s;
}

// The fields carry no tags and are known by position alone, so the unused ones must be sent too.
std::string AssignBody(const AssignReq& a) {
  std::string b = PadText(a.name, 8);
  PutCounted(&b, a.dir);
  for (int i = 0; i < 3; ++i) PutCounted(&b, "");  // index, data and metadata paths
  PutBE32(&b, a.bufsize);
  PutBE32(&b, a.create);
  PutBE32(&b, 0);  // default rights
  PutCounted(&b, "");  // rights list
  PutCounted(&b, "");  // resource rights
  // An absent owner goes as zero bytes, not as the blanks PadText would give, so the two differ on
  // the wire.
  b += a.owner.empty() ? std::string(8, '\0') : PadText(a.owner, 8);
  PutBE32(&b, 0);  // no additional connection
  PutBE32(&b, a.backup);
  b += PadText(a.user, 8);
  PutBE32(&b, a.flags);
  b += PadText("", 32);  // format domain
  PutBE32(&b, 0);  // no format library
  PutBE32(&b, 0);  // encoding
  b += PadText("", 32);  // locale
  PutCounted(&b, "");  // work path
  return b;
}

// As in AssignBody the order and width of each field is the format: one left out or resized shifts
// everything behind it.
std::string OpenBody(const OpenReq& o) {
  std::string b;
  auto i32 = [&b](int32_t v) { PutBE32(&b, v); };
  auto i64 = [&b](int64_t v) { PutBE64(&b, v); };
  i32(o.libid);
  b += PadText(o.name, 32) + PadText("DATA", 8);
  i32(o.mode);
  i32(0);  // sysid
  i32(o.blocksize);
  b += PadText(o.type.empty() ? "DATA" : o.type, 8);
  PutCounted(&b, o.label);
  b += PadText(o.user, 8);
  int64_t date = 0;
  // Takes the 8 bytes as they stand instead of converting the value, so PutBE64 sends the same bit
  // pattern.
  memcpy(&date, &o.cdate, 8);
  i64(date);  // creation date
  memcpy(&date, &o.mdate, 8);
  i64(date);  // modification date
  // bufno, segsize, async, sorttype, ioblocksize, compress, memmap
  for (int32_t v : {0, o.segsize, 0, 0, o.ioblocksize, o.compress, 0}) i32(v);
  PutCounted(&b, "");  // transcoding name
  PutCounted(&b, "");  // transcoding table
  i32(0);              // TCP data connection
  i32(0);              // default rights
  PutCounted(&b, "");  // rights list
  for (int k = 0; k < 3; ++k) i32(0);  // verbose, noindex, noequals
  i64(o.firstobs);
  i64(o.lastobs);
  i32(0);                              // ranktype
  b += std::string(4, '\0');           // language
  for (int k = 0; k < 5; ++k) i32(0);  // ltype, taskid, uniqsave, nobyindex, spare
  b += PadText(o.diskcomp, 8);         // disk compression
  i32(0);                              // key length
  b += std::string(40, '\0');          // key
  i32(0);                              // WHERE flags
  i32(0);                              // compression free space
  b += PadText("LINUX", 8);
  i64(o.datasize);                     // data size
  i32(o.whthreads);                    // WHERE threads and evaluation methods
  i32(o.wheval2);
  i32(o.wheval1);
  b += PadText("", 8) + PadText("", 8);  // effective user and group: the connection's
  i32(-1);                             // segment ratio
  i32(-1000);                          // generation number
  i32(0);                              // most generations
  i64(0);                              // generation time
  b += std::string(40, '\0');          // version request
  i32(0);                              // ranges
  i32(o.encoding);                     // encoding
  i64(0);                              // sort size
  return b;
}

int32_t GetBE32(const std::string& in, size_t off) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u = (u << 8) | (unsigned char)in[off + (size_t)i];
  return (int32_t)u;
}

void PutBE64(std::string* out, int64_t v) {
  // Splits the value into two words, high one first: 4294967301 (2^32 + 5) goes out as the words 1
  // and 5.
  PutBE32(out, (int32_t)((uint64_t)v >> 32));
  PutBE32(out, (int32_t)(uint32_t)v);
}

int64_t GetBE64(const std::string& in, size_t off) {
  // The low word must pass through uint32_t. Sign-extended, a low word of 0x80000000 would set all
  // the upper 32 bits.
  return (int64_t)(((uint64_t)(uint32_t)GetBE32(in, off) << 32) | (uint32_t)GetBE32(in, off + 4));
}

std::string PointBody(int32_t openid, int64_t obsnum, int32_t ridtype) {
  std::string b;
  PutBE32(&b, openid);
  PutBE64(&b, obsnum);
  PutBE32(&b, ridtype);
  return b;
}

// The split value lies behind the record, so it can only be found through the record's length. A
// record of 100 bytes gives a body of 120.
std::string UpdateBody(int32_t openid, int64_t obsnum, const std::string& record, int32_t split) {
  std::string b;
  PutBE32(&b, openid);
  PutBE64(&b, obsnum);
  PutBE32(&b, (int32_t)record.size());
  b += record;
  PutBE32(&b, split);
  return b;
}

std::string RowBody(int32_t openid, int64_t obsnum) {
  std::string b;
  PutBE32(&b, openid);
  PutBE64(&b, obsnum);
  return b;
}

std::string GetRowBody(int32_t openid, int64_t obsnum, int32_t ridtype) { return PointBody(openid, obsnum, ridtype); }

bool ParseGetRowReply(const std::string& body, GetRowReply* g) {
  if (body.size() < 4) return false;
  int32_t len = GetBE32(body, 0);
  // The size must match exactly: 4 for the length, the row, then 28 for two 8-byte names, a word
  // and a 64-bit number. A row of 100 bytes needs a body of 132. Testing the sign first keeps a
  // negative length from becoming a huge size.
  if (len < 0 || body.size() != 4 + (size_t)len + 28) return false;
  g->row = body.substr(4, (size_t)len);
  size_t p = 4 + (size_t)len;
  g->osuser = body.substr(p, 8);
  g->user = body.substr(p + 8, 8);
  g->thread = GetBE32(body, p + 16);
  g->obsnum = GetBE64(body, p + 20);
  return true;
}

// type must point to at least 4 characters; they are copied without a closing zero.
std::string RequestHeader(int32_t id, int32_t len, const char* type) {
  std::string h;
  PutLE32(&h, id);
  PutLE32(&h, len);
  h.append(type, 4);
  return h;
}

std::string Request(int32_t id, const std::string& body, const char* type) {
  // The length in the header counts the 12 header bytes too, so a body of 20 bytes is announced as
  // 32.
  return RequestHeader(id, (int32_t)(12 + body.size()), type) + body;
}

// Such a packet is a bare header with no body. The reply loops here and in NextReply skip it.
bool IsKeepAlive(const ReplyHeader& hdr) {
  return hdr.id == -1 && hdr.len == (int32_t)kReplyHeaderLen && hdr.type == "RPLY" && hdr.rcode == 0 &&
         hdr.rclass == 0;
}

bool ParseReplyHeader(const std::string& bytes, ReplyHeader* hdr) {
  if (bytes.size() < kReplyHeaderLen) return false;
  hdr->id = GetLE32(bytes, 0);
  hdr->len = GetLE32(bytes, 4);
  hdr->type = bytes.substr(8, 4);
  hdr->rcode = GetLE32(bytes, 12);
  hdr->rclass = GetLE32(bytes, 16);
  return true;
}

// The timeout applies to the header and to the body separately, so one call may take up to twice
// as long.
bool ReadReply(Socket& s, Reply* r, int timeout_ms, int32_t maxlen) {
  std::string head;
  if (!s.ReadExact(kReplyHeaderLen, &head, timeout_ms) || !ParseReplyHeader(head, &r->hdr)) return false;
  // Must come before the body is read: a length below the header's would wrap round in the
  // subtraction, and ReadExact allocates the full size up front.
  if (r->hdr.len < (int32_t)kReplyHeaderLen || r->hdr.len > maxlen) return false;
  return s.ReadExact((size_t)r->hdr.len - kReplyHeaderLen, &r->body, timeout_ms);
}

bool ParseErrorReply(const Reply& r, ErrorReply* e) {
  if (r.body.size() < 4) return false;
  e->msglen = GetBE32(r.body, 0);
  // The message length counts the closing zero byte: "full" is sent with length 5. msglen keeps
  // the 5 while text ends up with 4 characters. Length 0, without a zero byte, is accepted too.
  if (e->msglen < 0 || (size_t)e->msglen != r.body.size() - 4) return false;
  e->text = r.body.substr(4);
  if (!e->text.empty()) {
    if (e->text.back() != '\0') return false;
    e->text.pop_back();
  }
  return true;
}

bool ReadErrorReply(Socket& s, ReplyHeader* hdr, ErrorReply* e, int timeout_ms) {
  Reply r;
  do {
    if (!ReadReply(s, &r, timeout_ms)) return false;
  } while (IsKeepAlive(r.hdr));
  *hdr = r.hdr;
  // *hdr is already filled here, so a caller that gets false for another kind of reply can still
  // see which one came.
  return r.hdr.id == 16 && r.hdr.type == "RPLY" && ParseErrorReply(r, e);
}

// The fields add up to 60 bytes: 4 + 4 + 8 + 4 + 8 + 4 and seven filler words from offset 32. The
// integers are little-endian.
bool ParseProxyAck(const std::string& bytes, ProxyAck* ack) {
  if (bytes.size() != kProxyAckLen) return false;
  ack->prot = bytes.substr(0, 4);
  ack->proxy = bytes.substr(4, 4);
  ack->osname = bytes.substr(8, 8);
  ack->flag = GetLE32(bytes, 16);
  ack->comp = bytes.substr(20, 8);
  ack->gcbid = GetLE32(bytes, 28);
  for (int i = 0; i < 7; ++i) ack->filler[i] = GetLE32(bytes, 32 + 4 * (size_t)i);
  return true;
}

std::string InitPacketBytes(const unsigned char* token28, const std::string& osuser, int32_t lenword) {
  std::string p;
  PutLE32(&p, lenword);
  p.append(reinterpret_cast<const char*>(token28), 28);
  // Cuts the name to 8 characters and then extends it to 9 bytes, so at least one zero byte closes
  // it. With the 3 bytes appended last the packet has 4 + 28 + 9 + 3 = 44 bytes.
  std::string user = osuser.substr(0, 8);
  user.resize(9, '\0');
  p += user;
  p.append(3, '\0');
  return p;
}

bool RecordLevelLogin(Socket& s, const unsigned char* token28, const std::string& osuser, ProxyAck* ack,
                      std::string* err) {
  // The server speaks first: the init packet is sent only after its one byte has come, and the
  // long acknowledgement is read after that.
  unsigned char b = 0;
  if (!ReadAckByte(s, &b)) {
    *err = "no acknowledgement byte";
    return false;
  }
  if (!s.Write(InitPacketBytes(token28, osuser))) {
    *err = "init packet not sent";
    return false;
  }
  std::string bytes;
  if (!s.ReadExact(kProxyAckLen, &bytes) || !ParseProxyAck(bytes, ack)) {
    *err = "no 60-byte acknowledgement";
    return false;
  }
  return true;
}

bool ReadAckByte(Socket& s, unsigned char* b, int timeout_ms) {
  std::string one;
  if (!s.ReadExact(1, &one, timeout_ms)) return false;
  *b = (unsigned char)one[0];
  return true;
}

bool ReadDataFrame(Socket& s, DataFrame* f, int timeout_ms, int32_t maxlen) {
  std::string word;
  if (!s.ReadExact(4, &word, timeout_ms)) return false;
  f->word = GetLE32(word, 0);
  f->data.clear();
  if (f->word == 0) return true;
  // This value has no positive counterpart in 32 bits, so the negation below would overflow.
  if (f->word == INT32_MIN) return false;
  // The sign is not part of the size: a word of -80 announces 80 bytes. f->word keeps the sign for
  // the caller.
  int32_t n = f->word < 0 ? -f->word : f->word;
  if (n > maxlen) return false;
  return s.ReadExact((size_t)n, &f->data, timeout_ms);
}

}  // namespace ryxowire
