// Seeds of the file, wire and text readers, each made by the program's own
// writers: a string pool and a FIB written by table storage, a path record
// written by StorePath, catalog groups and case and sort tables, WHERE
// clauses from the test encoder, ACL lists, an init packet with a token of
// the parent, operator and request frames, and informat fields.
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dacol.h"
#include "dagcb.h"
#include "dapath.h"
#include "dastrp.h"
#include "hs.h"
#include "memfd.h"
#include "qvproto.h"
#include "seeds.h"
#include "tkdirs.h"
#include "tkwhere.h"
#include "tkwire.h"
#include "wh.h"
#include "zvparent.h"

namespace fuzzseeds {

namespace {

// A file that cannot be opened gives the same empty result as an empty one, which SeedsMsgcat
// relies on to skip it.
Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return FromText(s.str());
}

// The bytes a MemFd holds, read back through its read slot.
Bytes Contents(fuzzutil::MemFd& m) {
  Bytes b(m.size());
  int32_t got = 0;
  // An empty file is not read at all. The buffer starts as zeros, and its size comes from the
  // MemFd, not from the count read.
  if (!b.empty()) m.fd()->mt.fdread(m.fd(), b.data(), (int32_t)b.size(), 0, &got);
  return b;
}

// Low byte first: 0x4010 goes out as 10 40. Values above 65535 lose their upper bits, so callers
// check the range before.
void PutU16(Bytes* b, unsigned v) {
  b->push_back((uint8_t)(v & 0xff));
  b->push_back((uint8_t)(v >> 8));
}

// Grows one pool through three rounds and takes a picture of the whole file after each, so a later
// seed holds the strings of the earlier rounds too. A seed is the pool header's place in one byte,
// eight 16-bit operations, then the file from byte 17 on.
void SeedsStrpool() {
  fuzzutil::MemFd file(nullptr, 0);
  DA_STRPHDL* h = nullptr;
  if (dastrpini(file.fd(), nullptr, nullptr, &h) != 0) return;
  int64_t head = h->offset;
  const char* texts[] = {"NAME", "A label of the column", "DOLLAR12.2", "$CHAR200."};
  for (int round = 0; round < 3; round++) {
    for (const char* t : texts) {
      da_strpid_t id;
      void* at;
      // "NAME" asks for 4 * 40 = 160 bytes in the first round, 320 in the second and 480 in the
      // third; longer texts are cut to DA_STRP_SECTSIZE.
      int32_t n = (int32_t)strlen(t) * (round + 1) * 40;
      if (n > DA_STRP_SECTSIZE) n = DA_STRP_SECTSIZE;
      if (dastrpalloc(h, n, &id, &at) != 0) continue;
      memset(at, t[0], (size_t)n);
      h->flags |= DA_STRPH_CHANGED;
    }
    // The flush has to come before Contents, which reads the file and not the handle's memory.
    if (daflstrp(h) != 0) break;
    // A header that moved (grown) is found through the handle.
    head = h->offset;
    // The place is stored divided by 8 in a single byte, so only multiples of 8 up to 2040 can be
    // told; otherwise this round gives no seed but the next still runs.
    if (head % 8 != 0 || head / 8 > 255) continue;
    Bytes s;
    s.push_back((uint8_t)(head / 8));
    const unsigned ops[8] = {0x0007, 0x4010, 0x8001, 0xc020, 0x1007, 0x4fff, 0x8000, 0x0100};
    for (unsigned op : ops) PutU16(&s, op);
    Bytes f = Contents(file);
    s.insert(s.end(), f.begin(), f.end());
    Seed("strpool", "pool" + std::to_string(round), s);
  }
  dafrstrp(h);
}

// A directory made for the program's files, removed with whatever is in it
// on every way out.
class ScratchDir {
 public:
  // In /tmp whatever TMPDIR says: the directory's name is part of the FIB
  // seeds' bytes.
  ScratchDir() {
    // mkdtemp writes the name over the X's, so this must be a writable array. When it fails path_
    // stays empty, which callers must test before use.
    char tmpl[] = "/tmp/ryxoseeds.XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code form reports a failed removal in ec instead of throwing out of the
    // destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the directory while the first object still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Creates a host file and a second file inside it, closes both, then reads the host back from the
// directory. The one image gives up to two seeds, which differ in the leading byte and the FIB's
// offset.
void SeedsFib() {
  ScratchDir scratch;
  if (scratch.path().empty()) return;
  const std::string& dir = scratch.path();
  std::string text = "( '" + dir + "' )";
  DA_PATHINFO* v = nullptr;
  int32_t n = 0;
  if (daparsp((int32_t)text.size(), text.c_str(), 0, &n, &v) != 0) {
    // n and v start as 0 and null, so they can be handed back here even if the parse set neither.
    dafrepv(n, v);
    return;
  }
  DA_FDSTR r;
  memset(&r, 0, sizeof r);
  r.name = "t.mdf";
  r.namelen = 5;
  r.numpath = n;
  r.paths = v;
  r.flags = DA_FD_RDWR | DA_FD_CREATE;
  r.perms = 0600;
  r.maxpar = -1;
  r.fiboff = -1;
  r.minfree = -1;
  DA_FD* fd = nullptr;
  if (dafdopn(&r, &fd) >= 0 && fd != nullptr) {
    // A hosted file in it: its FIB lies inside the host.
    DA_FDSTR h = r;
    // Paths, flags and permissions are taken over from r; only the name, the host and the FIB's
    // place are set anew.
    h.name = "t.dpf";
    h.mdfd = fd;
    h.fiboff = -1;
    DA_FD* hosted = nullptr;
    if (dafdopn(&h, &hosted) >= 0 && hosted != nullptr) {
      char buf[100] = "some rows";
      int64_t at = -1;
      hosted->mt.fdwrite(hosted, buf, (int32_t)sizeof buf, &at);
      // Goes into the open as -1 and is read back afterwards, to tell the seed where the hosted
      // FIB lies.
      int64_t fiboff = h.fiboff;
      // The hosted file is closed before its host, and both before the directory is read, so the
      // image is what the closes left on disk.
      hosted->mt.fdclose(hosted);
      fd->mt.fdclose(fd);
      DIR* d = opendir(dir.c_str());
      // If opendir failed, d is null and the loop ends at once.
      while (struct dirent* e = d ? readdir(d) : nullptr) {
        std::string name = e->d_name;
        if (name[0] == '.') continue;
        Bytes file = ReadAll(dir + "/" + name);
        if (name.find("mdf") != std::string::npos && file.size() > 272) {
          Bytes s;
          s.push_back(1);  // the self-hosted FIB at the head
          PutU16(&s, 0);
          s.insert(s.end(), file.begin(), file.end());
          Seed("fib", "selfhosted", s);
          // The seed has 16 bits for the offset: 65536 would turn into 0, so a FIB further out
          // gives no seed.
          if (fiboff >= 0 && fiboff < 65536) {
            Bytes t;
            t.push_back(0);
            PutU16(&t, (unsigned)fiboff);
            t.insert(t.end(), file.begin(), file.end());
            Seed("fib", "hosted", t);
          }
        }
      }
      if (d) closedir(d);
    } else {
      fd->mt.fdclose(fd);
    }
  }
  // Freed last, since r and h both point at these paths while the files are opened.
  dafrepv(n, v);
}

// Writes two path records one after the other into a memory file: three paths, then one. Both
// seeds carry the whole file and differ in the two leading bytes, the second of which is the
// record's offset divided by 4.
void SeedsLibpath() {
  int fd = memfd_create("seed", MFD_CLOEXEC);
  if (fd < 0) return;
  const char* dirs[] = {"/tmp/", "/var/tmp/", "/"};
  DA_PATHINFO v[3];
  memset(v, 0, sizeof v);
  for (int i = 0; i < 3; i++) dasavpi(&v[i], dirs[i], (int32_t)strlen(dirs[i]));
  int64_t off = 0;
  uint32_t flags = 0;
  bool ok = StorePath(fd, DA_PMODANY, 0, 3, v, &off, &flags) == 0;
  // StorePath moves off on past what it wrote, so this is where the second record goes, and after
  // the second call off is the file's length.
  int64_t second = off;
  ok = ok && StorePath(fd, 1, 0, 1, v, &off, &flags) == 0;
  // Runs whether or not the records were stored; the memset above leaves null in a path that was
  // not filled, and free ignores null.
  for (DA_PATHINFO& p : v) free(p.path);
  if (ok) {
    Bytes file((size_t)off);
    if (pread(fd, file.data(), file.size(), 0) == (ssize_t)file.size()) {
      Bytes a{0, 0};
      a.insert(a.end(), file.begin(), file.end());
      Seed("libpath", "three", a);
      Bytes b{1, (uint8_t)(second / 4)};
      b.insert(b.end(), file.begin(), file.end());
      Seed("libpath", "striped", b);
    }
  }
  close(fd);
}

void SeedsMsgcat() {
  for (int g = 0; g < YK_NGROUPS; g++) {
    Bytes file = ReadAll(std::string(tkdirs::Source()) + "/msg/" + msgtbl[g].name);
    if (file.empty()) continue;
    // The head of the group: its first lines, cut at a line's end.
    size_t cut = file.size() < 3000 ? file.size() : 3000;
    while (cut < file.size() && file[cut - 1] != '\n') cut++;
    Bytes s{(uint8_t)g};
    s.insert(s.end(), file.begin(), file.begin() + (long)cut);
    Seed("msgcat", msgtbl[g].name, s);
  }
}

void SeedsNls() {
  std::string lower = "TO_LOWER:256\n", upper = "TO_UPPER:256\n", sort = "SORTSEQ:256\n";
  for (int i = 0; i < 256; i++) {
    int lo = (i >= 'A' && i <= 'Z') ? i + 32 : i;
    int up = (i >= 'a' && i <= 'z') ? i - 32 : i;
    const char* sep = i % 16 == 15 ? ",\n" : ",";
    // 255 also ends a row of 16, so this must come after the line above; it drops the comma behind
    // the table's last number.
    if (i == 255) sep = "\n";
    lower += std::to_string(lo) + sep;
    char hex[8];
    // Upper case is written in hexadecimal and the other tables in decimal, so both number forms
    // occur: 'a' (97) gives 0x41.
    snprintf(hex, sizeof hex, "0x%02x", up);
    upper += hex + std::string(sep);
    // The order is reversed, 0 giving 255 and 255 giving 0, so the table cannot be mistaken for
    // the identity.
    sort += std::to_string(255 - i) + sep;
  }
  Bytes c{0};
  Bytes text = FromText(lower + upper);
  c.insert(c.end(), text.begin(), text.end());
  Seed("nlsfile", "case", c);
  Bytes s{1};
  text = FromText(sort);
  s.insert(s.end(), text.begin(), text.end());
  Seed("nlsfile", "sort", s);
}

void SeedsWhere() {
  using namespace testkit;
  WhNode x = WhName("X");
  WhNode name = WhName("NAME", 20);
  WhNode simple = WhOp(SQL_CEQ, {x, WhNum(5)});
  // X > -1.5 and (NAME = "SMITH" or Y < 1e10): nested operators over both numeric and character
  // operands. The same tree is encoded twice below, with version 9 and with the default envelope.
  WhNode mixed = WhOp(SQL_LAND, {WhOp(SQL_CGT, {x, WhNum(-1.5)}),
                                 WhOp(SQL_LOR, {WhOp(SQL_CEQ, {name, WhText("SMITH")}),
                                                WhOp(SQL_CLT, {WhName("Y"), WhNum(1e10)})})});
  WhNode inset = WhOp(SQL_IN, {x, WhOp(SQL_SET, {WhNum(1), WhNum(2), WhNum(3)})});
  Seed("where", "eq6", FromText(WhEncode(simple)));
  WhEnvelope nine;
  nine.ver = 9;
  Seed("where", "mixed9", FromText(WhEncode(mixed, nine)));
  Seed("where", "mixed6", FromText(WhEncode(mixed)));
  Seed("where", "in6", FromText(WhEncode(inset)));
  WhEnvelope inner;
  inner.semantics = false;
  Seed("where", "redirect", FromText(WhRedirect(0, 16, simple, inner)));
}

void SeedsAcl() {
  // Besides well-formed entries these hold omitted and empty flags, mixed case, two entries
  // without a blank between them, five flags in place of four, and a parenthesis left open.
  const char* lists[] = {"alice(y,y,n,n) bob(n)", "ALICE(Y) carol(,y,,y) dave()",
                         "x1(y,n,y,n)bad(y,n,y,n,y) eve(y", "  ops123456(n,n,n,y)   "};
  for (size_t i = 0; i < sizeof lists / sizeof lists[0]; i++) {
    // The leading byte alternates, 0 for lists 0 and 2 and 1 for lists 1 and 3.
    Bytes b{(uint8_t)(i & 1)};
    Bytes t = FromText(lists[i]);
    b.insert(b.end(), t.begin(), t.end());
    Seed("acllist", "list" + std::to_string(i), b);
  }
}

void SeedsInitPacket() {
  Seed("initpkt", "alice", FromText(zorv::InitPacket(zorv::MakeToken("alice", "staff", 0), "alice")));
  Seed("initpkt", "special", FromText(zorv::InitPacket(zorv::MakeToken("root", "wheel", 1), "root")));
}

void SeedsFrames() {
  // Operator commands (ids 40 to 98), empty and with a library name body.
  const int ids[] = {40, 41, 42, 43, 44, 46, 47, 64, 65, 84, 85, 86, 98};
  std::string all;
  for (int id : ids) {
    std::string body;
    // The length counts the name with its padding: "WORK" and four blanks are 8 bytes.
    testkit::PutBE32(&body, 8);
    body += "WORK    ";
    std::string one = testkit::Request(id, body);
    // The empty-bodied form goes only into the joint stream, the form with a name only into the
    // command's own seed.
    all += testkit::Request(id, "");
    Bytes b{1};
    Bytes t = FromText(one);
    b.insert(b.end(), t.begin(), t.end());
    Seed("operframe", "cmd" + std::to_string(id), b);
  }
  Bytes b{0};
  Bytes t = FromText(all);
  b.insert(b.end(), t.begin(), t.end());
  Seed("operframe", "all", b);
  // Client requests: every id once with a short body, and a few streams.
  std::string stream;
  for (int id = 0; id < QV_NMTE; id++) {
    std::string body;
    testkit::PutBE32(&body, id);
    body += "LIBREF  MEMBER  ";
    // Ids divisible by 10 get a seed of their own; the stream takes every id, so none is left out.
    if (id % 10 == 0) Seed("request", "id" + std::to_string(id), FromText(testkit::Request(id, body)));
    stream += testkit::Request(id, body);
  }
  Seed("request", "all", FromText(stream));
  // Keeps the first 4 bytes of an ordinary request and puts a length of 0x7fffffff and four blanks
  // behind them, with no body to match.
  Seed("request", "toolong", FromText(testkit::Request(1, "") .substr(0, 4) + std::string("\x7f\xff\xff\xff    ", 8)));
}

void SeedsInformat() {
  // One field per informat, by its place in the target's table.
  const char* fields[] = {
      "\x00\x00\x01\x00",  "  123.45E2 ", "\x00\x00\x40\x9f", "\x12\x34\x5c",   "\xa5\x5a",
      "101101",            "$1,234.50-",  "1.234,50",         "01JAN2020",      "31/12/1999",
      "01JAN2020:12:34:56", "7FFF",       "2020123",          "12-31-99",       "\x00\x00\x00\x00\x00\x01\x86\xa0",
      "JAN20",             "1777",        "12.5%",            "\x01\x23\x45\x6c", "\x12\x34\x56\x78",
      "\x02\x00",          "\x00\x00\x00\x12\x34\x56\x78\x9f", "\x00\x10\x00\x00\x00\x00", "\x01\x20\x01\x0f\x12\x34\x56\x7f",
      "\x01\x20\x01\x0f\x12\x34\x56\x7f", "12:34:56.5", "\xc8\x00\x00\x00\x00\x00\x00\x00", "\x00\x01\x00\x00",
      "991231",            "2020Q3",      "\x00\x01\x02\x03", "\x12\x34\x5d",   "\x12\x34\x56\x7c",
      "\x00\x02\x00\x04",
  };
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; i++) {
    size_t n = strlen(fields[i]);
    // strlen gives 0 for these. A field added here that starts with a zero byte must have at least
    // 4 bytes, its terminator included, or the copy below reads past it.
    if (n == 0) n = 4;  // the binary fields that start with a zero byte
    Bytes b{(uint8_t)i, 2, 16};
    b.insert(b.end(), fields[i], fields[i] + n);
    Seed("informat", "num" + std::to_string(i), b);
  }
  const char* chars[] = {"1010", "  text  ", "\x02\x00\x00\x10", "ABC", "'quoted'", "414243", "101", "4142", "MEMBER"};
  for (size_t i = 0; i < sizeof chars / sizeof chars[0]; i++) {
    // The numeric fields take places 0 to 33, so these nine run from 34 to 42 and the last seed
    // below takes 43. A field added to either list shifts what follows it.
    Bytes b{(uint8_t)(34 + i), 0, 8};
    b.insert(b.end(), chars[i], chars[i] + strlen(chars[i]));
    Seed("informat", "char" + std::to_string(i), b);
  }
  Bytes m{43, 0, 0};
  Bytes t = FromText("12/31/1999");
  m.insert(m.end(), t.begin(), t.end());
  Seed("informat", "mdy", m);
}

// Cluster requests against the target's library: a request byte (94,
// 95, 100, 101, 102 in turn), an options byte, then the body.
void SeedsCluster() {
  // Names must not exceed 32 characters, because the unsigned difference would wrap; "cl" gets 30
  // blanks.
  auto pad = [](const std::string& n) { return n + std::string(32 - n.size(), ' '); };
  auto be = [](int32_t v) {
    std::string s;
    testkit::PutBE32(&s, v);
    return s;
  };
  auto put = [](const char* name, uint8_t which, uint8_t opts, const std::string& body) {
    // which is the place in the list of request numbers above: 0 stands for 94, 2 for 100, 4 for
    // 102.
    Bytes b{which, opts};
    Bytes t = FromText(body);
    b.insert(b.end(), t.begin(), t.end());
    Seed("cluster", name, b);
  };
  std::string lib = be(0);
  put("undo", 0, 0, lib + pad("cl"));
  put("add", 1, 0, lib + pad("cl") + be(32) + pad("t2"));
  // The number ahead of the member names is their total length in bytes, 32 for each padded name,
  // so two names need 64.
  put("addodd", 1, 0, lib + pad("cl") + be(64) + pad("t2") + pad("odd"));
  put("create", 2, 0, lib + pad("nc") + be(4) + be(32) + pad("t2") + be(0));
  put("createnouniq", 2, 0, lib + pad("nc") + be(2) + be(32) + pad("t2") + be(1));
  put("createodd", 2, 0, lib + pad("nc") + be(4) + be(64) + pad("t2") + pad("odd") + be(0));
  put("modify", 3, 0, lib + pad("cl") + be(0) + be(0));
  put("modifystats", 3, 0, lib + pad("cl") + be(2) + be(32) + pad("B"));
  put("list", 4, 0, lib + pad("cl") + be(0));
  put("listverbose", 4, 0, lib + pad("cl") + be(8));
  put("listrefused", 4, 1, lib + pad("cl") + be(8));
  // The explicit size 2 keeps the zero byte, at which a plain C string would end.
  put("headerlength", 4, 4, std::string("\x40\x00", 2) + lib + pad("cl") + be(8));
}

}  // namespace

// No step uses what another made, and a step whose set-up fails just returns, so the others still
// give their seeds.
void SeedsReaders() {
  SeedsStrpool();
  SeedsFib();
  SeedsLibpath();
  SeedsMsgcat();
  SeedsNls();
  SeedsWhere();
  SeedsAcl();
  SeedsInitPacket();
  SeedsFrames();
  SeedsCluster();
  SeedsInformat();
  SeedsFmtcat();
}

}  // namespace fuzzseeds

