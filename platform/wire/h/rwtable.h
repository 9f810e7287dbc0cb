// The library, member and table requests of the wire protocol as a client
// speaks them (rwire.h has the framing): their bodies, the readers of
// their replies, the conversation of a table open (the table reply, the
// go-ahead byte, then one reply per column, index and generation slot),
// and one request with its reply on a connection.  The command-line
// client and the server's own table engine (its libraries on another
// server) speak through these.
//
// Every reader checks each length and count against the bytes received:
// a reply that does not hold what its fields say is refused, never read
// past.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rwire.h"

namespace ryxowire {

// Request identifiers.
constexpr int32_t kReqAssign = 0;
constexpr int32_t kReqRelease = 1;
constexpr int32_t kReqExists = 2;
constexpr int32_t kReqListOpen = 3;
constexpr int32_t kReqListRead = 4;
constexpr int32_t kReqListClose = 5;
constexpr int32_t kReqDelete = 6;
constexpr int32_t kReqRename = 7;
constexpr int32_t kReqOpen = 8;
constexpr int32_t kReqClose = 12;
constexpr int32_t kReqDataStatus = 14;
constexpr int32_t kReqGetStart = 17;
constexpr int32_t kReqOrder = 22;
constexpr int32_t kReqWhereSet = 23;
constexpr int32_t kReqUpdate = 33;
constexpr int32_t kReqDeleteRow = 34;
constexpr int32_t kReqGetRow = 37;

// Reply identifiers.
constexpr int32_t kErrorReplyId = 16;
constexpr int32_t kTableReplyId = 6;
constexpr int32_t kColumnReplyId = 7;
constexpr int32_t kIndexReplyId = 37;
constexpr int32_t kGenReplyId = 103;
constexpr int32_t kGetRowReplyId = 36;

// The status of a listing read that reached its end, the warning of a
// member request on a member that does not exist.
constexpr int32_t kListEnd = 0x206;
constexpr int32_t kNoMember = 0x310;
// Answers of get-by-number that mean "no such row": before the first,
// beyond the last, deleted.
constexpr int32_t kRowBeforeFirst = 1510;
constexpr int32_t kRowBeyondLast = 1502;
constexpr int32_t kRowDeleted = 1511;
// Its answer in record-level mode when another user holds the row.
constexpr int32_t kRowHeld = 1000;

// The status the server logs for one it tells a client by another number
// (the client numbers of its member lookups and locks); any other code is
// itself.
int32_t ServerStatus(int32_t rcode);

// A counted field of a reply body at *off (its big-endian length, then its
// bytes): false when it does not lie within the body.
bool ReadCounted(const std::string& body, size_t* off, std::string* out);

// How one request went.
enum class CallOutcome {
  kReply,   // a reply of the request (its code may be a warning or a failure)
  kError,   // the error reply: its status in the header, its text parsed
  kBroken,  // no whole reply: the connection broke, timed out or sent garbage
};
// Sends request `id` with `body` (and `after`, frames that follow it before
// its reply) and reads its reply, keep-alives skipped.
CallOutcome Call(Socket& s, int32_t id, const std::string& body, Reply* r, ErrorReply* err,
                 int timeout_ms = kWireTimeoutMs, const std::string& after = "");
// The next reply on the connection (keep-alives skipped): false when none
// came whole.
bool NextReply(Socket& s, Reply* r, int timeout_ms = kWireTimeoutMs);

// ------------------------------------------------------------ libraries
// The body of a request that names only a handle (release, listing open,
// the table requests of an open table that take nothing else).
std::string HandleBody(int32_t handle);
// The assign reply: the server's message and the library's handle.
bool ParseAssignReply(const std::string& body, std::string* msg, int32_t* libid);
// ... and the library's directory as the server took it (a temporary
// library's own directory).
bool ParseAssignPath(const std::string& body, std::string* path);
// The member requests: exists (2) and delete (6) name a member and its
// type; rename (7) adds the new name and type.  Names blank-padded to 32,
// types to 8.
std::string MemberBody(int32_t libid, const std::string& name, const std::string& type);
std::string RenameBody(int32_t libid, const std::string& name, const std::string& type, const std::string& newname,
                       const std::string& newtype);
// A listing read: at most `batch` entries.  Its reply: the entries, each a
// name blank-padded to 32 and a type to 8 (trailing blanks kept).
constexpr int32_t kListEntryLen = 40;
std::string ListReadBody(int32_t listid, int32_t batch);
bool ParseListRead(const std::string& body, std::vector<std::pair<std::string, std::string>>* out);
// The listing open reply: the listing's handle.
bool ParseListOpen(const std::string& body, int32_t* listid);

// ------------------------------------------------------------ tables
// What the table reply (6) tells of an open table.
struct TableInfo {
  int32_t id = -1;
  int64_t rows = 0;      // rows stored, deleted ones among them
  int32_t obslen = 0;    // bytes of a row as the reads deliver it
  int32_t wirblk = 0;    // bytes of rows in one frame of the data connection
  int32_t dport = 0;     // the data connection's port
  int32_t nvar = 0, nindexes = 0;
  std::string type;      // 8 characters
  std::string label;
  double credate = 0, moddate = 0;
  int64_t deleted = 0;   // rows marked deleted
  std::vector<int32_t> sortcols;  // the stored sort order: column numbers, negative descending
  int64_t partsize = 0;  // bytes of a partition of the data, 0: one file
  int32_t gens = 0;      // generation replies that follow the indexes (a cluster)
};
bool ParseTableReply(const std::string& body, TableInfo* t);

// What a column reply (7) tells of a column.
struct ColumnInfo {
  int32_t number = 0;
  std::string name;   // trailing blanks dropped
  int32_t type = 1;   // 1 numeric, 2 character
  int32_t sort = 0, justify = 0;
  std::string label;
  int32_t flags = 0;
  int32_t npos = 0;
  int32_t length = 8;
  int32_t nvar0 = 0;
  std::string format, informat;  // trailing blanks dropped
  int32_t fl = 0, fd = 0, ifl = 0, ifd = 0;
};
bool ParseColumnReply(const std::string& body, ColumnInfo* c);

// What an index reply (37) of the open sequence tells: its name, kind
// flags, distinct values and columns (numbers from 1); its key's length
// and the least and greatest key stored (keylen bytes each, in the
// index's stored form; zeros when the index holds none).
struct IndexInfo {
  std::string name;
  int32_t flags = 0;
  int64_t values = 0;
  std::vector<int32_t> cols;
  int32_t keylen = 0;
  std::string minval, maxval;
};
// Its kind flags: unique, keyed reads served (a B-tree or a hybrid index
// with its global part), numeric key.
constexpr int32_t kIndexUnique = 0x1;
constexpr int32_t kIndexKeyed = 0x4 | 0x10;
constexpr int32_t kIndexNumeric = 0x40;
bool ParseIndexReply(const std::string& body, IndexInfo* ix);

// A table opened: its reply, its columns and indexes.
struct OpenedTable {
  TableInfo info;
  std::vector<ColumnInfo> cols;
  std::vector<IndexInfo> indexes;
  std::string warning;  // the server's message of an open that succeeded with a warning
};
// The whole open: the request, the table reply, the go-ahead byte, then
// every column, index and generation reply.  kReply with *t filled; kError
// with the refusal in *err (its status in r.hdr.rcode through *rcode);
// kBroken when the conversation broke or a reply did not hold together.
CallOutcome OpenTable(Socket& s, const OpenReq& o, OpenedTable* t, ErrorReply* err, int32_t* rcode,
                      int timeout_ms = kWireTimeoutMs);

// The sort order a close stores for the table: its collation (8
// characters), flags and columns (numbers from 1, negative descending).
struct CloseSort {
  std::string collate;
  int32_t flags = 0;
  std::vector<int32_t> cols;
};
// The body of the close (12) of an open table: kept (disposition 0; 1
// discards a table being made), no sort information unless `sort` is
// given, type and label unchanged.
std::string CloseBody(int32_t openid, int32_t disposition = 0, const CloseSort* sort = nullptr);
// The WHERE set (23): the clause in its transport form (empty clears it),
// no index names.
std::string WhereBody(int32_t openid, const std::string& clause);
// The BY order (22): column numbers from 1, negative descending (none
// clears it).
std::string OrderBody(int32_t openid, const std::vector<int32_t>& cols);
// The get start (17) of a read of every row over the data connection
// (whole rows unless a keep list is in force).  Its reply: whether each
// row comes behind its 8-byte row number.  `flags` kGetAcked: the client
// answers every frame with one byte, 0 to go on and any other to stop the
// read there (nothing follows it then, and the data connection stays), and
// the end-of-data mark with a byte other than 0; without it the server
// closes the data connection after the read, once the client has.
// `first` and `last` (0: the open's) bound the rows read; the server
// keeps them for the open's later reads (a first row only ever grows).
constexpr int32_t kGetAcked = 0x1;
std::string GetStartBody(int32_t openid, int32_t flags = 0, int64_t first = 0, int64_t last = 0);
bool ParseGetStart(const std::string& body, bool* numbered);
// The keep list (87) of the following reads: each entry the place of a
// kept column in the delivered record and its number (from 1), in the
// server's own byte order; none delivers whole rows.  Its reply (98): the
// delivered record's length, -1 when the server takes no keep lists.
constexpr int32_t kReqKeep = 87;
constexpr int32_t kKeepReplyId = 98;
struct KeepEntry {
  int32_t npos = 0;
  int32_t column = 0;
};
std::string KeepBody(int32_t openid, const std::vector<KeepEntry>& kept);
bool ParseKeepReply(const std::string& body, int32_t* reclen);

// The key range (29) of an open table: index `index` positioned on the
// keys from `low` to `high` (bytes of the index's key in its stored form;
// empty: that end open), the low key included unless `loc` is 'G', the
// high one unless `hic` is 'L'.  It replaces the table's WHERE clause and
// BY order; the following get start (17) reads the range on the data
// connection without acknowledgements: the first frame comes with the
// start, each further one when the client asks for it there (kReqKeyNext,
// a bare request header), the end-of-data mark after the last; the same
// request on the data connection positions the read again (its reply
// there, then the first frame unless the range holds no row).  The read
// lasts until the next request on the table.  Its reply (29): the
// positioning's status in the header, then the mode and whether the
// range holds no row (1).
constexpr int32_t kReqKeyRange = 29;
constexpr int32_t kReqKeyNext = 30;
constexpr int32_t kKeyRangeReplyId = 29;
std::string KeyRangeBody(int32_t openid, const std::string& index, int32_t loc, const std::string& low, int32_t hic,
                         const std::string& high);
bool ParseKeyRangeReply(const std::string& body, bool* norows);

// The grouped selection (79) of an open table: the following reads
// deliver one record of `projlen` bytes a group (the first `nproj` of the
// select columns), computed by the server's grouped aggregation; no
// columns end it.  Each select column follows the request as a frame of
// its own (a request header of identifier 80 and a 72-byte body).  The
// GROUP BY and ORDER BY lists travel in the server's own byte order; the
// HAVING clause in its transport form (empty: none).  Its reply (91): the
// grouped records in a frame of the data connection.
constexpr int32_t kReqGroup = 79;
constexpr int32_t kGroupColumnId = 80;
constexpr int32_t kGroupReplyId = 91;
struct GroupColumn {
  std::string func;     // the aggregate's name (blank: a plain column), up to 8 characters
  int32_t nvar0 = 0;    // the analysis column (from 1; 0: none)
  int32_t weight = 0;   // the weight column (0: none)
  int32_t off = 0, len = 0;  // place and length in the select-list record
  int32_t ntype = 1;    // 1 numeric, 2 character
  std::string format;   // the format of a formatted GROUP BY column, up to 32 characters
  int32_t wid = 0, ndec = 0;
};
struct GroupReq {
  int32_t openid = 0;
  int32_t reclen = 0, nproj = 0, projlen = 0, flags = 0;
  std::vector<GroupColumn> cols;
  std::vector<int32_t> groupby, orderby;  // column numbers of the select list
  std::string having;
};
std::string GroupBody(const GroupReq& g);
std::string GroupFrames(const GroupReq& g);
bool ParseGroupReply(const std::string& body, int32_t* blkfac);

// ------------------------------------------------------------ tables made
// A table opened for output (mode 2) is made as a client makes it: one
// column definition (9) per column, the load (10) that settles its rows'
// buffers, then the append (35) of rows on the data connection, and the
// close that puts it in place.
constexpr int32_t kOpenOutput = 0x2;
constexpr int32_t kReqColumnDefine = 9;
constexpr int32_t kReqLoad = 10;
constexpr int32_t kReqAppendStart = 35;
// One column of a table being made, as the column definition carries it.
struct ColumnDef {
  std::string name;   // at most 32 characters
  int32_t type = 1;   // 1 numeric, 2 character
  int32_t justify = 0;
  std::string label;
  int32_t flags = 0;  // storage's column flags
  int32_t npos = 0, length = 8;
  std::string format, informat;  // at most 32 characters each
  int32_t fl = 0, fd = 0, ifl = 0, ifd = 0;
};
// The column definition (9) of column `number` (from 1) of `nvar`, in rows
// of `obslen` bytes.
std::string ColumnDefineBody(int32_t openid, int32_t obslen, int32_t nvar, int32_t number, const ColumnDef& c);
// The load reply (10): rows a frame of the data connection holds, and the
// row length.
bool ParseLoadReply(const std::string& body, int32_t* perframe, int32_t* obslen);
// The index requests of an open table: define (18) index `name` over
// columns `cols` (numbers from 1) of kind `flags` (0x1 unique, 0x2
// missing values left out, 0x4 hybrid, 0x8 segmented B-tree, 0x10 with a
// global part, 0x100 built by a scan of the rows), and drop (21) it; the
// drop's warning when the table has no such index.
constexpr int32_t kReqIndexDefine = 18;
constexpr int32_t kReqIndexDrop = 21;
constexpr int32_t kNoIndex = 0x311;
constexpr int32_t kOpenUtility = 0x8;
std::string IndexDefineBody(int32_t openid, const std::string& name, int32_t flags, const std::vector<int32_t>& cols);
std::string IndexDropBody(int32_t openid, const std::string& name);
// A frame of rows for an append on the data connection: its length word
// (negative: the rows are not compressed) and a zero word, in host order,
// then the rows; `rows` empty: the end of the data.
std::string AppendFrame(const std::string& rows);
// The data status reply (12 to request 14): the table's row count (the
// status itself is the reply's code).
bool ParseDataStatus(const std::string& body, int64_t* rows);

}  // namespace ryxowire
