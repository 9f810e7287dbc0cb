// A small client of the worker's wire protocol, written from the byte tables
// of the protocol (not from the server's own structures): request headers,
// reply headers, the error reply, the 60-byte acknowledgement, the init
// packet of a record-level client, and data connections with their
// acknowledgement byte and length-word framing.  Every read and every write
// has a time limit, so neither a test nor the table engine hangs on a
// silent server or on one that stops reading.
//
// Byte order: headers, the acknowledgement, the init packet and data length
// words in host order (little-endian); request and reply bodies big-endian.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace ryxowire {

// How long a read or a write waits by default.
constexpr int kWireTimeoutMs = 10000;

// A connected stream socket, closed with the object.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& o) noexcept : fd_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // TCP connections send what is written at once (TCP_NODELAY): a request
  // written in two parts (an acknowledgement byte, then the request) would
  // otherwise wait for the peer's delayed acknowledgement, some 40 ms.
  // A TCP connection to 127.0.0.1:port, from the local address `from` (any
  // loopback address, e.g. "127.0.0.2") when given; false when refused.
  bool ConnectLoopback(int port, const char* from = nullptr);
  // A connection to a unix-domain socket path.
  bool ConnectUnix(const std::string& path);
  // A TCP connection to `host` (a name or an IPv4 address) at `port`,
  // given up after `timeout_ms`: false with a line for a person in *why.
  bool ConnectHost(const std::string& host, int port, int timeout_ms, std::string* why);
  int fd() const { return fd_; }
  int release();
  void Close();

  // Writes all the bytes; false on an error, when the peer has gone, or
  // when they have not all gone out within the time limit (a peer that
  // stops reading): the stream is then cut inside the bytes, and the
  // connection is of no further use.
  bool Write(const std::string& bytes, int timeout_ms = kWireTimeoutMs);
  // Reads exactly n bytes; false on end of stream, an error or the time limit.
  bool ReadExact(size_t n, std::string* out, int timeout_ms = kWireTimeoutMs);
  // True when the peer has closed the stream (end of stream or a reset)
  // within the time limit, with no bytes pending.
  bool WaitClosed(int timeout_ms = kWireTimeoutMs);
  // Reads and drops what arrives until the peer closes the stream: true when
  // it does within the time limit (and within `maxbytes`).
  bool DrainToClose(int timeout_ms = kWireTimeoutMs, size_t maxbytes = 1 << 26);

 private:
  int fd_ = -1;
};

// A connected pair of unix-domain stream sockets (close-on-exec).
bool SocketPair(Socket* a, Socket* b);

// ----------------------------------------------------------------- encoding
void PutLE32(std::string* out, int32_t v);
int32_t GetLE32(const std::string& in, size_t off);
void PutBE32(std::string* out, int32_t v);
int32_t GetBE32(const std::string& in, size_t off);
void PutBE64(std::string* out, int64_t v);
int64_t GetBE64(const std::string& in, size_t off);

// The big-endian fields of a reply body in turn; `ok` goes false at the
// first one past its end, and stays so.
struct Fields {
  const std::string& b;
  size_t at;
  bool ok = true;
  bool Has(size_t n) {
    ok = ok && at <= b.size() && n <= b.size() - at;
    return ok;
  }
  void Skip(size_t n) {
    if (Has(n)) at += n;
  }
  int32_t I32() {
    if (!Has(4)) return 0;
    at += 4;
    return GetBE32(b, at - 4);
  }
  int32_t I16() {
    if (!Has(2)) return 0;
    at += 2;
    return (int16_t)((unsigned char)b[at - 2] << 8 | (unsigned char)b[at - 1]);
  }
  int64_t I64() {
    if (!Has(8)) return 0;
    at += 8;
    return GetBE64(b, at - 8);
  }
  double Dbl() {
    int64_t u = I64();
    double d;
    memcpy(&d, &u, 8);
    return d;
  }
  std::string Text(size_t n) {
    if (!Has(n)) return std::string();
    at += n;
    return b.substr(at - n, n);
  }
  std::string Counted() {
    int32_t n = I32();
    if (n < 0) ok = false;
    return ok ? Text((size_t)n) : std::string();
  }
  void SkipCounted() {
    int32_t n = I32();
    if (n < 0) ok = false;
    Skip((size_t)(n < 0 ? 0 : n));
  }
};

