/*
 * Speaks the client side of the SQL protocol: builds request bodies, decodes replies and reads
 * rows from a second connection. A SqlClient call sends one request, takes the next reply that is
 * not a keep-alive and hands it to a decoder, which checks the header in Start, walks the body
 * with a cursor and accepts it only when no byte is left over. Fetch yields a port, a row length
 * and a buffer size, and ReadRows uses these to connect and read the stream. Throughout, ok means
 * that the exchange was well formed; an error reply or a nonzero status also arrives with ok true.
 */
#include "tksql.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "zcrypt.h"

namespace testkit {

namespace {

constexpr size_t kHdr = kReplyHeaderLen;

// The unsigned casts keep a high byte from spreading its sign: FF FE reads as -2. The caller must
// have checked that two bytes are there.
int16_t GetBE16(const std::string& in, size_t off) {
  return (int16_t)(((unsigned)(unsigned char)in[off] << 8) | (unsigned char)in[off + 1]);
}

// A cursor over a reply body: every read checks the bytes left.
class Body {
 public:
  // Holds a reference, so the string must outlive the cursor.
  explicit Body(const std::string& b) : b_(b) {}
  bool Int(int32_t* v) {
    // A failed read leaves the offset where it was. As the offset moves only after such a check,
    // left() cannot wrap below zero.
    if (left() < 4) return false;
    *v = GetBE32(b_, off_);
    off_ += 4;
    return true;
  }
  bool Short(int16_t* v) {
    if (left() < 2) return false;
    *v = GetBE16(b_, off_);
    off_ += 2;
    return true;
  }
  bool Fixed(size_t n, std::string* v) {
    if (left() < n) return false;
    *v = b_.substr(off_, n);
    off_ += n;
    return true;
  }
  // A counted text: its length, then that many bytes.
  bool Counted(std::string* v) {
    int32_t n;
    // A negative count is refused before the cast; one that runs past the end fails in Fixed.
    if (!Int(&n) || n < 0) return false;
    return Fixed((size_t)n, v);
  }
  size_t left() const { return b_.size() - off_; }