namespace fuzzseeds {

// A table's metadata file as the column code writes it: the file header,
// the row header, the string pool and three column records with names,
// a label and formats.
void SeedsMdf() {
  fuzzutil::MemFd file(nullptr, 0);
  DA_FD* fd = file.fd();
  DA_DSFHEAD hdr;
  memset(&hdr, 0, sizeof hdr);
  hdr.version = DA_DSFHEAD_VER;
  hdr.length = (int32_t)sizeof hdr;
  hdr.zulver = 7;
  // -1 stands in each link until the rewrite at the end fills in the three that are known by then.
  for (int64_t& l : hdr.links) l = -1;
  int64_t at = -1;
  // Written first to take the head of the file; the pool and the records land behind it, and only
  // then are their offsets known.
  if (fd->mt.fdwrite(fd, &hdr, (int32_t)sizeof hdr, &at) != 0) return;
  DA_STRPHDL* h = nullptr;
  if (dastrpini(fd, nullptr, nullptr, &h) != 0) return;
  DA_NAMESTR cols[3];
  memset(cols, 0, sizeof cols);
  char n0[] = "NAME", n1[] = "SALARY", n2[] = "HIRED", l1[] = "Yearly salary", f1[] = "DOLLAR",
       f2[] = "DATE", i2[] = "DATE";
  cols[0].name = n0;
  cols[0].name_l = 4;
  cols[0].nlng = 20;
  cols[0].type = DA_NSCHAR;
  cols[1].name = n1;
  cols[1].name_l = 6;
  cols[1].label = l1;
  cols[1].label_l = (int16_t)strlen(l1);
  cols[1].nform = f1;
  cols[1].nform_l = 6;
  cols[1].nfl = 12;
  cols[1].nfd = 2;
  cols[1].nlng = 8;
  // Columns lie end to end: NAME takes bytes 0 to 19, SALARY 20 to 27 and HIRED 28 to 35, which
  // makes a row of 36 bytes.
  cols[1].npos = 20;
  cols[1].type = DA_NSNUM;
  cols[2].name = n2;
  cols[2].name_l = 5;
  cols[2].nform = f2;
  cols[2].nform_l = 4;
  cols[2].niform = i2;
  cols[2].niform_l = 4;
  cols[2].nlng = 8;
  cols[2].npos = 28;
  cols[2].type = DA_NSNUM;
  DA_NAMESTR* v = nullptr;
  int64_t obslen = 0, nameoff = -1;
  uint32_t oflags = 0;
  // The column records put their strings in the pool, so the pool is flushed after them and before
  // the header points to it.
  if (dastv7nam(h, cols, 3, &v, &obslen, &nameoff, &oflags) == 0 && daflstrp(h) == 0) {
    DA_XOEODS xoe;
    memset(&xoe, 0, sizeof xoe);
    xoe.head.version = DA_XOEODS_VER;
    xoe.head.length = (int32_t)sizeof xoe;
    xoe.xoe.nvar = 3;
    xoe.xoe.obslen = (int32_t)obslen;
    int64_t xoeoff = -1;
    if (fd->mt.fdwrite(fd, &xoe, (int32_t)sizeof xoe, &xoeoff) == 0) {
      hdr.links[DA_LINK_XOE] = xoeoff;
      hdr.links[DA_LINK_VARS] = nameoff;
      // Taken from the handle only after the flush, because a pool that grew may have moved.
      hdr.links[DA_LINK_STRP] = h->offset;
      // Offset 0 writes over the first header, now with its links; the seed is taken only if this
      // succeeds.
      at = 0;
      if (fd->mt.fdwrite(fd, &hdr, (int32_t)sizeof hdr, &at) == 0) Seed("mdf", "table", Contents(file));
    }
  }
  free(v);
  dafrstrp(h);
}

}  // namespace fuzzseeds