// `s` cut or blank-padded to `n` characters.
std::string PadText(const std::string& s, size_t n);
// A counted text: its length in 4 bytes (big-endian), then its bytes.
void PutCounted(std::string* out, const std::string& s);

// The body of the assign request (0): library `name` over directory `dir`,
// with the library's own index, data and metadata paths and no access
// lists, format library or work path.
struct AssignReq {
  std::string name, dir;
  int32_t bufsize = 0;  // 0: the server's default
  int32_t create = 0;   // 1: make the directory when it is missing
  int32_t backup = 0;
  std::string owner;    // blank-padded to 8; 8 zero bytes when empty
  std::string user;
  int32_t flags = 0;    // kAssignTemp: a directory of the library's own below `dir`
};
// The assign flag of a temporary library: the server makes a directory of
// its own below the one named and removes it with everything in it when
// the library is released; the reply's path names it.
constexpr int32_t kAssignTemp = 0x4;
std::string AssignBody(const AssignReq& a);

// The wire block a client asks for when it names none: rows travel on the
// data connection in frames of this many bytes (cut to whole rows, at least
// one row a frame).
constexpr int32_t kWireBlock = 256 * 1024;

// The body of the table open request (8): member `name` of type DATA in
// library `libid`, opened in `mode` (1 input, 2 output, 4 update, with the
// row-lock bits above them), with the server's defaults for everything
// else (no label, access list, key or generations).
struct OpenReq {
  int32_t libid = 1;
  std::string name;
  int32_t mode = 1;
  // The wire block in bytes: the server takes it as given (up to 16 MiB)
  // and puts block / row length rows in a frame, at least one; so 0 (or any
  // block shorter than a row) sends one row per message.
  int32_t blocksize = kWireBlock;
  int32_t compress = 0;   // 1: the data connection's frames may be compressed
  std::string user;       // blank-padded to 8
  // The WHERE evaluation of the open's reads: threads (0: the server's
  // most for a connection) and the two evaluation methods (0 one thread,
  // 1 parallel where the plan allows).
  int32_t whthreads = 0, wheval1 = 0, wheval2 = 0;
  // The first and last stored row of the open's reads (0: unbounded).
  int64_t firstobs = 0, lastobs = 0;
  // A table being made (mode 2): its type (blank: "DATA") and label, its
  // creation and modification dates, and its storage settings (0 or
  // blank: the library's or the server's own): rows per index segment,
  // I/O block bytes, disk compression codec, bytes per data partition,
  // encoding.
  std::string type, label;
  double cdate = 0, mdate = 0;
  int32_t segsize = 0, ioblocksize = 0;
  std::string diskcomp;
  int64_t datasize = 0;
  int32_t encoding = 0;
};
std::string OpenBody(const OpenReq& o);

// The bodies of the row requests of an open table `openid`:
// point (36): the row `obsnum` and how to move from it (`ridtype`: 0 that
// row, 1 the last row, 2 the first, 3 the row before, 4 the row after, 5
// and above that row without a check, -n: the n-th row after it);
// its reply (54) and one buffer of rows on the data connection, each row
// its 8-byte row number (host order, negated when another client holds its
// lock) and its bytes.
std::string PointBody(int32_t openid, int64_t obsnum, int32_t ridtype);
// update (33): row `obsnum` replaced by `record` (-1 appends it); `split`
// asks for the names of the indexes that had to split.
std::string UpdateBody(int32_t openid, int64_t obsnum, const std::string& record, int32_t split = 0);
// delete (34) and record unlock (82) of row `obsnum`.
std::string RowBody(int32_t openid, int64_t obsnum);
// get-by-number (37): the row found as a point's `ridtype` finds it, in the
// reply (36).  Its body is laid out as the point's.
std::string GetRowBody(int32_t openid, int64_t obsnum, int32_t ridtype);