 private:
  const std::string& b_;
  size_t off_ = 0;
};

// Common start of every decoder: the identifier, the type, the error reply.
// False when the caller has nothing more to decode.
bool Start(const Reply& r, int32_t id, SqlReply* out) {
  // Resets the common fields first, so a reply object used again shows nothing from its last use.
  out->ok = false;
  out->why.clear();
  out->hdr = r.hdr;
  out->error_reply = false;
  out->log.clear();
  if (r.hdr.type != "RPLY") {
    out->why = "reply type is not RPLY";
    return false;
  }
  // The length word covers header and body together.
  if ((size_t)r.hdr.len != kHdr + r.body.size()) {
    out->why = "reply length word differs from the bytes read";
    return false;
  }
  // Returns false with ok true: the decoder stops at once, and the caller finds the server's text
  // in log with error_reply set. A caller that expects the error id itself skips this branch.
  if (r.hdr.id == kErrorReplyId && id != kErrorReplyId) {
    ErrorReply e;
    if (!ParseErrorReply(r, &e)) {
      out->why = "malformed error reply";
      return false;
    }
    out->error_reply = true;
    out->log = e.text;
    out->ok = true;
    return false;
  }
  if (r.hdr.id != id) {
    out->why = "reply id " + std::to_string(r.hdr.id) + ", expected " + std::to_string(id);
    return false;
  }
  return true;
}

// The last step of a decoder: ok turns true only if the fields used up the body, so trailing bytes
// count as a malformed reply.
void Finish(Body& b, SqlReply* out) {
  if (b.left() != 0) {
    out->why = std::to_string(b.left()) + " bytes after the last field";
    return;
  }
  out->ok = true;
}

// Sets the reason only; ok is still false from Start.
void Bad(SqlReply* out, const char* what) { out->why = std::string("reply cut short in ") + what; }

}  // namespace

// Zero gives 0, a negative code 2, and a positive one 4 or 1 depending on the bit 0x20000000. So
// -1 gives 2, 100 gives 1 and 0x20000001 gives 4.
int32_t SqlClassOf(int32_t rc) {
  if (rc == 0) return 0;
  if (rc < 0) return 2;
  return (rc & 0x20000000) ? 4 : 1;
}

// An empty string stands for a failed lookup or a socket that is not IPv4; ReadRows then passes no
// source address.
std::string LocalAddress(const Socket& s) {
  struct sockaddr_in sa = {};
  socklen_t len = sizeof sa;
  if (getsockname(s.fd(), reinterpret_cast<struct sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) return "";
  char buf[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf)) return "";
  return buf;
}

// ------------------------------------------------------------ request bodies

std::string SqlConnectBody(const SqlConnectReq& c) {
  std::string b;
  PutCounted(&b, c.text);
  PutCounted(&b, c.user);
  PutCounted(&b, c.pass);
  PutCounted(&b, c.dom);
  PutCounted(&b, c.serv);
  PutCounted(&b, c.port);
  b += PadText(c.defeng, 8);
  PutCounted(&b, c.defopt);
  return b;
}

// Returns an empty string when the body is too long or its encryption fails, which Send reports as
// a request not sent.
std::string SqlConnectRequest(const SqlConnectReq& c) {
  std::string plain = SqlConnectBody(c);
  if (plain.size() > Z_CRYPT_MAXPLAIN) return "";
  std::string wire(zcryplen((int)plain.size()), '\0');
  // The buffer has the encrypted size from the start because zncrypt works in place, with the
  // plain text at the front.
  memcpy(wire.data(), plain.data(), plain.size());
  if (zncrypt(reinterpret_cast<unsigned char*>(wire.data()), (int)plain.size(), (int)wire.size()) != 0) return "";
  // The header states 12 plus the plain size, not the size on the wire: a plain body of 100 bytes
  // is announced as 112.
  return RequestHeader(70, (int32_t)(12 + plain.size())) + wire;
}

// The grammar goes between text and macros here, while SqlExecuteBody puts its number after the
// macros; the two orders are not interchangeable.
std::string SqlPrepareBody(int32_t sqlid, const std::string& text, int32_t grammar, const std::string& macros) {
  std::string b;
  PutBE32(&b, sqlid);
  PutCounted(&b, text);
  PutBE32(&b, grammar);
  PutCounted(&b, macros);
  return b;
}

std::string SqlExecuteBody(int32_t sqlid, const std::string& text, const std::string& macros, int32_t interp) {
  std::string b;
  PutBE32(&b, sqlid);
  PutCounted(&b, text);
  PutCounted(&b, macros);
  PutBE32(&b, interp);
  return b;
}

// ------------------------------------------------------------ reply decoders

void SqlDecodeConnect(const Reply& r, SqlConnectReply* out) {
  // Cleared before Start, so an error reply or a bad header cannot leave an old identifier behind.
  out->sqlid = 0;
  if (!Start(r, kSqlConnectReply, out)) return;
  Body b(r.body);
  if (!b.Int(&out->sqlid)) return Bad(out, "sqlid");
  if (!b.Counted(&out->log)) return Bad(out, "log");
  Finish(b, out);
}

void SqlDecodeStatus(const Reply& r, int32_t id, SqlReply* out) {
  if (!Start(r, id, out)) return;
  Body b(r.body);
  if (id == kSqlDisconnReply) return Finish(b, out);  // the header alone
  if (!b.Counted(&out->log)) return Bad(out, "log");
  Finish(b, out);
}

void SqlDecodePrepare(const Reply& r, SqlPrepareReply* out) {
  out->stmtid = out->nvar = 0;
  if (!Start(r, kSqlPrepareReply, out)) return;
  Body b(r.body);
  if (!b.Int(&out->stmtid) || !b.Int(&out->nvar)) return Bad(out, "stmtid/nvar");
  if (!b.Counted(&out->log)) return Bad(out, "log");
  Finish(b, out);
}

void SqlDecodeDescribe(const Reply& r, SqlReply* out) { SqlDecodeStatus(r, kSqlDescribeReply, out); }

bool SqlDecodeColumn(const Reply& r, SqlColumn* c, std::string* why) {
  // A column has no status fields of its own, so the header check runs on a local reply. Unlike
  // the other decoders, this one treats an error reply as failure.
  SqlReply st;
  if (!Start(r, kSqlNamestrReply, &st)) {
    *why = st.error_reply ? "error reply instead of a column: " + st.log : st.why;
    return false;
  }
  Body b(r.body);
  // The chain runs from left to right, which is the order of the fields on the wire; the first one
  // cut short stops it.
  bool ok = b.Int(&c->type) && b.Int(&c->len) && b.Fixed(32, &c->name) && b.Counted(&c->dbname) &&
            b.Counted(&c->label) && b.Fixed(32, &c->fmt) && b.Short(&c->fmtlen) && b.Short(&c->fmtdec) &&
            b.Fixed(32, &c->ifmt) && b.Short(&c->ifmtlen) && b.Short(&c->ifmtdec);
  if (!ok) {
    *why = "column reply cut short";
    return false;
  }
  if (b.left() != 0) {
    *why = "bytes after the last field of a column";
    return false;
  }
  return true;
}

void SqlDecodeInterim(const Reply& r, SqlExecuteReply* out) {
  // Decodes through a local reply, leaving the header and log of the execute reply to
  // SqlDecodeExecute. Success shows in interim, not in ok.
  out->interim = false;
  SqlReply st;
  if (!Start(r, kSqlInterimReply, &st)) {
    out->why = st.why;
    return;
  }
  Body b(r.body);
  if (!b.Counted(&out->interimlog) || b.left() != 0) {
    out->why = "interim reply does not hold its text";
    return;
  }
  out->interimhdr = r.hdr;
  out->interim = true;
}

void SqlDecodeExecute(const Reply& r, SqlExecuteReply* out) {
  out->freespace1 = out->freespace2 = 0;
  if (!Start(r, kSqlExecuteReply, out)) return;
  Body b(r.body);
  if (!b.Counted(&out->log)) return Bad(out, "log");
  if (!b.Int(&out->freespace1) || !b.Int(&out->freespace2)) return Bad(out, "freespace");
  Finish(b, out);
}

void SqlDecodeFetch(const Reply& r, SqlFetchReply* out) {
  out->portno = out->lrecl = out->numobs = 0;
  if (!Start(r, kSqlFetchReply, out)) return;
  Body b(r.body);
  if (!b.Int(&out->portno) || !b.Int(&out->lrecl) || !b.Int(&out->numobs)) return Bad(out, "port/lrecl/numobs");
  if (!b.Counted(&out->log)) return Bad(out, "log");
  Finish(b, out);
}

// ------------------------------------------------------------ the row stream

bool SqlRleExpand(const std::string& in, size_t room, std::string* out) {
  // Bytes other than 0x19 stand for themselves. After 0x19, a code of 00 means one literal 0x19,
  // 01 to 81 that many blanks, 82 to C1 a run of 3 to 66 zero bytes, and C2 to FF a run of 3 to 64
  // copies of the byte that follows. So 19 05 gives five blanks and 19 C2 41 gives "AAA".
  out->clear();
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = (unsigned char)in[i];
    if (c != 0x19) {
      if (out->size() >= room) return false;
      out->push_back((char)c);
      i++;
      continue;
    }
    if (i + 1 >= in.size()) return false;
    unsigned char d = (unsigned char)in[i + 1];
    size_t n;
    char fill;
    size_t step = 2;
    if (d == 0x00) {
      n = 1;
      fill = 0x19;
    } else if (d <= 0x81) {
      n = d;
      fill = ' ';
    } else if (d <= 0xC1) {
      n = (size_t)d - 127;
      fill = '\0';
    } else {
      if (i + 2 >= in.size()) return false;
      n = (size_t)d - 191;
      fill = in[i + 2];
      step = 3;
    }
    // The output never exceeds room, so the subtraction cannot wrap, and the test comes before any
    // memory is taken.
    if (n > room - out->size()) return false;
    out->append(n, fill);
    i += step;
  }
  return true;
}

