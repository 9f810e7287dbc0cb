// A client of the SQL requests of the worker (connect 70, disconnect 71,
// prepare 72, describe 73, fetch 74, destroy 75, execute 76) and of a
// fetched statement's data connection, written from the byte tables of the
// protocol, over a connection already logged in (see tkwire.h).
//
// Byte order: reply headers and the data connection's length words in host
// order; request and reply bodies big-endian.  Every decoder checks each
// length field against the bytes received: a reply that does not hold what
// its fields say is reported (ok false, with the reason in `why`), never
// read past.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tkwire.h"

namespace testkit {

// Reply identifiers of the SQL requests.
constexpr int32_t kSqlConnectReply = 79;
constexpr int32_t kSqlDisconnReply = 80;
constexpr int32_t kSqlPrepareReply = 81;
constexpr int32_t kSqlDescribeReply = 82;
constexpr int32_t kSqlFetchReply = 83;
constexpr int32_t kSqlExecuteReply = 85;
constexpr int32_t kSqlNamestrReply = 86;
constexpr int32_t kSqlInterimReply = 89;
constexpr int32_t kSqlDestroyReply = 0;  // the destroy reply carries id 0
constexpr int32_t kErrorReplyId = 16;

// The status the server gives a query that has no rows (a note, not an
// error), and the end word of a data stream ended by an error.
constexpr int32_t kSqlNoRows = 0x00010001;
constexpr int32_t kSqlEndError = INT32_MIN;  // 0x80000000

// The class of a reply with status `rc`: 0 for 0, 2 for an error
// (negative), 4 for a note (bit 29), 1 for a warning.  (A fetch of a query
// with no rows answers class -1 instead.)
int32_t SqlClassOf(int32_t rc);

// What every SQL reply reader gives back.
struct SqlReply {
  bool ok = false;        // a reply arrived and its body decoded
  std::string why;        // what was wrong when not ok
  ReplyHeader hdr;        // hdr.rcode: status, hdr.rclass: its class
  bool error_reply = false;  // the server core's error reply (16) came
                             // instead: its text is in `log`
  std::string log;        // the reply's log text
  int32_t status() const { return hdr.rcode; }
};

// ------------------------------------------------------------------ connect
struct SqlConnectReq {
  std::string text;    // connection text (the libref options when defopt is empty)
  std::string user, pass, dom, serv, port;
  std::string defeng;  // cut or blank padded to 8; empty: 8 blanks
  std::string defopt;  // libref option text
};
// The plain body of request 70 (it travels enciphered).
std::string SqlConnectBody(const SqlConnectReq& c);
// The whole request 70 as sent: the header counting the plain body, then
// the enciphered body.  Empty when the body is too long to encipher.
std::string SqlConnectRequest(const SqlConnectReq& c);

struct SqlConnectReply : SqlReply {
  int32_t sqlid = 0;
};

// ---------------------------------------------------------------- prepare
struct SqlPrepareReply : SqlReply {
  int32_t stmtid = 0;
  int32_t nvar = 0;
};
std::string SqlPrepareBody(int32_t sqlid, const std::string& text, int32_t grammar, const std::string& macros);

// ---------------------------------------------------------------- describe
// One column description (reply 86).
struct SqlColumn {
  int32_t type = 0;  // 1 numeric, 2 character
  int32_t len = 0;   // bytes of the value in a row
  std::string name;  // 32 characters as sent (blank padded)
  std::string dbname, label;
  std::string fmt;  // 32 characters
  int16_t fmtlen = 0, fmtdec = 0;
  std::string ifmt;  // 32 characters
  int16_t ifmtlen = 0, ifmtdec = 0;
};
struct SqlDescribeReply : SqlReply {
  std::vector<SqlColumn> cols;
  std::vector<ReplyHeader> colhdrs;  // the header of each reply 86
};

// ---------------------------------------------------------------- execute
struct SqlExecuteReply : SqlReply {
  bool interim = false;     // reply 89 came first
  ReplyHeader interimhdr;
  std::string interimlog;   // its text, the closing NUL included as sent
  int32_t freespace1 = 0, freespace2 = 0;
};
std::string SqlExecuteBody(int32_t sqlid, const std::string& text, const std::string& macros, int32_t interp);

// ---------------------------------------------------------------- fetch
struct SqlFetchReply : SqlReply {
  int32_t portno = 0;
  int32_t lrecl = 0;   // row length
  int32_t numobs = 0;  // rows per buffer
};

// The rows of a data connection.
struct SqlRows {
  bool ok = false;    // the stream decoded up to its end word
  std::string why;
  unsigned char ack = 0;
  std::vector<int32_t> words;    // every length word, the end word last
  std::vector<int32_t> bufrows;  // rows in each buffer
  std::vector<std::string> rows;
  int32_t endword = 0;           // 0, or kSqlEndError
  // When set, SqlReadStream keeps the rows read so far here, for another
  // thread to watch.
  std::atomic<int64_t>* count = nullptr;
};

// How the data connection is made and left.
struct SqlDataOptions {
  // Local address to connect from; null: the address of the request
  // connection's own end.
  const char* from = nullptr;
  // After the end word: close at once (true), or keep the connection and
  // hand it back in SqlReadRows' `keep`.
  bool close_at_end = true;
  int timeout_ms = kWireTimeoutMs;
};

// Decodes a buffer of the run-length codec with the escape byte 0x19 into
// at most `room` bytes: false when the input is damaged or expands past
// `room`.
bool SqlRleExpand(const std::string& in, size_t room, std::string* out);

// Reads the data stream of `s` (after the connect): the acknowledgement
// byte, the buffers and the end word, checking each buffer against the
// row length and rows per buffer of the fetch reply (whole rows, at most
// numobs of them, every buffer but the last full).
bool SqlReadStream(Socket& s, int32_t lrecl, int32_t numobs, SqlRows* rows, int timeout_ms = kWireTimeoutMs);

// ------------------------------------------------------- reply decoders
// Each takes a reply as read and fills its record (ok and why as above).
void SqlDecodeConnect(const Reply& r, SqlConnectReply* out);
void SqlDecodeStatus(const Reply& r, int32_t id, SqlReply* out);  // 80 and the destroy reply
void SqlDecodePrepare(const Reply& r, SqlPrepareReply* out);
void SqlDecodeDescribe(const Reply& r, SqlReply* out);
bool SqlDecodeColumn(const Reply& r, SqlColumn* col, std::string* why);
void SqlDecodeInterim(const Reply& r, SqlExecuteReply* out);
void SqlDecodeExecute(const Reply& r, SqlExecuteReply* out);
void SqlDecodeFetch(const Reply& r, SqlFetchReply* out);

// ------------------------------------------------------- the client
// Each call sends one request on `s` and reads its reply (keep-alives
// skipped); false when no well-formed reply came (the record says why).
class SqlClient {
 public:
  explicit SqlClient(Socket& s, int timeout_ms = kWireTimeoutMs) : s_(s), timeout_ms_(timeout_ms) {}