// The get-by-number reply (36): the row (empty when none), the holder of
// its lock (code 1000) and its row number.
struct GetRowReply {
  std::string row;
  std::string osuser, user;  // 8 characters each
  int32_t thread = 0;
  int64_t obsnum = 0;
};
bool ParseGetRowReply(const std::string& body, GetRowReply* g);

// The 12-byte request header: identifier, total length (header included),
// 4 type characters.
std::string RequestHeader(int32_t id, int32_t len, const char* type = "    ");

// A whole request: the header with len = 12 + body size, then the body.
std::string Request(int32_t id, const std::string& body = "", const char* type = "    ");

// The 20-byte reply header.
struct ReplyHeader {
  int32_t id = 0;
  int32_t len = 0;
  std::string type;  // 4 characters, "RPLY"
  int32_t rcode = 0;
  int32_t rclass = 0;
};
constexpr size_t kReplyHeaderLen = 20;
bool ParseReplyHeader(const std::string& bytes, ReplyHeader* hdr);
// The keep-alive that a connection receives while an asynchronous request
// runs: identifier -1, length 20, "RPLY", code and class 0.
bool IsKeepAlive(const ReplyHeader& hdr);

// A whole reply: its header and the len - 20 bytes that follow.  A length
// below 20 or above `maxlen` is refused.
struct Reply {
  ReplyHeader hdr;
  std::string body;
};
bool ReadReply(Socket& s, Reply* r, int timeout_ms = kWireTimeoutMs, int32_t maxlen = 1 << 24);

// The error reply (identifier 16): a big-endian text length that counts the
// closing NUL, and the text.  False when the body does not hold what its
// length word says.
struct ErrorReply {
  int32_t msglen = 0;
  std::string text;  // without the closing NUL
};
bool ParseErrorReply(const Reply& r, ErrorReply* e);
// Reads the next reply, which must be an error reply (identifier 16, "RPLY")
// with a well-formed text; keep-alives before it are skipped.
bool ReadErrorReply(Socket& s, ReplyHeader* hdr, ErrorReply* e, int timeout_ms = kWireTimeoutMs);

// The 60-byte acknowledgement of a first connection.
struct ProxyAck {
  std::string prot;    // 4 characters
  std::string proxy;   // 4
  std::string osname;  // 8
  int32_t flag = 0;
  std::string comp;  // 8
  int32_t gcbid = 0;
  int32_t filler[7] = {};
};
constexpr size_t kProxyAckLen = 60;
bool ParseProxyAck(const std::string& bytes, ProxyAck* ack);

// The 44-byte init packet that a record-level client sends: length word 44,
// the 28-byte token, the operating-system user (NUL-terminated in 9 bytes),
// 3 bytes of padding.  `lenword` replaces the length word for bad-input
// tests.
std::string InitPacketBytes(const unsigned char* token28, const std::string& osuser, int32_t lenword = 44);

// The unchecked log-in of a record-level client on a connected socket: the
// acknowledgement byte, the init packet with a token the client made, then
// the 60-byte acknowledgement of the client thread.  False with a reason.
// A record-level server takes it only with the setting CLIENTTOKEN=YES;
// clients log in with RecordSession (rwlogin.h).
bool RecordLevelLogin(Socket& s, const unsigned char* token28, const std::string& osuser, ProxyAck* ack,
                      std::string* err);

// ---------------------------------------------------------- data connections
// The acknowledgement byte that follows an accept.
bool ReadAckByte(Socket& s, unsigned char* b, int timeout_ms = kWireTimeoutMs);
// One frame of a data connection: a length word L (> 0 compressed, < 0 raw,
// 0 the end of the data) and |L| bytes.
struct DataFrame {
  int32_t word = 0;
  std::string data;
  bool end() const { return word == 0; }
  bool compressed() const { return word > 0; }
};
bool ReadDataFrame(Socket& s, DataFrame* f, int timeout_ms = kWireTimeoutMs, int32_t maxlen = 1 << 26);

}  // namespace ryxowire