bool SqlReadStream(Socket& s, int32_t lrecl, int32_t numobs, SqlRows* rows, int timeout_ms) {
  rows->ok = false;
  rows->why.clear();
  // The product is formed in 64 bits, since two large 32-bit values would overflow. It caps a
  // buffer at 67108864 bytes.
  if (lrecl <= 0 || numobs <= 0 || (int64_t)lrecl * numobs > (1 << 26)) {
    rows->why = "row length or rows per buffer out of range";
    return false;
  }
  if (!ReadAckByte(s, &rows->ack, timeout_ms)) {
    rows->why = "no acknowledgement byte";
    return false;
  }
  const size_t room = (size_t)lrecl * (size_t)numobs;
  for (;;) {
    std::string word;
    if (!s.ReadExact(4, &word, timeout_ms)) {
      rows->why = "stream ended without an end word";
      return false;
    }
    int32_t w = GetLE32(word, 0);
    rows->words.push_back(w);
    // Both end words finish the loop and lead to ok true; a caller must look at endword to tell a
    // normal end from an error.
    if (w == 0 || w == kSqlEndError) {
      rows->endword = w;
      break;
    }
    // Only the last buffer may be short, and that shows when another one follows. With 100 rows
    // per buffer, counts of 100, 100, 40 pass, but a further buffer after the 40 fails.
    if (!rows->bufrows.empty() && rows->bufrows.back() != numobs) {
      rows->why = "a buffer that was not the last held fewer rows than rows per buffer";
      return false;
    }
    // The sign tells the kind: negative is raw, positive is compressed. Widening comes before the
    // negation because the smallest 32-bit value has no positive counterpart.
    size_t n = (size_t)(w < 0 ? -(int64_t)w : w);
    // A raw buffer holds its rows; a compressed one is smaller than them.
    if (n > room) {
      rows->why = "buffer longer than rows per buffer rows";
      return false;
    }
    std::string data, plain;
    if (!s.ReadExact(n, &data, timeout_ms)) {
      rows->why = "buffer cut short";
      return false;
    }
    if (w > 0) {
      if (!SqlRleExpand(data, room, &plain)) {
        rows->why = "compressed buffer does not expand into rows per buffer rows";
        return false;
      }
    } else {
      plain.swap(data);
    }
    // An empty result is refused too, so each buffer adds at least one row. With 80-byte rows, 200
    // bytes fail and 240 give three.
    if (plain.empty() || plain.size() % (size_t)lrecl != 0) {
      rows->why = "buffer of " + std::to_string(plain.size()) + " bytes is not whole rows";
      return false;
    }
    int32_t k = (int32_t)(plain.size() / (size_t)lrecl);
    rows->bufrows.push_back(k);
    for (int32_t i = 0; i < k; ++i) rows->rows.push_back(plain.substr((size_t)i * (size_t)lrecl, (size_t)lrecl));
    // Published once per buffer, after its rows are stored; the relaxed order passes on the number
    // alone, not access to the rows.
    if (rows->count) rows->count->store((int64_t)rows->rows.size(), std::memory_order_relaxed);
  }
  rows->ok = true;
  return true;
}