  bool Connect(const SqlConnectReq& c, SqlConnectReply* out);
  bool Disconnect(int32_t sqlid, SqlReply* out);
  bool Prepare(int32_t sqlid, const std::string& text, SqlPrepareReply* out, int32_t grammar = 0,
               const std::string& macros = "");
  // Prepare in two halves, as ExecuteSend and ExecuteRead.
  bool PrepareSend(int32_t sqlid, const std::string& text, SqlPrepareReply* out, int32_t grammar = 0,
                   const std::string& macros = "");
  bool PrepareRead(SqlPrepareReply* out);
  // Reads reply 82 and, when its status is 0, `nvar` replies 86.
  bool Describe(int32_t stmtid, int32_t nvar, SqlDescribeReply* out);
  bool Execute(int32_t sqlid, const std::string& text, SqlExecuteReply* out, int32_t interp = 1,
               const std::string& macros = "");
  // Execute in two halves, for a caller that acts between the request
  // going out whole and its replies (an interrupt of the statement).
  bool ExecuteSend(int32_t sqlid, const std::string& text, SqlExecuteReply* out, int32_t interp = 1,
                   const std::string& macros = "");
  bool ExecuteRead(SqlExecuteReply* out);
  // The fetch reply alone.
  bool Fetch(int32_t stmtid, SqlFetchReply* out);
  // Fetch in two halves, as ExecuteSend and ExecuteRead.
  bool FetchSend(int32_t stmtid, SqlFetchReply* out);
  bool FetchRead(SqlFetchReply* out);
  // Connects to the fetch reply's port and reads the rows.
  bool ReadRows(const SqlFetchReply& f, SqlRows* rows, const SqlDataOptions& opt = {}, Socket* keep = nullptr);
  // Fetch, then ReadRows when the status is 0.
  bool FetchAll(int32_t stmtid, SqlFetchReply* f, SqlRows* rows, const SqlDataOptions& opt = {});
  bool Destroy(int32_t stmtid, SqlReply* out);

  // The next reply that is not a keep-alive.
  bool Next(Reply* r, std::string* why);
  Socket& socket() { return s_; }

 private:
  bool Send(const std::string& bytes, SqlReply* out);
  // Sends a request and reads the next reply.
  bool Call(const std::string& request, Reply* r, SqlReply* out);
  // A request whose body is one id.
  static std::string IdRequest(int32_t reqid, int32_t id);
  Socket& s_;
  int timeout_ms_;
};

// The dotted local IPv4 address of a connected socket ("" when it has none).
std::string LocalAddress(const Socket& s);

}  // namespace testkit
