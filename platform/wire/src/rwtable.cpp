// The library, member and table requests of a client; see rwtable.h.
#include "rwtable.h"

#include <cstring>

namespace ryxowire {

namespace {

// Undoes the padding of a fixed-width field. Leading blanks stay, and a field of nothing but
// padding becomes "".
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

// Translates a few reply codes to the values given here and passes any other through, so 0 stays
// 0. The constants with the high bit set do not fit a positive int32_t, hence the casts: they come
// out negative, while 1502 gives the positive 773 (0x305).
int32_t ServerStatus(int32_t rcode) {
  switch (rcode) {
    case 2104: return (int32_t)0x80000225u;
    case 2153: return (int32_t)0x80000240u;
    case 2549: return (int32_t)0x80000355u;
    case 2550: return (int32_t)0x8000033Fu;
    case 2548: return (int32_t)0x80000340u;
    case 1502: return (int32_t)0x00000305u;
    case 2551: return (int32_t)0x8000037Eu;
    case 1513: return (int32_t)0x80000523u;
    default: return rcode;
  }
}

// Reads what PutCounted writes and moves *off behind it: a 3-byte string at offset 0 leaves *off
// at 7. On failure *off and *out are unchanged.
bool ReadCounted(const std::string& body, size_t* off, std::string* out) {
  // The first test must come first, since the subtraction would wrap round for an offset past the
  // end.
  if (*off > body.size() || body.size() - *off < 4) return false;
  int32_t n = GetBE32(body, *off);
  if (n < 0 || (size_t)n > body.size() - *off - 4) return false;
  *out = body.substr(*off + 4, (size_t)n);
  *off += 4 + (size_t)n;
  return true;
}

// Each packet gets a fresh timeout, so keep-alives can stretch the whole wait beyond timeout_ms.
bool NextReply(Socket& s, Reply* r, int timeout_ms) {
  do {
    if (!ReadReply(s, r, timeout_ms)) return false;
  } while (IsKeepAlive(r->hdr));
  return r->hdr.type == "RPLY";
}

CallOutcome Call(Socket& s, int32_t id, const std::string& body, Reply* r, ErrorReply* err, int timeout_ms,
                 const std::string& after) {
  // `after` holds complete packets that belong to the request; they go out in the same write,
  // before the reply is awaited.
  if (!s.Write(Request(id, body) + after, timeout_ms)) return CallOutcome::kBroken;
  if (!NextReply(s, r, timeout_ms)) return CallOutcome::kBroken;
  if (r->hdr.id != kErrorReplyId) return CallOutcome::kReply;
  // An error reply whose text cannot be read still carries its status.
  if (!ParseErrorReply(*r, err)) *err = ErrorReply();
  // r stays filled as well, so the caller can still read the return code from its header.
  return CallOutcome::kError;
}

std::string HandleBody(int32_t handle) {
  std::string b;
  PutBE32(&b, handle);
  return b;
}

bool ParseAssignReply(const std::string& body, std::string* msg, int32_t* libid) {
  size_t off = 0;
  // Bytes behind the library id are allowed, because the same reply may go on with the path that
  // ParseAssignPath reads.
  if (!ReadCounted(body, &off, msg) || body.size() - off < 4) return false;
  *libid = GetBE32(body, off);
  return true;
}

bool ParseAssignPath(const std::string& body, std::string* path) {
  size_t off = 0;
  std::string msg;
  if (!ReadCounted(body, &off, &msg) || body.size() - off < 4) return false;
  // Steps over the library id; the test above has made sure that its 4 bytes exist.
  off += 4;
  return ReadCounted(body, &off, path);
}

// A handle, a 32-byte name and an 8-byte type, 44 bytes in all. RenameBody puts the new name and
// type behind it, which makes 84.
std::string MemberBody(int32_t libid, const std::string& name, const std::string& type) {
  std::string b = HandleBody(libid);
  return b + PadText(name, 32) + PadText(type, 8);
}

std::string RenameBody(int32_t libid, const std::string& name, const std::string& type, const std::string& newname,
                       const std::string& newtype) {
  return MemberBody(libid, name, type) + PadText(newname, 32) + PadText(newtype, 8);
}

std::string ListReadBody(int32_t listid, int32_t batch) {
  std::string b = HandleBody(listid);
  PutBE32(&b, batch);
  return b;
}

// The reply has the shape of an assign reply, with the list's handle in place of the library id.
// Its message is dropped.
bool ParseListOpen(const std::string& body, int32_t* listid) {
  std::string msg;
  return ParseAssignReply(body, &msg, listid);
}

// Adds to *out without clearing it, so successive batches gather in one list. Names and types keep
// their padding.
bool ParseListRead(const std::string& body, std::vector<std::pair<std::string, std::string>>* out) {
  if (body.size() < 8) return false;
  int32_t bytes = GetBE32(body, 4);
  // The byte count must fill the body behind the first two words and hold whole entries of 32 + 8
  // bytes. A count of 80 gives two entries, at offsets 8 and 48.
  if (bytes < 0 || bytes % kListEntryLen != 0 || (size_t)bytes != body.size() - 8) return false;
  for (size_t at = 8; at < 8 + (size_t)bytes; at += kListEntryLen)
    out->emplace_back(body.substr(at, 32), body.substr(at + 32, 8));
  return true;
}

// Walks the body front to back, so each Skip must match the width of what it passes over or the
// later fields are read from the wrong place. When false is returned *t may be partly filled.
bool ParseTableReply(const std::string& body, TableInfo* t) {
  size_t off = 0;
  std::string msg;
  if (!ReadCounted(body, &off, &msg)) return false;
  Fields f{body, off};
  t->id = f.I32();
  t->rows = f.I64();
  t->obslen = f.I32();
  t->wirblk = f.I32();
  f.Skip(4);  // rows a frame
  t->dport = f.I32();
  t->nvar = f.I32();
  t->nindexes = f.I32();
  f.Skip(20);  // row id size, index segment size, organization, two spares
  t->type = f.Text(8);
  f.Skip(16);  // the names of the creator and the changer
  t->label = f.Counted();
  t->credate = f.Dbl();
  t->moddate = f.Dbl();
  f.Skip(4);
  f.Counted();  // data path
  t->deleted = f.I64();
  f.Skip(10);  // collation, sort flags
  int32_t nsort = f.I32();
  int32_t sortbytes = f.I32();
  // Stops here before nsort drives the loop below. The count is sent twice, as a number and in
  // bytes, and both must agree: 3 sort columns go with 12 bytes.
  if (!f.ok || nsort < 0 || nsort > 128 || sortbytes != nsort * 4) return false;
  t->sortcols.clear();
  for (int32_t i = 0; i < nsort; ++i) t->sortcols.push_back(f.I32());
  f.Skip(12 + 16 + 4 + 4 + 12 + 8 + 4 + 20 + 4 + 8 + 8 + 8 + 4);  // rights .. group rights
  t->partsize = f.I64();
  f.Skip(4 + 8 + 4 + 40 + 4 + 4);  // spare, version, key length and key, compression, column rights
  int32_t genmax = f.I32();
  int32_t genhigh = f.I32();
  // genhigh is tested only if generations are kept at all; otherwise gens is 0. OpenTable waits
  // for that many extra replies, so the value has to be bounded.
  if (genmax > 0 && (genhigh < 0 || genhigh > 32767)) return false;
  t->gens = genmax > 0 ? genhigh : 0;
  // With columns, indexes and generations each at most 32767, the sum OpenTable forms of them fits
  // easily in 32 bits.
  return f.ok && t->obslen >= 0 && t->nvar >= 0 && t->nvar <= 32767 && t->nindexes >= 0 && t->nindexes <= 32767 &&
         t->rows >= 0 && t->deleted >= 0;
}

bool ParseColumnReply(const std::string& body, ColumnInfo* c) {
  Fields f{body, 0};
  c->number = f.I32();
  // The fixed word in front of the name shows that the body really has the layout of a column.
  if (f.Text(4) != "NAME") return false;
  c->name = Trimmed(f.Text(32));
  std::string kind = f.Text(8);  // type, subtype, index use, two spares, sort, justification, spare
  // kind is indexed just below, so a body that ended too early must be turned away first.
  if (!f.ok) return false;
  c->type = (unsigned char)kind[0];
  c->sort = (unsigned char)kind[5];
  c->justify = (unsigned char)kind[6];
  c->label = f.Counted();
  c->flags = f.I32();
  c->npos = f.I32();
  c->length = f.I16();
  c->nvar0 = f.I32();
  c->format = Trimmed(f.Text(32));
  c->fl = f.I16();
  c->fd = f.I16();
  c->informat = Trimmed(f.Text(32));
  c->ifl = f.I16();
  c->ifd = f.I16();
  // Checks the column by itself; whether it lies inside the record is tested in OpenTable, which
  // knows the record length.
  return f.ok && (c->type == 1 || c->type == 2) && c->npos >= 0 && c->length >= 1;
}

bool ParseIndexReply(const std::string& body, IndexInfo* ix) {
  Fields f{body, 0};
  ix->name = Trimmed(f.Text(32));
  ix->values = f.I64();
  ix->flags = f.I32();
  int32_t parts = f.I32();
  ix->minval = f.Counted();  // smallest key
  ix->maxval = f.Counted();  // largest key
  int32_t bytes = f.I32();
  // The count and the byte length must agree and the bytes must be there, because the loop below
  // reads the body through a bare pointer.
  if (!f.ok || parts < 0 || parts > 32767 || bytes != parts * 4 || !f.Has((size_t)bytes)) return false;
  // Both keys are the key's length.
  if (ix->minval.size() != ix->maxval.size() || ix->minval.size() > 65536) return false;
  ix->keylen = (int32_t)ix->minval.size();
  ix->cols.clear();
  for (int32_t k = 0; k < parts; ++k) {
    // The column numbers are little-endian, unlike the other integers of the body, so they are put
    // together by hand: 03 00 00 00 is 3.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(body.data()) + f.at + 4 * (size_t)k;
    ix->cols.push_back((int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24));
  }
  return true;
}

CallOutcome OpenTable(Socket& s, const OpenReq& o, OpenedTable* t, ErrorReply* err, int32_t* rcode,
                      int timeout_ms) {
  *t = OpenedTable();
  Reply r;
  // The open takes several steps: request, table reply, one go-ahead byte, then one reply for each
  // column, index and generation. A caller must not use the socket for anything else before all of
  // them are read.
  CallOutcome out = Call(s, kReqOpen, OpenBody(o), &r, err, timeout_ms);
  *rcode = r.hdr.rcode;
  // *rcode is set before this return, so it is there for an error reply too.
  if (out != CallOutcome::kReply) return out;
  size_t off = 0;
  // ParseTableReply drops the message at the start of the body; it is read a second time from
  // offset 0 to keep it as the warning.
  if (r.hdr.id != kTableReplyId || !ParseTableReply(r.body, &t->info) || !ReadCounted(r.body, &off, &t->warning))
    return CallOutcome::kBroken;
  // The go-ahead: the server sends the columns, indexes and generations.
  if (!s.Write(std::string(1, '\0'), timeout_ms)) return CallOutcome::kBroken;
  // The table reply fixes how many packets follow: 5 columns, 2 indexes and 1 generation make 8.
  // They are told apart by id and not by position, and those for generations are counted but not
  // kept.
  for (int32_t k = 0; k < t->info.nvar + t->info.nindexes + t->info.gens; ++k) {
    if (!NextReply(s, &r, timeout_ms)) return CallOutcome::kBroken;
    if (r.hdr.id == kColumnReplyId) {
      ColumnInfo c;
      // Added in 64 bits, since two large 32-bit values could overflow. In a record of 100 bytes a
      // column at 96 with length 8 ends at 104 and is rejected.
      if (!ParseColumnReply(r.body, &c) || (int64_t)c.npos + c.length > t->info.obslen) return CallOutcome::kBroken;
      t->cols.push_back(c);
    } else if (r.hdr.id == kIndexReplyId) {
      IndexInfo ix;
      if (!ParseIndexReply(r.body, &ix)) return CallOutcome::kBroken;
      t->indexes.push_back(ix);
    } else if (r.hdr.id != kGenReplyId) {
      return CallOutcome::kBroken;
    }
  }
  // The loop counts packets of all kinds together, so an index sent in place of a column shows up
  // only here.
  if ((int32_t)t->cols.size() != t->info.nvar) return CallOutcome::kBroken;
  return CallOutcome::kReply;
}

// sort may be null; the body then says that there is no sort information.
std::string CloseBody(int32_t openid, int32_t disposition, const CloseSort* sort) {
  std::string b = HandleBody(openid);
  PutBE32(&b, disposition);
  b += PadText(sort ? sort->collate : "ASCII", 8);  // collation
  const int32_t flags = sort ? sort->flags : 0;
  // The flags take 2 bytes, high one first: 0x0102 goes out as 01 02. Bits above the lower 16 are
  // not sent.
  b.push_back((char)(flags >> 8));
  b.push_back((char)flags);
  if (sort) {
    PutBE32(&b, (int32_t)sort->cols.size());
    PutBE32(&b, (int32_t)sort->cols.size() * 4);
    for (int32_t c : sort->cols) PutBE32(&b, c);
  } else {
    // Differs from a sort with an empty column list, which would send 0 here.
    PutBE32(&b, -1);  // no sort information
    PutBE32(&b, 0);
  }
  b += std::string(8, '\0');  // type: unchanged
  PutBE32(&b, 0);             // label: unchanged
  return b;
}

std::string WhereBody(int32_t openid, const std::string& clause) {
  std::string b = HandleBody(openid);
  PutCounted(&b, clause);
  PutBE32(&b, 0);  // no index names
  return b;
}

std::string OrderBody(int32_t openid, const std::vector<int32_t>& cols) {
  std::string b = HandleBody(openid);
  PutBE32(&b, (int32_t)cols.size());
  PutBE32(&b, (int32_t)cols.size() * 4);
  // Copies the integer as it lies in memory, while the two counts above are big-endian. On a
  // little-endian machine column 3 is 03 00 00 00 but a count of 3 is 00 00 00 03.
  for (int32_t c : cols) b.append(reinterpret_cast<const char*>(&c), 4);  // host order
  return b;
}

// The flags lie between the two row numbers, not behind them.
std::string GetStartBody(int32_t openid, int32_t flags, int64_t first, int64_t last) {
  std::string b = HandleBody(openid);
  PutBE32(&b, 0);  // no keep list: the open's
  PutBE64(&b, first);
  PutBE32(&b, flags);
  PutBE64(&b, last);
  return b;
}

bool ParseGetStart(const std::string& body, bool* numbered) {
  if (body.size() < 8) return false;
  *numbered = GetBE32(body, 4) != 1;
  return true;
}

std::string KeepBody(int32_t openid, const std::vector<KeepEntry>& kept) {
  std::string b = HandleBody(openid);
  PutBE32(&b, (int32_t)kept.size());
  // Each entry is a pair of 4-byte integers in host order, so 3 entries are announced as 24 bytes.
  PutBE32(&b, (int32_t)kept.size() * 8);
  for (const KeepEntry& k : kept) {
    b.append(reinterpret_cast<const char*>(&k.npos), 4);
    b.append(reinterpret_cast<const char*>(&k.column), 4);
  }
  return b;
}

bool ParseKeepReply(const std::string& body, int32_t* reclen) {
  if (body.size() < 8) return false;
  *reclen = GetBE32(body, 0);
  return true;
}

// Each key is sent as its length, its raw bytes and then its own condition word. An empty key is
// just length 0 followed by the condition.
std::string KeyRangeBody(int32_t openid, const std::string& index, int32_t loc, const std::string& low, int32_t hic,
                         const std::string& high) {
  std::string b = HandleBody(openid);
  b += PadText(index, 32);
  PutBE32(&b, (int32_t)low.size());
  b += low;
  PutBE32(&b, loc);
  PutBE32(&b, (int32_t)high.size());
  b += high;
  PutBE32(&b, hic);
  PutBE32(&b, 0);  // type
  return b;
}

bool ParseKeyRangeReply(const std::string& body, bool* norows) {
  if (body.size() < 8) return false;
  const int32_t n = GetBE32(body, 4);
  // A value other than 0 or 1 counts as a malformed reply, not as "rows exist".
  if (n != 0 && n != 1) return false;
  *norows = n == 1;
  return true;
}

// Announces how many result columns there are but does not hold them. GroupFrames builds those as
// packets of their own, and must be given the same request so that the number agrees.
std::string GroupBody(const GroupReq& g) {
  std::string b = HandleBody(g.openid);
  PutBE32(&b, (int32_t)g.cols.size());
  PutBE32(&b, g.reclen);
  PutBE32(&b, g.nproj);
  PutBE32(&b, g.projlen);
  PutBE32(&b, (int32_t)g.groupby.size());
  PutBE32(&b, (int32_t)g.orderby.size());
  PutBE32(&b, g.flags);
  // Both lists have the same form, and group-by must come first as its count does above.
  for (const std::vector<int32_t>* list : {&g.groupby, &g.orderby}) {
    PutBE32(&b, (int32_t)list->size() * 4);
    for (int32_t c : *list) b.append(reinterpret_cast<const char*>(&c), 4);
  }
  PutCounted(&b, g.having);
  return b;
}

std::string GroupFrames(const GroupReq& g) {
  std::string out;
  for (const GroupColumn& c : g.cols) {
    std::string b = PadText(c.func, 8);
    PutBE32(&b, c.nvar0);
    PutBE32(&b, c.weight);
    PutBE32(&b, c.off);
    PutBE32(&b, c.len);
    PutBE32(&b, c.ntype);
    // Cut before its length is taken, so that the length sent below does not exceed the field: a
    // format of 40 characters is sent as 32 with length 32.
    const std::string fmt = c.format.substr(0, 32);
    b += PadText(fmt, 32);
    PutBE32(&b, (int32_t)fmt.size());
    PutBE32(&b, c.wid);
    PutBE32(&b, c.ndec);
    out += Request(kGroupColumnId, b);
  }
  return out;
}

bool ParseGroupReply(const std::string& body, int32_t* blkfac) {
  if (body.size() < 4) return false;
  *blkfac = GetBE32(body, 0);
  // *blkfac is written even when a negative value makes the result false.
  return *blkfac >= 0;
}

// The bytes from the "NAME" marker to the informat's two numbers lie in the order ParseColumnReply
// reads, so the two must be changed together.
std::string ColumnDefineBody(int32_t openid, int32_t obslen, int32_t nvar, int32_t number, const ColumnDef& c) {
  std::string b;
  auto i32 = [&b](int32_t v) { PutBE32(&b, v); };
  auto i16 = [&b](int32_t v) {
    // High byte first: a length of 8 goes out as 00 08. What lies above 16 bits is lost.
    b.push_back((char)((uint32_t)v >> 8));
    b.push_back((char)v);
  };
  i32(openid);
  i32(obslen);
  i32(nvar);
  i32(number);
  b += "NAME";
  b += PadText(c.name, 32);
  // Starts a group of 8 single bytes; type is byte 0, sort byte 5 and justification byte 6, the
  // places ParseColumnReply picks from.
  b.push_back((char)c.type);
  b.push_back(0);  // subtype
  b += std::string(3, '\0');
  b.push_back(0);  // sort
  b.push_back((char)c.justify);
  b.push_back(0);
  PutCounted(&b, c.label);
  i32(c.flags);
  i32(c.npos);
  i16(c.length);
  i32(number);  // its number among the columns
  b += PadText(c.format, 32);
  i16(c.fl);
  i16(c.fd);
  b += PadText(c.informat, 32);
  i16(c.ifl);
  i16(c.ifd);
  i32(0);  // flags of this server
  b += std::string(12, '\0');
  for (int k = 0; k < 4; ++k) i32(0);  // second place, index place, second length, precision
  i16(0);  // scale
  i16(0);  // attributes
  b.push_back(0);  // second type
  return b;
}

bool ParseLoadReply(const std::string& body, int32_t* perframe, int32_t* obslen) {
  if (body.size() < 8) return false;
  *perframe = GetBE32(body, 0);
  *obslen = GetBE32(body, 4);
  // Both results are written before this test, so they are usable only when true is returned.
  return *obslen > 0;
}

std::string IndexDefineBody(int32_t openid, const std::string& name, int32_t flags, const std::vector<int32_t>& cols) {
  std::string b = HandleBody(openid) + PadText(name, 32);
  PutBE32(&b, flags);
  PutBE32(&b, (int32_t)cols.size());
  PutBE32(&b, (int32_t)cols.size() * 4);
  // Sent low byte first whatever the machine, which matches how ParseIndexReply puts the column
  // numbers together.
  for (int32_t c : cols) PutLE32(&b, c);  // host order
  return b;
}

std::string IndexDropBody(int32_t openid, const std::string& name) { return HandleBody(openid) + PadText(name, 32); }

std::string AppendFrame(const std::string& rows) {
  std::string b;
  // The length is sent negated and counts only the rows, not these 8 leading bytes: 800 bytes of
  // rows give the words -800 and 0. The size must fit in 32 signed bits.
  PutLE32(&b, -(int32_t)rows.size());
  PutLE32(&b, 0);
  return b + rows;
}

bool ParseDataStatus(const std::string& body, int64_t* rows) {
  size_t off = 0;
  std::string msg;
  // The row count has no fixed offset, since it follows a message of varying length.
  if (!ReadCounted(body, &off, &msg) || body.size() - off < 8) return false;
  *rows = GetBE64(body, off);
  return *rows >= 0;
}

}  // namespace ryxowire