// ------------------------------------------------------------ the client

bool SqlClient::Next(Reply* r, std::string* why) {
  // Keep-alives are dropped here, so decoders never see them. Each read gets the full timeout
  // again, and the total wait can exceed it.
  do {
    if (!ReadReply(s_, r, timeout_ms_)) {
      *why = "no reply (closed, timed out or a bad header)";
      return false;
    }
  } while (IsKeepAlive(r->hdr));
  return true;
}

bool SqlClient::Send(const std::string& bytes, SqlReply* out) {
  out->ok = false;
  if (bytes.empty() || !s_.Write(bytes, timeout_ms_)) {
    out->why = "request not sent";
    return false;
  }
  return true;
}

bool SqlClient::Call(const std::string& request, Reply* r, SqlReply* out) {
  return Send(request, out) && Next(r, &out->why);
}

std::string SqlClient::IdRequest(int32_t reqid, int32_t id) {
  std::string b;
  PutBE32(&b, id);
  return Request(reqid, b);
}

bool SqlClient::Connect(const SqlConnectReq& c, SqlConnectReply* out) {
  Reply r;
  if (!Call(SqlConnectRequest(c), &r, out)) return false;
  SqlDecodeConnect(r, out);
  return out->ok;
}

bool SqlClient::Disconnect(int32_t sqlid, SqlReply* out) {
  Reply r;
  if (!Call(IdRequest(71, sqlid), &r, out)) return false;
  SqlDecodeStatus(r, kSqlDisconnReply, out);
  return out->ok;
}

bool SqlClient::Prepare(int32_t sqlid, const std::string& text, SqlPrepareReply* out, int32_t grammar,
                        const std::string& macros) {
  return PrepareSend(sqlid, text, out, grammar, macros) && PrepareRead(out);
}

// Leaves the reply on the socket. PrepareRead must take it before another request's reply is read,
// because Next takes replies in order of arrival.
bool SqlClient::PrepareSend(int32_t sqlid, const std::string& text, SqlPrepareReply* out, int32_t grammar,
                            const std::string& macros) {
  return Send(Request(72, SqlPrepareBody(sqlid, text, grammar, macros)), out);
}

bool SqlClient::PrepareRead(SqlPrepareReply* out) {
  Reply r;
  if (!Next(&r, &out->why)) return false;
  SqlDecodePrepare(r, out);
  return out->ok;
}

bool SqlClient::Describe(int32_t stmtid, int32_t nvar, SqlDescribeReply* out) {
  out->cols.clear();
  out->colhdrs.clear();
  Reply r;
  if (!Call(IdRequest(73, stmtid), &r, out)) return false;
  SqlDecodeDescribe(r, out);
  // With an error reply or a nonzero status no columns are read; the result is then true with an
  // empty list.
  if (!out->ok || out->error_reply || out->status() != 0) return out->ok;
  // Taken back until all columns are in. A failure halfway keeps those already read, and nvar must
  // match what the server sends, or the next call meets leftover column replies.
  out->ok = false;
  for (int32_t i = 0; i < nvar; ++i) {
    SqlColumn c;
    if (!Next(&r, &out->why) || !SqlDecodeColumn(r, &c, &out->why)) return false;
    out->colhdrs.push_back(r.hdr);
    out->cols.push_back(c);
  }
  out->ok = true;
  return true;
}

bool SqlClient::Execute(int32_t sqlid, const std::string& text, SqlExecuteReply* out, int32_t interp,
                        const std::string& macros) {
  return ExecuteSend(sqlid, text, out, interp, macros) && ExecuteRead(out);
}

bool SqlClient::ExecuteSend(int32_t sqlid, const std::string& text, SqlExecuteReply* out, int32_t interp,
                            const std::string& macros) {
  out->interim = false;
  return Send(Request(76, SqlExecuteBody(sqlid, text, macros, interp)), out);
}

bool SqlClient::ExecuteRead(SqlExecuteReply* out) {
  Reply r;
  out->interim = false;
  if (!Next(&r, &out->why)) return false;
  // The interim reply is optional, so the identifier decides: if present it is decoded first and
  // the execute reply is read after it.
  if (r.hdr.id == kSqlInterimReply) {
    SqlDecodeInterim(r, out);
    if (!out->interim || !Next(&r, &out->why)) return false;
  }
  SqlDecodeExecute(r, out);
  return out->ok;
}

bool SqlClient::Fetch(int32_t stmtid, SqlFetchReply* out) { return FetchSend(stmtid, out) && FetchRead(out); }

bool SqlClient::FetchSend(int32_t stmtid, SqlFetchReply* out) { return Send(IdRequest(74, stmtid), out); }

bool SqlClient::FetchRead(SqlFetchReply* out) {
  Reply r;
  if (!Next(&r, &out->why)) return false;
  SqlDecodeFetch(r, out);
  return out->ok;
}

bool SqlClient::ReadRows(const SqlFetchReply& f, SqlRows* rows, const SqlDataOptions& opt, Socket* keep) {
  *rows = SqlRows();
  if (f.portno <= 0 || f.portno > 65535) {
    rows->why = "no port in the fetch reply";
    return false;
  }
  // Without an explicit source address the data connection uses the local address of the control
  // connection.
  std::string from = opt.from ? std::string(opt.from) : LocalAddress(s_);
  Socket d;
  if (!d.ConnectLoopback(f.portno, from.empty() ? nullptr : from.c_str())) {
    rows->why = "data connection refused";
    return false;
  }
  bool ok = SqlReadStream(d, f.lrecl, f.numobs, rows, opt.timeout_ms);
  // Done whether or not the stream was read well, so keep can receive the socket after a failure
  // too.
  if (!opt.close_at_end && keep) *keep = std::move(d);
  return ok;
}

// True does not promise rows: an error reply or a nonzero status also returns true, with rows left
// empty and its ok unset by any stream. Check f before using them.
bool SqlClient::FetchAll(int32_t stmtid, SqlFetchReply* f, SqlRows* rows, const SqlDataOptions& opt) {
  *rows = SqlRows();
  if (!Fetch(stmtid, f)) return false;
  if (f->error_reply || f->status() != 0) return true;  // no data connection
  return ReadRows(*f, rows, opt);
}

bool SqlClient::Destroy(int32_t stmtid, SqlReply* out) {
  Reply r;
  if (!Call(IdRequest(75, stmtid), &r, out)) return false;
  SqlDecodeStatus(r, kSqlDestroyReply, out);
  return out->ok;
}

}  // namespace testkit
