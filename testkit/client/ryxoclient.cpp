// ryxoclient: a small command-line client of the data server, built on the
// test client library (tkwire, tkwhere).  It connects to a running zorvsrv,
// which starts one worker for the connection, and runs one subcommand.
//
// Every connection gets a worker of its own, so a library assigned in one
// run is gone in the next: `assign` checks the directory with the server
// and records the name in the client's library file ($RYXOCLIENT_LIBS, by
// default ~/.ryxoclient-libs); the other subcommands assign the libraries
// they name again on their own connection.
//
// Exit codes: 0 done; 1 the server refused the request, is not there, or
// the connection broke; 2 usage (unknown subcommand, missing or malformed
// argument, malformed WHERE text), reported before anything is sent.
//
// The user and the password come from --user/--password or RYXO_USER and
// RYXO_PASSWORD, or the password from the first line of --password-file
// FILE (a regular file of the user's own that group and others may not
// read: mode 0600), and are asked on the terminal when none gives a
// password; the client logs in to zorvsrv with them before anything else
// (tklogin.h).  The password is never printed.  A password given with
// --password stands in the command line, which every user of the machine
// can read (ps): the client blanks its copy at once, but it was visible
// from the start of the program until then, so the help says so.  With
// --record the port is that of a record-level server (zorvsrv --record
// prints it), which takes clients itself: the client logs in to it with the
// same user and password (the server checks them against the parent's users
// file and makes the user's token itself), then sends its init packet.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "progress.h"
#include "sqlrun.h"
#include "sqlshell.h"
#include "tklogin.h"
#include "tktable.h"
#include "tkwhere.h"
#include "tkwire.h"
#include "zcrypt.h"

namespace {

using testkit::Socket;

constexpr int kExitOk = 0;
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;
constexpr char kVersion[] = "0.1";
constexpr long kBlockMax = 16L * 1024 * 1024;  // the largest wire block the server takes
constexpr int kReplyTimeoutMs = 120000;
// How long a client asks again a server that answers busy (Open), unless
// RYXO_BUSY_WAIT says otherwise (in milliseconds, at most kBusyRetryMaxMs).
constexpr int kBusyRetryMs = 8000;
constexpr long kBusyRetryMaxMs = 600000;
constexpr int32_t kErrorReplyId = 16;

// Request identifiers used here.
constexpr int32_t kAssign = 0;
constexpr int32_t kRelease = 1;
constexpr int32_t kMemberExists = 2;
constexpr int32_t kListOpen = 3;
constexpr int32_t kListRead = 4;
constexpr int32_t kListClose = 5;
constexpr int32_t kMemberDelete = 6;
constexpr int32_t kMemberRename = 7;
constexpr int32_t kColumnDefine = 9;
constexpr int32_t kTableClose = 12;
constexpr int32_t kDataStatus = 14;
constexpr int32_t kAppendStart = 35;
constexpr int32_t kIndexDefine = 18;
constexpr int32_t kIndexDrop = 21;
constexpr int32_t kGetStart = 17;
constexpr int32_t kWhereSet = 23;
constexpr int32_t kOrder = 22;
constexpr int32_t kGroupSelect = 79;
constexpr int32_t kGroupColumn = 80;  // a column frame of the grouped select
constexpr int32_t kGroupReply = 91;
constexpr int32_t kRepair = 50;
constexpr int32_t kRepairIndexReply = 58;
constexpr int32_t kOpenInput = 0x1;  // open mode: rows are read
constexpr int32_t kIndexBtree = 0x8;      // segmented B-tree index
constexpr int32_t kIndexHybrid = 0x4;     // hybrid bitmap index
constexpr int32_t kIndexUnique = 0x1;     // with kIndexHybrid: each key once
// Flags of an index in the open sequence.
constexpr int32_t kIndexInfoUnique = 0x1;
constexpr int32_t kIndexInfoHybrid = 0x4;  // a bitmap part
constexpr int32_t kIndexInfoBtree = 0x8;   // a tree part
constexpr int32_t kOpenUpdate = 0x4;   // open mode: rows are added
constexpr int32_t kOpenShared = 0x200;  // open mode bit: other clients may open it too
constexpr int32_t kOpenUtility = 0x8;  // open mode: indexes change
constexpr int32_t kOpenOutput = 0x2;  // open mode: create the table
// The generation number of an open that selects no generation (numbers from
// -999 to 999 select one relative to the newest; 0 would be the newest alone,
// which a cluster of listed tables refuses).
// The status of a listing read that reached the end.
constexpr int32_t kListEnd = 0x206;
constexpr int32_t kListBatch = 256;
const char kTableType[] = "DATA";
// The warning of a member request on a member that does not exist.
constexpr int32_t kNoMember = 0x310;
// The warning of an index drop whose index does not exist.
constexpr int32_t kNoIndex = 0x311;
// The status code of an error reply for a member that does not exist.
constexpr int32_t kNotFound = 2104;

// Comparison and conjunction node codes of the WHERE transport form.
constexpr int32_t kLand = 221;
constexpr int32_t kCeq = 260, kCne = 261, kClt = 262, kCle = 263, kCgt = 264, kCge = 265;

const char kUsage[] =
    "usage: ryxoclient [--host HOST] [--port N] [--user NAME] [--password-file FILE] [--record] [--block BYTES]\n"
    "                  [--stats] SUBCOMMAND ARGS...   (these options may also follow the subcommand)\n"
    "  assign LIBNAME DIRECTORY        check and record a library\n"
    "  release LIBNAME                 forget a recorded library\n"
    "  list LIBNAME                    members with type, rows, bytes of the rows\n"
    "  create LIB.TABLE COLUMN:TYPE:LENGTH ...\n"
    "  load LIB.TABLE FILE.csv [--shared]\n"
    "  index LIB.TABLE NAME COLUMN... [--bitmap] [--unique]\n"
    "  drop-index LIB.TABLE NAME\n"
    "  read LIB.TABLE [--where \"COLUMN OP VALUE [AND ...]\"] [--by COLUMN...] [--columns COLUMN...]"
    " [--limit N] [--format csv|table]\n"
    "  count LIB.TABLE [--where TEXT]\n"
    "  group LIB.TABLE --by COLUMN... --sum COLUMN... [--where TEXT] [--format csv|table]\n"
    "  describe LIB.TABLE | delete LIB.TABLE | rename LIB.TABLE NEWNAME\n"
    "  repair LIB.TABLE                brings the indexes back in line with the rows (after a crash)\n"
    "  repair LIB.VIEW                 removes what a stopped statement left of the view; says when it is damaged\n"
    "  operator --port N listing       (N: the worker's operator port)\n"
    "  sql [LIB | LIB=DIRECTORY ...] [-c TEXT | -f FILE] [--csv] [--stop-on-error]\n"
    "                                  SQL statements ended by ';' (from TEXT, FILE or the standard input;\n"
    "                                  on a terminal a prompt); tables of the first library need no LIB.\n"
    "                                  Exit 1 with --stop-on-error at the first failed statement, and\n"
    "                                  when Ctrl-C stops a statement of TEXT, FILE or the standard input\n"
    "Library names have at most 8 characters, table, column and index names at most 32.\n"
    "--block: the bytes of rows in one message (default 262144); --stats: rows and messages moved.\n"
    "--record: the port is a record-level server's (zorvsrv --record prints it); the login is the same.\n"
    "--shared: a load shares the table with other clients' loads (on a record-level server).\n"
    "The host, port, user and password may also come from RYXO_HOST, RYXO_PORT, RYXO_USER and\n"
    "RYXO_PASSWORD.  RYXO_BUSY_WAIT=MS: how long a busy server is asked again (default 8000).\n"
    "--password-file FILE: the password is the first line of FILE, which must be\n"
    "the user's own with mode 0600.  Without either the password is asked on the terminal.\n"
    "--password TEXT also gives it, but the command line is visible to other users of the machine\n"
    "(ps): prefer RYXO_PASSWORD, --password-file or the terminal.\n"
    "--help, -h: this text; --version: the client's version.\n";

int Usage(const std::string& why) {
  if (!why.empty()) fprintf(stderr, "ryxoclient: %s\n", why.c_str());
  fputs(kUsage, stderr);
  return kExitUsage;
}

// ------------------------------------------------------------ names

std::string Upper(std::string s) {
  for (char& c : s) c = (char)toupper((unsigned char)c);
  return s;
}

// A library, table or column name: a letter or '_', then letters, digits
// and '_', at most `max` characters; false with the rule it broke.
bool NameFits(const std::string& s, size_t max, std::string* why) {
  if (s.empty()) {
    *why = "a name is needed";
  } else if (s.size() > max) {
    *why = "longer than " + std::to_string(max) + " characters";
  } else if (!isalpha((unsigned char)s[0]) && s[0] != '_') {
    *why = "a name starts with a letter or _";
  } else if (!std::all_of(s.begin(), s.end(), [](char c) { return isalnum((unsigned char)c) || c == '_'; })) {
    *why = "a name holds only letters, digits and _";
  } else {
    return true;
  }
  return false;
}

bool ValidName(const std::string& s, size_t max) {
  std::string why;
  return NameFits(s, max, &why);
}

constexpr size_t kLibNameMax = 8;
constexpr size_t kMemberNameMax = 32;

bool SplitTable(const std::string& arg, std::string* lib, std::string* table, std::string* why = nullptr) {
  std::string ignored;
  if (!why) why = &ignored;
  size_t dot = arg.find('.');
  if (dot == std::string::npos) {
    *why = "no dot between library and table";
    return false;
  }
  *lib = Upper(arg.substr(0, dot));
  *table = Upper(arg.substr(dot + 1));
  std::string w;
  if (!NameFits(*lib, kLibNameMax, &w)) {
    *why = "library " + w;
    return false;
  }
  if (!NameFits(*table, kMemberNameMax, &w)) {
    *why = "table " + w;
    return false;
  }
  return true;
}

// ------------------------------------------------------------ WHERE text
// The small form: COLUMN OP VALUE joined by AND; OP one of = <> ^= < <= >
// >= (or EQ NE LT LE GT GE); VALUE a number or a quoted text.

struct Term {
  std::string column;
  int32_t op = 0;
  bool text = false;
  double num = 0;
  std::string str;
};

bool ParseOp(const std::string& t, int32_t* op) {
  static const std::map<std::string, int32_t> ops = {
      {"=", kCeq},  {"EQ", kCeq}, {"<>", kCne}, {"^=", kCne}, {"NE", kCne}, {"<", kClt}, {"LT", kClt},
      {"<=", kCle}, {"LE", kCle}, {">", kCgt},  {"GT", kCgt}, {">=", kCge}, {"GE", kCge}};
  auto it = ops.find(Upper(t));
  if (it == ops.end()) return false;
  *op = it->second;
  return true;
}

// Splits the text into tokens: names and numbers, operators, quoted texts
// (kept with their quotes).
bool Tokens(const std::string& s, std::vector<std::string>* out, std::string* err) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = (unsigned char)s[i];
    if (isspace(c)) {
      ++i;
    } else if (c == '\'' || c == '"') {
      size_t j = s.find((char)c, i + 1);
      if (j == std::string::npos) {
        *err = "unclosed quote at position " + std::to_string(i + 1);
        return false;
      }
      out->push_back(s.substr(i, j - i + 1));
      i = j + 1;
    } else if (strchr("<>=^", (int)c)) {
      size_t j = i + 1;
      if (j < s.size() && s[j] == '=') ++j;
      if (c == '<' && j == i + 1 && j < s.size() && s[j] == '>') ++j;
      out->push_back(s.substr(i, j - i));
      i = j;
    } else if (isalnum(c) || c == '_' || c == '.' || c == '-' || c == '+') {
      size_t j = i;
      while (j < s.size() && (isalnum((unsigned char)s[j]) || strchr("_.-+", s[j]))) ++j;
      out->push_back(s.substr(i, j - i));
      i = j;
    } else {
      *err = std::string("unexpected character '") + (char)c + "' at position " + std::to_string(i + 1);
      return false;
    }
  }
  return true;
}

bool ParseWhere(const std::string& text, std::vector<Term>* terms, std::string* err) {
  std::vector<std::string> tok;
  if (!Tokens(text, &tok, err)) return false;
  if (tok.empty()) {
    *err = "empty WHERE text";
    return false;
  }
  size_t i = 0;
  while (true) {
    if (i + 3 > tok.size()) {
      *err = "a condition is COLUMN OP VALUE";
      return false;
    }
    Term t;
    t.column = Upper(tok[i]);
    if (!ValidName(t.column, kMemberNameMax)) {
      *err = "'" + tok[i] + "' is not a column name";
      return false;
    }
    if (!ParseOp(tok[i + 1], &t.op)) {
      *err = "'" + tok[i + 1] + "' is not a comparison (= <> < <= > >=)";
      return false;
    }
    const std::string& v = tok[i + 2];
    if (v[0] == '\'' || v[0] == '"') {
      t.text = true;
      t.str = v.substr(1, v.size() - 2);
    } else {
      char* end = nullptr;
      errno = 0;
      t.num = strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || errno == ERANGE) {
        *err = "'" + v + "' is neither a number nor a quoted text";
        return false;
      }
      // The server compares with the literal as the transport form holds
      // it: a number beyond that form is refused, not changed.
      if (!testkit::WhNumFits(t.num)) {
        char lo[32], hi[32];
        snprintf(lo, sizeof lo, "%.3g", testkit::kWhNumMin);
        snprintf(hi, sizeof hi, "%.3g", testkit::kWhNumMax);
        *err = "the number " + v + " is out of the range of a WHERE number (0, or a magnitude from " + lo + " to " +
               hi + ")";
        return false;
      }
    }
    terms->push_back(t);
    i += 3;
    if (i == tok.size()) return true;
    if (Upper(tok[i]) != "AND") {
      *err = "expected AND, found '" + tok[i] + "'";
      return false;
    }
    ++i;
  }
}

// The transport tree of the conditions, once the columns' numbers (from 1)
// and lengths are known; false with a reason for a column the table lacks.
struct ColInfo {
  int32_t number = 0;
  int32_t length = 8;
  std::string name;  // as the table stores it
};
bool WhereTree(const std::vector<Term>& terms, const std::map<std::string, ColInfo>& cols,
                                testkit::WhNode* root, std::string* err) {
  std::vector<testkit::WhNode> kids;
  for (const Term& t : terms) {
    auto it = cols.find(t.column);
    if (it == cols.end()) {
      *err = "the table has no column " + t.column;
      return false;
    }
    testkit::WhNode val = t.text ? testkit::WhText(t.str) : testkit::WhNum(t.num);
    kids.push_back(testkit::WhOp(t.op, {testkit::WhName(it->second.name, it->second.length, it->second.number), val}));
  }
  *root = kids.size() == 1 ? kids[0] : testkit::WhOp(kLand, kids);
  return true;
}

// ------------------------------------------------------------ library file

std::string LibFile() {
  const char* f = getenv("RYXOCLIENT_LIBS");
  if (f && *f) return f;
  const char* home = getenv("HOME");
  if (!home || !*home) {
    struct passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : "/tmp";
  }
  return std::string(home) + "/.ryxoclient-libs";
}

// LIBNAME, a tab, the directory, one a line.
std::map<std::string, std::string> ReadLibs() {
  std::map<std::string, std::string> libs;
  std::ifstream in(LibFile());
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab != std::string::npos) libs[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return libs;
}

bool WriteLibs(const std::map<std::string, std::string>& libs) {
  std::string path = LibFile();
  std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto& [name, dir] : libs) out << name << '\t' << dir << '\n';
    if (!out.good()) return false;
  }
  return rename(tmp.c_str(), path.c_str()) == 0;
}

// ------------------------------------------------------------ connection

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string user;
  std::string password;  // never printed
  int32_t block = testkit::kWireBlock;  // the wire block asked for on each open
  bool stats = false;                   // a line of rows and messages after a transfer
  bool record = false;                  // the port is a record-level server's
  int busy_wait_ms = kBusyRetryMs;      // how long a busy server is asked again
};

// The user token of the credential cipher: user and group blank-padded to
// 8 characters, a zero rights byte, enciphered into 28 bytes.
constexpr size_t kTokenLen = 28;
bool UserToken(const std::string& user, const std::string& group, unsigned char tok[kTokenLen]) {
  constexpr int kTokenPlain = 17;  // user 8, group 8, rights byte
  memset(tok, 0, kTokenLen);
  for (size_t k = 0; k < 16; ++k) tok[k] = ' ';
  for (size_t k = 0; k < 8 && k < user.size(); ++k) tok[k] = (unsigned char)toupper((unsigned char)user[k]);
  for (size_t k = 0; k < 8 && k < group.size(); ++k) tok[8 + k] = (unsigned char)toupper((unsigned char)group[k]);
  return zncrypt(tok, kTokenPlain, (int)kTokenLen) == 0;
}

class Conn {
 public:
  explicit Conn(const Options& o) : opt_(o) {}

  // Connects and reads the server's acknowledgement; a line on failure.
  // A TCP connection to the server's host: the descriptor, or -1 with
  // errno set.
  int Connect(int port) {
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    std::string ps = std::to_string(port);
    if ((gaierr_ = getaddrinfo(opt_.host.c_str(), ps.c_str(), &hints, &res)) != 0 || !res) {
      if (gaierr_ == 0) gaierr_ = EAI_NONAME;
      errno = EHOSTUNREACH;
      return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc = fd < 0 ? -1 : connect(fd, res->ai_addr, res->ai_addrlen);
    int e = errno;
    freeaddrinfo(res);
    if (rc != 0 && fd >= 0) close(fd);
    errno = e;
    return rc == 0 ? fd : -1;
  }

  // Connects, logs in and reads the worker's acknowledgement; a line on
  // failure.  A server that answers busy (as many clients logging in or
  // connected as it takes) is asked again on a new connection, after
  // waits that double from 50 ms up to 1.6 s, for about 8 s in all
  // (RYXO_BUSY_WAIT): a burst of clients from one program is served as
  // slots free.  The line is the last answer's.
  bool Open() {
    if (opt_.password.empty() && isatty(STDIN_FILENO) && !AskPassword(opt_.user, &opt_.password))
      return false;
    int wait_ms = 50, waited_ms = 0;
    for (;;) {
      std::string line;
      testkit::LoginOutcome r = OpenOnce(&line);
      if (r == testkit::LoginOutcome::kAccepted) return true;
      if (r != testkit::LoginOutcome::kBusy || waited_ms >= opt_.busy_wait_ms) {
        fputs(line.c_str(), stderr);
        return false;
      }
      // A little of each wait depends on the process, so that clients
      // turned away together do not all come back together.
      int ms = wait_ms + (int)(getpid() % 16) * wait_ms / 16;
      struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
      nanosleep(&ts, nullptr);
      waited_ms += ms;
      wait_ms = std::min(wait_ms * 2, 1600);
    }
  }

  // One connection and login (to the parent, or with --record to a
  // record-level server: the same login, then the init packet with the
  // operating-system user); when not accepted, the line for a person in
  // *line.
  testkit::LoginOutcome OpenOnce(std::string* line) {
    int fd = Connect(opt_.port);
    if (fd < 0) {
      *line = gaierr_ != 0 ? "ryxoclient: unknown host " + opt_.host + " (" + gai_strerror(gaierr_) + ")\n"
                           : "ryxoclient: no server at " + opt_.host + ":" + std::to_string(opt_.port) + " (" +
                                 strerror(errno) + ")\n";
      return testkit::LoginOutcome::kNoAnswer;
    }
    sock_ = Socket(fd);
    port_ = opt_.port;
    testkit::ProxyAck pa;
    std::string why;
    testkit::LoginOutcome r;
    if (opt_.record) {
      struct passwd* pw = getpwuid(getuid());
      r = testkit::RecordSession(sock_, opt_.user, opt_.password, pw ? pw->pw_name : opt_.user, &pa, &why,
                                 kReplyTimeoutMs);
      why = "record-level log-in: " + why;
    } else {
      r = testkit::OpenSession(sock_, opt_.user, opt_.password, &pa, &why, kReplyTimeoutMs);
      if (r == testkit::LoginOutcome::kNoAnswer) why += " (a record-level server is reached with --record)";
    }
    if (r != testkit::LoginOutcome::kAccepted)
      *line = "ryxoclient: " + opt_.host + ":" + std::to_string(opt_.port) + " as " + opt_.user + ": " + why + "\n";
    return r;
  }

  // The password asked on the terminal, without echo; false with a line.
  static bool AskPassword(const std::string& user, std::string* pw) {
    struct termios old;
    if (tcgetattr(STDIN_FILENO, &old) != 0) return true;  // no terminal after all: no password
    struct termios quiet = old;
    quiet.c_lflag &= ~(tcflag_t)ECHO;
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    fprintf(stderr, "password of %s: ", user.c_str());
    int c;
    while ((c = getchar()) != EOF && c != '\n') pw->push_back((char)c);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    if (c == EOF && pw->empty()) {
      fprintf(stderr, "ryxoclient: no password given\n");
      return false;
    }
    return true;
  }

  // The connection, for a protocol spoken elsewhere (the SQL shell).
  Socket& sock() { return sock_; }

  // Sends a request and reads its reply (keep-alives skipped).  An error
  // reply prints its status and text and gives false.
  // `after`: frames that follow the request on the socket before its reply.
  bool Call(int32_t id, const std::string& body, testkit::Reply* r, bool quiet = false,
            const std::string& after = "") {
    if (!sock_.Write(testkit::Request(id, body) + after, kReplyTimeoutMs)) return Broken();
    do {
      if (!testkit::ReadReply(sock_, r, kReplyTimeoutMs)) return Broken();
    } while (testkit::IsKeepAlive(r->hdr));
    if (r->hdr.id == kErrorReplyId) {
      if (quiet) return false;
      testkit::ErrorReply e;
      if (!testkit::ParseErrorReply(*r, &e)) e.text = "(no readable message)";
      Status(r->hdr.rcode, e.text);
      return false;
    }
    return true;
  }

  // Assigns a library over a directory: the library's handle, or -1.
  int32_t Assign(const std::string& lib, const std::string& dir, std::string* warning) {
    testkit::AssignReq a;
    a.name = lib;
    a.dir = dir;  // the directory must exist: no create
    about_ = "the library " + lib + " over the directory " + dir;
    lib_ = lib;
    a.owner = Upper(opt_.user);
    a.user = Upper(opt_.user);
    testkit::Reply r;
    if (!Call(kAssign, testkit::AssignBody(a), &r)) return -1;
    std::string msg;
    int32_t libid = -1;
    if (!testkit::ParseAssignReply(r.body, &msg, &libid)) {
      fprintf(stderr, "ryxoclient: the assign reply is malformed\n");
      return -1;
    }
    if (r.hdr.rcode != 0) *warning = Trim(msg);
    return libid;
  }

  // Member names and types of a library, in the order of the directory.
  bool List(int32_t libid, std::vector<std::pair<std::string, std::string>>* out) {
    testkit::Reply r;
    if (!Call(kListOpen, testkit::HandleBody(libid), &r)) return false;
    int32_t lid = 0;
    if (!testkit::ParseListOpen(r.body, &lid)) return Malformed("listing");
    while (true) {
      if (!Call(kListRead, testkit::ListReadBody(lid, kListBatch), &r)) return false;
      std::vector<std::pair<std::string, std::string>> batch;
      if (!testkit::ParseListRead(r.body, &batch)) return Malformed("listing");
      for (const auto& e : batch) out->emplace_back(Trim(e.first), Trim(e.second));
      if (r.hdr.rcode == kListEnd || batch.empty()) break;
    }
    return Call(kListClose, testkit::HandleBody(lid), &r);
  }

  struct Column {
    std::string name;
    bool num = true;
    int32_t length = 8;
    int32_t npos = 0;
  };
  // An index as the open sequence describes it: its name, kind flags,
  // distinct values and columns (numbers from 1).
  struct Index {
    std::string name;
    int32_t flags = 0;
    int64_t values = 0;
    std::vector<int32_t> cols;
  };
  // An open table as its open reply describes it.
  struct Table {
    int32_t id = -1;
    int64_t rows = 0;
    int32_t obslen = 0;
    int32_t wirblk = 0;
    int32_t dport = 0;
    int32_t nindexes = 0;
    int64_t deleted = 0;   // rows marked deleted
    int64_t partsize = 0;  // bytes of a partition of the data, 0: one file
    int32_t gens = 0;      // replies of a cluster's generation slots that follow the indexes
    std::vector<Column> cols;
    std::vector<Index> indexes;
  };

  // Opens a table (`mode` the open mode: output makes it) and reads its
  // description; false with a line printed.
  bool OpenTable(int32_t libid, const std::string& table, int32_t mode, Table* t) {
    // Storage's block size, no generation asked (a cluster opens whole), the
    // table's own segment ratio.
    testkit::OpenReq o;
    o.libid = libid;
    o.name = table;
    o.mode = mode;
    o.blocksize = opt_.block;
    o.user = Upper(opt_.user);
    about_ = "the table " + lib_ + "." + table;
    table_ = lib_ + "." + table;
    testkit::OpenedTable ot;
    testkit::ErrorReply e;
    int32_t rcode = 0;
    switch (testkit::OpenTable(sock_, o, &ot, &e, &rcode, kReplyTimeoutMs)) {
      case testkit::CallOutcome::kError:
        Status(rcode, e.text.empty() ? std::string("(no readable message)") : e.text);
        return false;
      case testkit::CallOutcome::kBroken:
        return Malformed("open");
      case testkit::CallOutcome::kReply:
        break;
    }
    const testkit::TableInfo& x = ot.info;
    t->id = x.id;
    t->rows = x.rows;
    t->obslen = x.obslen;
    t->wirblk = x.wirblk;
    t->dport = x.dport;
    t->nindexes = x.nindexes;
    t->deleted = x.deleted;
    t->partsize = x.partsize;
    t->gens = x.gens;
    for (const testkit::ColumnInfo& ci : ot.cols) {
      Column c;
      c.name = ci.name;
      c.num = ci.type == 1;
      c.npos = ci.npos;
      c.length = ci.length;
      t->cols.push_back(c);
    }
    for (const testkit::IndexInfo& ii : ot.indexes) t->indexes.push_back({ii.name, ii.flags, ii.values, ii.cols});
    return true;
  }

  // The fields of a reply body in turn (the wire client's reader).
  using Fields = ryxowire::Fields;

  // The table's data connection, past its acknowledgement byte.
  bool DataConnection(const Table& t, Socket* d) {
    int fd = Connect(t.dport);
    if (fd < 0) {
      fprintf(stderr, "ryxoclient: no data connection on port %d (%s)\n", t.dport, strerror(errno));
      return false;
    }
    *d = Socket(fd);
    unsigned char b = 0;
    if (!testkit::ReadAckByte(*d, &b, kReplyTimeoutMs)) return Broken();
    return true;
  }

  // Starts an append on the open table.
  bool AppendStart(int32_t openid) {
    std::string b;
    testkit::PutBE32(&b, openid);
    testkit::Reply r;
    if (!Call(kAppendStart, b, &r)) return false;
    return Succeeded(r);
  }

  // Creates and builds an index over columns (numbers from 1).
  bool DefineIndex(int32_t openid, const std::string& name, int32_t flags, const std::vector<int32_t>& cols) {
    std::string b;
    testkit::PutBE32(&b, openid);
    b += Fixed(name, 32);
    testkit::PutBE32(&b, flags);
    testkit::PutBE32(&b, (int32_t)cols.size());
    testkit::PutBE32(&b, (int32_t)cols.size() * 4);
    for (int32_t c : cols) b.append(reinterpret_cast<const char*>(&c), 4);  // host order
    testkit::Reply r;
    if (!Call(kIndexDefine, b, &r)) return false;
    return Succeeded(r);
  }

  // Drops an index of the open table: *missing when it has none of that
  // name.
  bool DropIndex(int32_t openid, const std::string& name, bool* missing) {
    std::string b;
    testkit::PutBE32(&b, openid);
    b += Fixed(name, 32);
    testkit::Reply r;
    if (!Call(kIndexDrop, b, &r)) return false;
    *missing = r.hdr.rcode == kNoIndex;
    return *missing || Succeeded(r);
  }

  // Sets the WHERE clause (its transport form) of the open table's reads.
  bool SetWhere(int32_t openid, const std::string& clause) {
    testkit::Reply r;
    return Call(kWhereSet, testkit::WhereBody(openid, clause), &r) && Succeeded(r);
  }

  // Sets the BY order (column numbers from 1) of the open table's reads.
  bool SetOrder(int32_t openid, const std::vector<int32_t>& cols) {
    testkit::Reply r;
    return Call(kOrder, testkit::OrderBody(openid, cols), &r) && Succeeded(r);
  }

  // Starts a sequential read of every row over the data connection: true
  // with `numbered` telling whether each row comes behind its row number.
  bool GetStart(int32_t openid, bool* numbered) {
    testkit::Reply r;
    if (!Call(kGetStart, testkit::GetStartBody(openid), &r) || !Succeeded(r)) return false;
    if (!testkit::ParseGetStart(r.body, numbered)) return Malformed("read start");
    return true;
  }

  // One column of a grouped select: the aggregate (blank for a group
  // column), the table column (number from 1), its place and length in a
  // delivered record, its kind (true numeric).
  struct GroupColumn {
    std::string func;
    int32_t column = 0;
    int32_t off = 0;
    int32_t len = 8;
    bool num = true;
  };

  // Asks that the next read deliver one record per group of the `ngroup`
  // first columns, in their order, instead of rows.
  bool GroupSelect(int32_t openid, const std::vector<GroupColumn>& cols, int32_t ngroup) {
    int32_t reclen = 0;
    for (const GroupColumn& c : cols) reclen = std::max(reclen, c.off + c.len);
    std::string b;
    auto i32 = [&b](int32_t v) { testkit::PutBE32(&b, v); };
    auto host = [&b](int32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    i32(openid);
    i32((int32_t)cols.size());
    i32(reclen);
    i32((int32_t)cols.size());  // every column is delivered
    i32(reclen);
    i32(ngroup);
    i32(ngroup);  // ordered by the group columns
    i32(0);       // flags
    i32(ngroup * 4);
    for (int32_t k = 0; k < ngroup; ++k) host(cols[(size_t)k].column);  // table columns
    i32(ngroup * 4);
    for (int32_t k = 0; k < ngroup; ++k) host(k + 1);  // select positions, ascending
    i32(0);  // no HAVING
    std::string frames;
    for (const GroupColumn& c : cols) {
      std::string f = Fixed(c.func, 8);
      for (int32_t v : {c.column, 0, c.off, c.len, c.num ? 1 : 2}) testkit::PutBE32(&f, v);
      f += Fixed("", 32);  // no format
      for (int k = 0; k < 3; ++k) testkit::PutBE32(&f, 0);
      frames += testkit::Request(kGroupColumn, f);
    }
    testkit::Reply r;
    if (!Call(kGroupSelect, b, &r, false, frames) || !Succeeded(r)) return false;
    if (r.hdr.id != kGroupReply || r.body.size() < 4) return Malformed("grouped select");
    return true;
  }

  // The status of the table's last transfer on its data connection (an
  // append or a read; a failure printed as any refusal) and its rows.
  bool DataStatus(int32_t openid, int64_t* rows) {
    std::string b;
    testkit::PutBE32(&b, openid);
    testkit::Reply r;
    if (!Call(kDataStatus, b, &r)) return false;
    if (!Succeeded(r)) return false;
    if (r.body.size() < 12) return Malformed("data status");
    *rows = (int64_t)testkit::GetBE32(r.body, 4) << 32 | (uint32_t)testkit::GetBE32(r.body, 8);
    return true;
  }

  // Defines the columns of a table made by OpenTable, one request each.
  bool DefineColumns(int32_t openid, const std::vector<Column>& cols) {
    int32_t obslen = 0;
    for (const Column& c : cols) obslen += c.length;
    int32_t npos = 0;
    for (size_t k = 0; k < cols.size(); ++k) {
      const Column& c = cols[k];
      std::string b;
      auto i32 = [&b](int32_t v) { testkit::PutBE32(&b, v); };
      auto i16 = [&b](int16_t v) {
        b.push_back((char)((uint16_t)v >> 8));
        b.push_back((char)v);
      };
      i32(openid);
      i32(obslen);
      i32((int32_t)cols.size());
      i32((int32_t)k + 1);
      b += Fixed("", 4);
      b += Fixed(c.name, 32);
      b.push_back(c.num ? 1 : 2);  // type: numeric or character
      b.push_back(0);              // subtype
      b += std::string(3, '\0');
      b.push_back(0);  // sort
      b.push_back(0);  // justification
      b.push_back(0);
      i32(0);  // label length
      i32(0);  // flags
      i32(npos);
      i16((int16_t)c.length);
      i32((int32_t)k + 1);  // column number
      b += Fixed("", 32);   // format
      i16(0);
      i16(0);
      b += Fixed("", 32);  // informat
      i16(0);
      i16(0);
      i32(0);  // flags of this server
      b += std::string(12, '\0');
      i32(0);  // npos2
      i32(0);  // nipos
      i32(0);  // nlng2
      i32(0);  // precision
      i16(0);  // scale
      i16(0);  // attributes
      b.push_back(0);
      testkit::Reply r;
      if (!Call(kColumnDefine, b, &r)) return false;
      npos += c.length;
    }
    return true;
  }

  // What the close of a table that took rows reports: the rows a unique
  // index kept out, and the first index that did.
  struct CloseReport {
    int64_t rows = 0;
    int64_t dups = 0;
    std::string index;
  };

  bool CloseTable(int32_t openid, CloseReport* rep = nullptr) {
    testkit::Reply r;
    if (!Call(kTableClose, testkit::CloseBody(openid), &r)) return false;
    if (rep) {
      // Row count, rows kept out by a unique index, the reject table, the
      // column and the index that kept them out.
      Fields f{r.body, 0};
      f.SkipCounted();  // message
      rep->rows = f.I64();
      rep->dups = f.I64();
      if (f.Has(72)) rep->index = Trim(r.body.substr(f.at + 40, 32));
      if (!f.ok) return Malformed("close");
    }
    if (r.hdr.rcode != 0) {
      std::string msg;
      size_t off = 0;
      Counted(r.body, &off, &msg);
      Status(r.hdr.rcode, msg);
      return r.hdr.rcode > 0;
    }
    return true;
  }

  // 1 when the table (or the member of another type) exists, 0 when it
  // does not, -1 on a failure (printed).
  int Exists(int32_t libid, const std::string& name, const std::string& type = kTableType) {
    const std::string b = testkit::MemberBody(libid, name, type);
    about_ = (type == kTableType ? "the table " : "the member ") + lib_ + "." + name;
    testkit::Reply r;
    if (Call(kMemberExists, b, &r, true)) return r.hdr.rcode == 0 ? 1 : 0;
    if (r.hdr.id == kErrorReplyId && r.hdr.rcode == kNotFound) return 0;
    if (r.hdr.id == kErrorReplyId) {
      testkit::ErrorReply e;
      testkit::ParseErrorReply(r, &e);
      Status(r.hdr.rcode, e.text);
    }
    return -1;
  }

  // Deletes a member, or renames it when `newname` is given.
  bool Member(int32_t libid, const std::string& name, const std::string& newname) {
    const std::string b = newname.empty() ? testkit::MemberBody(libid, name, kTableType)
                                          : testkit::RenameBody(libid, name, kTableType, newname, kTableType);
    about_ = "the table " + lib_ + "." + name;
    testkit::Reply r;
    if (!Call(newname.empty() ? kMemberDelete : kMemberRename, b, &r)) return false;
    if (r.hdr.rcode == kNoMember) {
      fprintf(stderr, "ryxoclient: the table %s.%s does not exist (status 0x%X)\n", lib_.c_str(), name.c_str(),
              (unsigned)r.hdr.rcode);
      return false;
    }
    return Succeeded(r);
  }

  // What the repair request did to one index: its name, the result code
  // (0 repaired or accepted, 900 dropped, else the failure) and the
  // server's lines about it.
  struct Repaired {
    std::string name;
    int32_t code = 0;
    bool nospace = false;  // storage gave up: no index after this one was handled
    std::string lines;
  };

  // Sends the repair request of a table: *marked tells whether the table's
  // damage mark was cleared, `out` gets one entry per index the server
  // acted on.  False with a line printed.
  // A view (`type` VIEW) answers one entry per finding instead: the member
  // it is about, 0 when it was mended, and its line.
  bool Repair(int32_t libid, const std::string& name, bool* marked, std::vector<Repaired>* out,
              const std::string& type = kTableType) {
    std::string b;
    testkit::PutBE32(&b, libid);
    b += Fixed(name, 32) + Fixed(type, 8);
    b += std::string(8, '\0');  // no creation or modification date
    about_ = (type == kTableType ? "the table " : "the view ") + lib_ + "." + name;
    testkit::Reply r;
    if (!Call(kRepair, b, &r)) return false;
    if (!Succeeded(r)) return false;
    if (r.body.size() < 4) return Malformed("repair");
    constexpr int32_t kMarkCleared = 776;
    *marked = r.hdr.rcode == kMarkCleared;
    int32_t n = testkit::GetBE32(r.body, 0);
    if (n < 0 || n > 32767) return Malformed("repair");
    for (int32_t k = 0; k < n; ++k) {
      do {
        if (!testkit::ReadReply(sock_, &r, kReplyTimeoutMs)) return Broken();
      } while (testkit::IsKeepAlive(r.hdr));
      if (r.hdr.id != kRepairIndexReply) return Malformed("repair");
      Repaired x;
      size_t off = 0;
      if (!Counted(r.body, &off, &x.lines) || off + 32 > r.body.size()) return Malformed("repair");
      x.name = Trim(r.body.substr(off, 32));
      x.code = r.hdr.rcode;
      // Code 1 with the class of a failure: storage ran out of room.
      x.nospace = r.hdr.rcode == 1 && r.hdr.rclass == 2;
      out->push_back(x);
      if (x.nospace) break;
    }
    return true;
  }

  bool Release(int32_t libid) {
    std::string b;
    testkit::PutBE32(&b, libid);
    testkit::Reply r;
    if (!Call(kRelease, b, &r)) return false;
    if (r.hdr.rcode != 0) {
      std::string msg;
      size_t off = 0;
      Counted(r.body, &off, &msg);
      Status(r.hdr.rcode, Trim(msg));
      return r.hdr.rcode >= 0;
    }
    return true;
  }

  // The operator port's listings of the libraries (command 40) and the
  // open tables (42) of the worker listening on `oport`, printed as CSV;
  // the operator proves who it is with the user's token.
  bool OperatorListing(int oport) {
    int fd = Connect(oport);
    if (fd < 0) {
      fprintf(stderr, "ryxoclient: no operator port at %s:%d (%s)\n", opt_.host.c_str(), oport, strerror(errno));
      return false;
    }
    sock_ = Socket(fd);
    port_ = oport;
    unsigned char tok[kTokenLen];
    std::string ack;
    if (!UserToken(opt_.user, "", tok) || !sock_.Write(std::string(reinterpret_cast<char*>(tok), kTokenLen), kReplyTimeoutMs) ||
        !sock_.ReadExact(3, &ack, kReplyTimeoutMs) || ack != "ACK") {
      fprintf(stderr, "ryxoclient: the operator port at %s:%d did not take the token\n", opt_.host.c_str(), oport);
      return false;
    }
    std::vector<testkit::Reply> libs, tables;
    if (!OperatorRecords(kOperLibraries, &libs) || !OperatorRecords(kOperTables, &tables)) return false;
    printf("library,owner,path\n");
    for (const testkit::Reply& r : libs) {
      Fields f{r.body, 8};
      int32_t n = f.I32();
      if (n < 0 || !f.Has((size_t)n + 20)) return Malformed("library listing");
      std::string path = r.body.substr(f.at, (size_t)n);
      f.Skip((size_t)n);
      printf("%s,%s,%s\n", Trim(r.body.substr(f.at + 12, 8)).c_str(), Trim(r.body.substr(f.at, 8)).c_str(),
             path.c_str());
    }
    printf("table,owner,state\n");
    for (const testkit::Reply& r : tables) {
      if (r.body.size() < 64) return Malformed("table listing");
      printf("%s.%s,%s,%d\n", Trim(r.body.substr(8, 8)).c_str(), Trim(r.body.substr(16, 32)).c_str(),
             Trim(r.body.substr(48, 8)).c_str(), (int)testkit::GetBE32(r.body, 60));
    }
    return true;
  }

 private:
  static constexpr int32_t kOperLibraries = 40;
  static constexpr int32_t kOperTables = 42;

  // The records of an operator listing: each starts with their count; a
  // listing without any is one record of count 0.
  bool OperatorRecords(int32_t id, std::vector<testkit::Reply>* out) {
    testkit::Reply r;
    if (!Call(id, "", &r)) return false;
    if (r.body.size() < 8) return Malformed("operator listing");
    int32_t n = testkit::GetBE32(r.body, 0);
    if (n < 0 || n > 1000000) return Malformed("operator listing");
    for (int32_t k = 0; k < n; ++k) {
      if (k > 0) {
        do {
          if (!testkit::ReadReply(sock_, &r, kReplyTimeoutMs)) return Broken();
        } while (testkit::IsKeepAlive(r.hdr));
        if (r.hdr.id == kErrorReplyId || r.body.size() < 8) return Malformed("operator listing");
      }
      out->push_back(r);
    }
    return true;
  }

  // One line for a status: what the request was about, the server's text
  // (or words for the statuses whose text is only an argument), and the
  // status in hexadecimal as the server's log shows it.
  void Status(int32_t rcode, const std::string& text) const {
    const int32_t st = testkit::ServerStatus(rcode);
    char code[32];
    snprintf(code, sizeof code, st < 0 ? "0x%08X" : "0x%X", (unsigned)st);
    const std::string t = Trim(text);
    const std::string who = about_.empty() ? "the request" : about_;
    std::string line;
    switch ((uint32_t)st) {
      case 0x80000340u:  // the text is the process id of the holder
        line = who + " is in use by another connection (its worker is process " + t + "); try again when it is done";
        break;
      case 0x8000037Eu:
        line = who + " is in use by another connection of this worker (" + t + ")";
        break;
      case 0x8000033Fu:
        line = who + " is in use by this connection already";
        break;
      case 0x80000225u:
        line = who + " was not found" + (t.empty() ? "" : ": " + t);
        break;
      case 0x80000523u:
        line = who + ": a key is already in a unique index";
        break;
      case 0x80000345u:  // after a crash: the repair request mends them
        line = who + " has damaged indexes; repair them with: ryxoclient repair " +
               (table_.empty() ? std::string("LIB.TABLE") : table_);
        break;
      default:
        line = who + ": " + (t.empty() ? std::string("the server refused it") : t);
    }
    fprintf(stderr, "ryxoclient: %s (status %s)\n", line.c_str(), code);
  }
  // False, with the status printed, for a reply with a failure status.
  bool Succeeded(const testkit::Reply& r) const {
    if (r.hdr.rcode >= 0) return true;
    std::string msg;
    size_t off = 0;
    Counted(r.body, &off, &msg);
    Status(r.hdr.rcode, msg);
    return false;
  }
  static bool Malformed(const char* what) {
    fprintf(stderr, "ryxoclient: the server's %s reply is malformed\n", what);
    return false;
  }
  bool Broken() {
    fprintf(stderr, "ryxoclient: the connection to %s:%d broke\n", opt_.host.c_str(), port_);
    return false;
  }
  static std::string Fixed(const std::string& s, size_t n) {
    std::string f = s.substr(0, n);
    f.resize(n, ' ');
    return f;
  }
  static void Text(std::string* b, const std::string& s) {
    testkit::PutBE32(b, (int32_t)s.size());
    *b += s;
  }
  static bool Counted(const std::string& body, size_t* off, std::string* out) {
    if (*off + 4 > body.size()) return false;
    int32_t n = testkit::GetBE32(body, *off);
    if (n < 0 || (size_t)n > body.size() - *off - 4) return false;
    *out = body.substr(*off + 4, (size_t)n);
    *off += 4 + (size_t)n;
    return true;
  }
  static std::string Trim(std::string s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n')) s.erase(0, 1);
    while (!s.empty() && (s.back() == '\0' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }

  Options opt_;
  std::string about_;  // what the requests are about, for the status lines
  std::string lib_;    // the library assigned
  std::string table_;  // LIB.TABLE of the last table opened
  int gaierr_ = 0;     // the host name lookup's failure
  int port_ = 0;  // the port of sock_
  Socket sock_;
};

// ------------------------------------------------------------ subcommands

int CmdAssign(const Options& o, const std::vector<std::string>& a) {
  std::string lib = Upper(a[0]);
  char* real = realpath(a[1].c_str(), nullptr);
  std::string dir = real ? real : a[1];
  free(real);
  Conn c(o);
  if (!c.Open()) return kExitFail;
  std::string warning;
  int32_t id = c.Assign(lib, dir, &warning);
  if (id < 0) return kExitFail;
  if (!warning.empty()) fprintf(stderr, "ryxoclient: warning: %s\n", warning.c_str());
  if (!c.Release(id)) return kExitFail;
  auto libs = ReadLibs();
  libs[lib] = dir;
  if (!WriteLibs(libs)) {
    fprintf(stderr, "ryxoclient: cannot write the library file %s\n", LibFile().c_str());
    return kExitFail;
  }
  printf("%s assigned to %s\n", lib.c_str(), dir.c_str());
  return kExitOk;
}

int CmdRelease(const Options& o, const std::vector<std::string>& a) {
  std::string lib = Upper(a[0]);
  auto libs = ReadLibs();
  auto it = libs.find(lib);
  if (it == libs.end()) {
    fprintf(stderr, "ryxoclient: library %s is not assigned\n", lib.c_str());
    return kExitFail;
  }
  Conn c(o);
  if (!c.Open()) return kExitFail;
  std::string warning;
  int32_t id = c.Assign(lib, it->second, &warning);
  if (id >= 0 && !c.Release(id)) return kExitFail;
  // A library whose directory went away is forgotten all the same.
  libs.erase(it);
  if (!WriteLibs(libs)) {
    fprintf(stderr, "ryxoclient: cannot write the library file %s\n", LibFile().c_str());
    return kExitFail;
  }
  printf("%s released\n", lib.c_str());
  return kExitOk;
}

// A connection with a recorded library assigned on it.
class LibConn {
 public:
  explicit LibConn(const Options& o) : c_(o) {}
  ~LibConn() {
    if (id_ >= 0) c_.Release(id_);
  }
  // A line on failure.
  bool Open(const std::string& lib) {
    auto libs = ReadLibs();
    auto it = libs.find(lib);
    if (it == libs.end()) {
      fprintf(stderr, "ryxoclient: library %s is not assigned (ryxoclient assign %s DIRECTORY)\n", lib.c_str(),
              lib.c_str());
      return false;
    }
    if (!c_.Open()) return false;
    std::string warning;
    id_ = c_.Assign(lib, it->second, &warning);
    return id_ >= 0;
  }
  Conn& conn() { return c_; }
  int32_t id() const { return id_; }

 private:
  Conn c_;
  int32_t id_ = -1;
};

// COLUMN:TYPE:LENGTH, TYPE num or char; a numeric column is 3 to 8 bytes.
bool ParseColumn(const std::string& arg, Conn::Column* c, std::string* err) {
  size_t a = arg.find(':');
  size_t b = a == std::string::npos ? a : arg.find(':', a + 1);
  if (b == std::string::npos) {
    *err = "'" + arg + "' is not COLUMN:TYPE:LENGTH";
    return false;
  }
  c->name = Upper(arg.substr(0, a));
  std::string type = Upper(arg.substr(a + 1, b - a - 1));
  long len = 0;
  std::string why;
  if (!NameFits(c->name, kMemberNameMax, &why)) {
    *err = "'" + arg.substr(0, a) + "' is not a column name: " + why;
    return false;
  }
  if (type == "NUM" || type == "N") {
    c->num = true;
  } else if (type == "CHAR" || type == "C") {
    c->num = false;
  } else {
    *err = "column type '" + arg.substr(a + 1, b - a - 1) + "' is not num or char";
    return false;
  }
  std::string l = arg.substr(b + 1);
  char* end = nullptr;
  errno = 0;
  len = l.empty() ? 0 : strtol(l.c_str(), &end, 10);
  if (l.empty() || *end != '\0' || (c->num ? (len < 3 || len > 8) : (len < 1 || len > 32767))) {
    *err = "column length '" + l + "' of " + c->name + " is not " + (c->num ? "3 to 8" : "1 to 32767");
    return false;
  }
  c->length = (int32_t)len;
  return true;
}

int CmdCreate(const Options& o, const std::vector<std::string>& a) {
  std::string lib, table;
  SplitTable(a[0], &lib, &table);
  std::vector<Conn::Column> cols;
  for (size_t k = 1; k < a.size(); ++k) {
    Conn::Column c;
    std::string err;
    if (!ParseColumn(a[k], &c, &err)) return Usage(err);
    for (const Conn::Column& d : cols)
      if (d.name == c.name) return Usage("column " + c.name + " is named twice");
    cols.push_back(c);
  }
  LibConn lc(o);
  if (!lc.Open(lib)) return kExitFail;
  // Opening for output would replace a table of that name: refused here.
  int exists = lc.conn().Exists(lc.id(), table);
  if (exists != 0) {
    if (exists > 0) fprintf(stderr, "ryxoclient: the table %s.%s exists already\n", lib.c_str(), table.c_str());
    return kExitFail;
  }
  Conn::Table t;
  if (!lc.conn().OpenTable(lc.id(), table, kOpenOutput, &t)) return kExitFail;
  if (!lc.conn().DefineColumns(t.id, cols) || !lc.conn().CloseTable(t.id)) return kExitFail;
  printf("%s.%s created with %zu columns\n", lib.c_str(), table.c_str(), cols.size());
  return kExitOk;
}

// One CSV record of a line: fields split at commas, "quoted" fields with
// "" for a quote; false for an unclosed quote.
bool CsvFields(const std::string& line, std::vector<std::string>* out) {
  out->clear();
  std::string f;
  size_t i = 0;
  bool quoted = false;
  while (true) {
    if (i == line.size()) {
      if (quoted) return false;
      out->push_back(f);
      return true;
    }
    char c = line[i++];
    if (quoted) {
      if (c != '"') {
        f.push_back(c);
      } else if (i < line.size() && line[i] == '"') {
        f.push_back('"');
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out->push_back(f);
      f.clear();
    } else {
      f.push_back(c);
    }
  }
}

std::string Strip(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// A decimal number as people write it: a sign, digits with at most one
// point, an exponent; not hexadecimal, "inf" or "nan".  Numbers too small
// for a double's normal range load as the denormal (or zero) they round
// to; too large ones are refused.
bool DecimalNumber(const std::string& v, double* d) {
  size_t i = 0, digits = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  for (; i < v.size() && isdigit((unsigned char)v[i]); ++i) ++digits;
  if (i < v.size() && v[i] == '.')
    for (++i; i < v.size() && isdigit((unsigned char)v[i]); ++i) ++digits;
  if (digits == 0) return false;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    size_t e = i;
    while (i < v.size() && isdigit((unsigned char)v[i])) ++i;
    if (i == e) return false;
  }
  if (i != v.size()) return false;
  errno = 0;
  *d = strtod(v.c_str(), nullptr);
  return std::isfinite(*d);
}

// The missing value ".": what an empty numeric field loads as.
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

// Puts one record into a row of the table; false with the reason.  A
// number that a numeric column shorter than 8 bytes cannot hold exactly is
// counted in rounded[k].
bool PutRow(const std::vector<Conn::Column>& cols, const std::vector<std::string>& f, char* row, std::string* err,
            std::vector<int64_t>* rounded) {
  if (f.size() != cols.size()) {
    *err = std::to_string(f.size()) + " fields, the table has " + std::to_string(cols.size()) + " columns";
    return false;
  }
  for (size_t k = 0; k < cols.size(); ++k) {
    const Conn::Column& c = cols[k];
    char* at = row + c.npos;
    if (c.num) {
      std::string v = Strip(f[k]);
      double d = 0;
      char b[8];
      if (v.empty()) {
        memcpy(b, &kMissingBits, 8);
      } else if (!DecimalNumber(v, &d)) {
        *err = "'" + f[k] + "' of column " + c.name + " is not a number";
        return false;
      } else {
        memcpy(b, &d, 8);
      }
      // A shorter numeric column keeps the high-order bytes.
      memcpy(at, b + 8 - c.length, (size_t)c.length);
      if (c.length < 8 && memcmp(b, "\0\0\0\0\0", (size_t)(8 - c.length)) != 0) ++(*rounded)[k];
    } else {
      if (f[k].size() > (size_t)c.length) {
        *err = "'" + f[k] + "' is longer than column " + c.name + " (" + std::to_string(c.length) + ")";
        return false;
      }
      memset(at, ' ', (size_t)c.length);
      memcpy(at, f[k].data(), f[k].size());
    }
  }
  return true;
}

// "1 row", "2 rows".
std::string Rows(int64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

bool g_stats = false;  // --stats
bool g_shared = false;  // load: the table opened shared

// The line of --stats: rows and the messages that carried them.
void Stats(int64_t rows, int64_t messages, int32_t perblock) {
  fprintf(stderr, "ryxoclient: %s in %lld message%s of up to %d rows\n", Rows(rows).c_str(), (long long)messages,
          messages == 1 ? "" : "s", (int)perblock);
}

// A load's progress: "N rows, R MB/s".
std::string LoadRate(int64_t rows, int64_t bytes, double secs) {
  char b[96];
  snprintf(b, sizeof b, "%lld rows, %.1f MB/s", (long long)rows, secs > 0 ? (double)bytes / 1e6 / secs : 0.0);
  return b;
}

int CmdLoad(const Options& o, const std::vector<std::string>& a) {
  std::string lib, table;
  SplitTable(a[0], &lib, &table);
  FILE* in = fopen(a[1].c_str(), "r");
  if (!in) {
    fprintf(stderr, "ryxoclient: cannot read %s: %s\n", a[1].c_str(), strerror(errno));
    return kExitFail;
  }
  // Only a file or a pipe holds rows: a directory is refused before
  // anything is sent.
  struct stat st;
  if (fstat(fileno(in), &st) != 0 || S_ISDIR(st.st_mode)) {
    fprintf(stderr, "ryxoclient: cannot read %s: %s\n", a[1].c_str(),
            S_ISDIR(st.st_mode) ? "it is a directory" : strerror(errno));
    fclose(in);
    return kExitFail;
  }
  LibConn lc(o);
  Conn::Table t;
  Socket d;
  if (!lc.Open(lib) || !lc.conn().OpenTable(lc.id(), table, g_shared ? kOpenUpdate | kOpenShared : kOpenUpdate, &t)) {
    fclose(in);
    return kExitFail;
  }
  if (t.cols.empty() || t.obslen < 1) {
    fclose(in);
    fprintf(stderr, "ryxoclient: the table %s.%s has no columns\n", lib.c_str(), table.c_str());
    return kExitFail;
  }
  if (!lc.conn().DataConnection(t, &d) || !lc.conn().AppendStart(t.id)) {
    fclose(in);
    return kExitFail;
  }
  int32_t per = t.wirblk >= t.obslen ? t.wirblk / t.obslen : 1;
  int64_t messages = 0;
  std::string frame(8 + (size_t)per * (size_t)t.obslen, '\0');
  int32_t inframe = 0;
  bool ok = true;
  // A frame: its header {-bytes, 0} (plain rows) in host order, the rows.
  auto flush = [&]() {
    int32_t hdr[2] = {-(int32_t)((size_t)inframe * (size_t)t.obslen), 0};
    memcpy(&frame[0], hdr, 8);
    if (!d.Write(frame.substr(0, 8 + (size_t)inframe * (size_t)t.obslen), kReplyTimeoutMs)) ok = false;
    inframe = 0;
    ++messages;
  };
  // The rows and rate so far, on a terminal.
  progress::Line note;
  const double t0 = progress::Seconds();
  double shown = t0;
  int64_t sent = 0, bytes = 0, lineno = 0;
  int64_t first = 0;  // the line where the record being read starts
  bool open = false;  // a quoted field goes on on the next line
  std::string bad, rec;
  std::vector<std::string> fields;
  std::vector<int64_t> rounded(t.cols.size(), 0);
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while (ok && (n = getline(&line, &cap, in)) >= 0) {
    ++lineno;
    std::string l(line, (size_t)n);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    if (lineno == 1 && l.compare(0, 3, "\xEF\xBB\xBF") == 0) l.erase(0, 3);  // a UTF-8 byte-order mark
    bytes += n;
    if (open) {
      rec += "\n" + l;
    } else if (l.empty()) {
      continue;
    } else {
      rec = l;
      first = lineno;
    }
    std::string why;
    open = !CsvFields(rec, &fields);
    if (open) continue;
    if (first == 1 && fields.size() == t.cols.size()) {
      bool header = true;
      for (size_t k = 0; k < fields.size(); ++k) header = header && Upper(Strip(fields[k])) == Upper(t.cols[k].name);
      if (header) continue;
    }
    if (!PutRow(t.cols, fields, &frame[8 + (size_t)inframe * (size_t)t.obslen], &why, &rounded)) {
      bad = a[1] + ":" + std::to_string(first) + ": " + why;
      break;
    }
    ++sent;
    if (++inframe == per) flush();
    if (note.on() && sent % 4096 == 0 && progress::Seconds() - shown >= 0.5) {
      shown = progress::Seconds();
      note.Show(LoadRate(sent, bytes, shown - t0));
    }
  }
  if (ok && bad.empty() && ferror(in)) bad = a[1] + ": " + strerror(errno);
  if (ok && bad.empty() && open) bad = a[1] + ":" + std::to_string(first) + ": an unclosed quote";
  free(line);
  fclose(in);
  // The rows before a bad line are kept: what is buffered goes, then the end.
  if (ok && inframe > 0) flush();
  if (ok) {
    int32_t end[2] = {0, 0};
    ok = d.Write(std::string(reinterpret_cast<char*>(end), 8), kReplyTimeoutMs);
  }
  note.End(LoadRate(sent, bytes, progress::Seconds() - t0));
  if (!ok) {
    // The server ends the data connection when the append fails: the
    // append status tells why (its failure is printed), and only a load
    // the server found nothing wrong with has lost its connection.
    int64_t total = 0;
    if (lc.conn().DataStatus(t.id, &total)) {
      // Other clients' shared loads add to the table's count.
      if (g_shared)
        fprintf(stderr, "ryxoclient: the data connection broke\n");
      else
        fprintf(stderr, "ryxoclient: the data connection broke; %s of this load stored\n",
                Rows(total - t.rows).c_str());
    }
    return kExitFail;
  }
  d.WaitClosed(kReplyTimeoutMs);
  int64_t total = 0;
  Conn::CloseReport rep;
  if (!lc.conn().DataStatus(t.id, &total) || !lc.conn().CloseTable(t.id, &rep)) return kExitFail;
  // The status counts the table's rows, those of shared loads of other
  // clients too: a shared load wrote the rows it sent.
  int64_t written = g_shared ? sent : total - t.rows;
  if (g_stats) Stats(sent, messages, per);
  if (!bad.empty()) {
    fprintf(stderr, "ryxoclient: %s; %s before it %s loaded\n", bad.c_str(), Rows(written).c_str(),
            written == 1 ? "was" : "were");
    return kExitFail;
  }
  printf("%s loaded into %s.%s\n", Rows(written).c_str(), lib.c_str(), table.c_str());
  for (size_t k = 0; k < t.cols.size(); ++k)
    if (rounded[k] > 0)
      fprintf(stderr, "ryxoclient: %s: %lld value%s rounded to the column's %d bytes\n", t.cols[k].name.c_str(),
              (long long)rounded[k], rounded[k] == 1 ? "" : "s", (int)t.cols[k].length);
  if (rep.dups > 0) {
    // A unique index keeps out the rows whose key it holds already.
    fprintf(stderr, "ryxoclient: %s not stored: %s key%s already in the unique index %s\n", Rows(rep.dups).c_str(),
            rep.dups == 1 ? "its" : "their", rep.dups == 1 ? " is" : "s are", rep.index.c_str());
    return kExitFail;
  }
  return kExitOk;
}

// Column numbers (from 1) of names; false with a line printed.
bool ColumnNumbers(const Conn::Table& t, const std::vector<std::string>& names, std::vector<int32_t>* out) {
  for (const std::string& n : names) {
    std::string u = Upper(n);
    size_t k = 0;
    while (k < t.cols.size() && Upper(t.cols[k].name) != u) ++k;
    if (k == t.cols.size()) {
      fprintf(stderr, "ryxoclient: the table has no column %s\n", u.c_str());
      return false;
    }
    out->push_back((int32_t)k + 1);
  }
  return true;
}

bool g_bitmap = false;  // index: the hybrid kind
bool g_unique = false;  // index: a unique hybrid index

int CmdIndex(const Options& o, const std::vector<std::string>& a) {
  std::string lib, table;
  SplitTable(a[0], &lib, &table);
  std::string name = Upper(a[1]);
  LibConn lc(o);
  Conn::Table t;
  if (!lc.Open(lib) || !lc.conn().OpenTable(lc.id(), table, kOpenUtility, &t)) return kExitFail;
  std::vector<int32_t> cols;
  if (!ColumnNumbers(t, std::vector<std::string>(a.begin() + 2, a.end()), &cols)) return kExitFail;
  int32_t kind = g_unique ? kIndexHybrid | kIndexUnique : g_bitmap ? kIndexHybrid : kIndexBtree;
  if (!lc.conn().DefineIndex(t.id, name, kind, cols) ||
      !lc.conn().CloseTable(t.id))
    return kExitFail;
  printf("index %s of %s.%s built\n", name.c_str(), lib.c_str(), table.c_str());
  return kExitOk;
}

int CmdDropIndex(const Options& o, const std::vector<std::string>& a) {
  std::string lib, table;
  SplitTable(a[0], &lib, &table);
  std::string name = Upper(a[1]);
  LibConn lc(o);
  Conn::Table t;
  bool missing = false;
  if (!lc.Open(lib) || !lc.conn().OpenTable(lc.id(), table, kOpenUtility, &t) ||
      !lc.conn().DropIndex(t.id, name, &missing) || !lc.conn().CloseTable(t.id))
    return kExitFail;
  if (missing) {
    fprintf(stderr, "ryxoclient: the table %s.%s has no index %s (status 0x%X)\n", lib.c_str(), table.c_str(),
            name.c_str(), (unsigned)kNoIndex);
    return kExitFail;
  }
  printf("index %s of %s.%s dropped\n", name.c_str(), lib.c_str(), table.c_str());
  return kExitOk;
}

// Read options that need the server's WHERE and order requests, which
// this client does not send yet.
struct ReadOptions {
  bool where = false;
  std::string wheretext;
  std::vector<std::string> by;
  std::vector<std::string> columns;
  long limit = -1;
};
ReadOptions g_read;

// A column's value as text: a number as "%.15g" (a missing value empty), a
// text without its trailing blanks.
std::string Field(const Conn::Column& c, const char* p) {
  if (c.num) {
    char b[8] = {};
    memcpy(b + 8 - c.length, p, (size_t)c.length);
    double d;
    memcpy(&d, b, 8);
    if (std::isnan(d)) return "";
    char out[64];
    snprintf(out, sizeof out, "%.15g", d);
    return out;
  }
  std::string v(p, (size_t)c.length);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.pop_back();
  return v;
}

using sqlsh::CsvQuote;

// How the rows of a read are shown: CSV lines, or (for --format table) an
// aligned table printed once every row is in.
enum class Format { kCsv, kTable };
Format g_format = Format::kCsv;

// Receives the header, then the fields of each row.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Row(const std::vector<std::string>& fields) = 0;
  virtual void End() {}
};

class CsvSink : public Sink {
 public:
  void Row(const std::vector<std::string>& f) override {
    std::string line;
    for (size_t k = 0; k < f.size(); ++k) line += (k ? "," : "") + CsvQuote(f[k]);
    printf("%s\n", line.c_str());
  }
};

// Columns padded to their widest field, numbers to the right.
class TableSink : public Sink {
 public:
  explicit TableSink(std::vector<bool> right) : right_(std::move(right)) {}
  void Row(const std::vector<std::string>& f) override { rows_.push_back(f); }
  void End() override {
    std::vector<size_t> w(right_.size(), 0);
    for (const auto& r : rows_)
      for (size_t k = 0; k < r.size() && k < w.size(); ++k) w[k] = std::max(w[k], r[k].size());
    for (size_t n = 0; n < rows_.size(); ++n) {
      std::string line;
      for (size_t k = 0; k < rows_[n].size() && k < w.size(); ++k) {
        std::string pad(w[k] - rows_[n][k].size(), ' ');
        line += (k ? "  " : "") + (right_[k] ? pad + rows_[n][k] : rows_[n][k] + pad);
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      printf("%s\n", line.c_str());
      if (n == 0) {
        std::string rule;
        for (size_t k = 0; k < w.size(); ++k) rule += (k ? "  " : "") + std::string(w[k], '-');
        printf("%s\n", rule.c_str());
      }
    }
  }

 private:
  std::vector<bool> right_;
  std::vector<std::vector<std::string>> rows_;
};

// What came over a data connection.
struct Transfer {
  bool broke = false;    // the data connection ended before its end mark
  int64_t rows = 0;
  int64_t messages = 0;  // frames with rows
  int32_t most = 0;      // rows of the fullest frame
};

// Reads a read's frames on the data connection to the end-of-data mark:
// records of `reclen` bytes (behind their row numbers when `numbered`),
// handed to `sink` as the fields of the columns `show`, header first (no
// sink: only counted); at most `limit` of them (-1: all).  False with a
// line printed, but for a broken connection (tr->broke), which the caller
// explains (ReadFailed).
bool Deliver(Socket& d, size_t reclen, bool numbered, const std::vector<Conn::Column>& show, Sink* sink, long limit,
             Transfer* tr) {
  const size_t skip = numbered ? 8 : 0;
  const size_t rowlen = reclen + skip;
  std::vector<std::string> fields(show.size());
  if (sink) {
    for (size_t k = 0; k < show.size(); ++k) fields[k] = show[k].name;
    sink->Row(fields);
  }
  *tr = Transfer();
  bool done = false;
  while (!done) {
    testkit::DataFrame f;
    if (!testkit::ReadDataFrame(d, &f, kReplyTimeoutMs)) {
      tr->broke = true;
      return false;
    }
    if (f.end()) break;
    if (f.compressed() || f.data.size() % rowlen != 0) {
      fprintf(stderr, "ryxoclient: a data frame of %zu bytes holds no whole rows\n", f.data.size());
      return false;
    }
    ++tr->messages;
    tr->most = std::max(tr->most, (int32_t)(f.data.size() / rowlen));
    for (size_t at = 0; at < f.data.size(); at += rowlen) {
      if (limit >= 0 && tr->rows >= limit) {
        done = true;
        break;
      }
      ++tr->rows;
      if (!sink) continue;
      const char* row = f.data.data() + at + skip;
      for (size_t k = 0; k < show.size(); ++k) fields[k] = Field(show[k], row + show[k].npos);
      sink->Row(fields);
    }
  }
  if (sink) sink->End();
  if (g_stats) Stats(tr->rows, tr->messages, tr->most);
  return true;
}

// A read that failed on its data connection: when the connection broke,
// the server ended it because the read failed, and the table's status
// says why (the data connection's break is all that is known otherwise).
int ReadFailed(LibConn& lc, const Conn::Table& t, const Transfer& tr) {
  if (!tr.broke) return kExitFail;
  int64_t rows = 0;
  if (lc.conn().DataStatus(t.id, &rows)) fprintf(stderr, "ryxoclient: the data connection broke\n");
  return kExitFail;
}

// Delivers to the sink of the chosen format.
bool Show(Socket& d, size_t reclen, bool numbered, const std::vector<Conn::Column>& show, long limit, Transfer* tr) {
  if (g_format == Format::kCsv) {
    CsvSink csv;
    return Deliver(d, reclen, numbered, show, &csv, limit, tr);
  }
  std::vector<bool> right;
  for (const Conn::Column& c : show) right.push_back(c.num);
  TableSink table(right);
  return Deliver(d, reclen, numbered, show, &table, limit, tr);
}

// Opens the table an argument LIB.TABLE (checked before) names on a
// connection of its own, for reading; false with a line printed.
bool OpenForReading(LibConn& lc, const std::string& arg, Conn::Table* t) {
  std::string lib, table;
  SplitTable(arg, &lib, &table);
  return lc.Open(lib) && lc.conn().OpenTable(lc.id(), table, kOpenInput, t);
}

// Sets the --where text of the command line on the open table; true when
// there is none.  False with a line printed.
bool ApplyWhere(LibConn& lc, const Conn::Table& t) {
  if (g_read.where) {
    std::vector<Term> terms;
    std::string err;
    ParseWhere(g_read.wheretext, &terms, &err);  // checked before connecting
    std::map<std::string, ColInfo> info;
    // Column names match in any case (a table made by SQL keeps them as
    // typed).
    for (size_t k = 0; k < t.cols.size(); ++k)
      info[Upper(t.cols[k].name)] = {(int32_t)k + 1, t.cols[k].length, t.cols[k].name};
    testkit::WhNode root;
    if (!WhereTree(terms, info, &root, &err)) {
      fprintf(stderr, "ryxoclient: %s\n", err.c_str());
      return false;
    }
    if (!lc.conn().SetWhere(t.id, testkit::WhEncode(root))) return false;
  }
  return true;
}

// read: the rows of the table, as CSV or an aligned table.
int CmdRead(const Options& o, const std::vector<std::string>& a) {
  LibConn lc(o);
  Conn::Table t;
  Socket d;
  if (!OpenForReading(lc, a[0], &t)) return kExitFail;
  std::vector<int32_t> show;
  if (g_read.columns.empty()) {
    for (size_t k = 0; k < t.cols.size(); ++k) show.push_back((int32_t)k + 1);
  } else if (!ColumnNumbers(t, g_read.columns, &show)) {
    return kExitFail;
  }
  if (!ApplyWhere(lc, t)) return kExitFail;
  if (!g_read.by.empty()) {
    std::vector<int32_t> order;
    if (!ColumnNumbers(t, g_read.by, &order) || !lc.conn().SetOrder(t.id, order)) return kExitFail;
  }
  bool numbered = true;
  if (!lc.conn().DataConnection(t, &d) || !lc.conn().GetStart(t.id, &numbered)) return kExitFail;
  std::vector<Conn::Column> cols;
  for (int32_t k : show) cols.push_back(t.cols[(size_t)k - 1]);
  Transfer tr;
  if (!Show(d, (size_t)t.obslen, numbered, cols, g_read.limit, &tr)) return ReadFailed(lc, t, tr);
  d.Close();
  return lc.conn().CloseTable(t.id) ? kExitOk : kExitFail;
}

// Collects the fields of one delivered record.
class OneRow : public Sink {
 public:
  void Row(const std::vector<std::string>& f) override {
    if (n_++ == 1) fields_ = f;
  }
  const std::vector<std::string>& fields() const { return fields_; }

 private:
  int n_ = 0;
  std::vector<std::string> fields_;
};

// count: the rows of the table, or those the --where text keeps, counted
// by the server: the table's row count when nothing is left out, else a
// grouped select of COUNT over no group column.
int CmdCount(const Options& o, const std::vector<std::string>& a) {
  LibConn lc(o);
  Conn::Table t;
  if (!OpenForReading(lc, a[0], &t)) return kExitFail;
  if (!g_read.where && t.deleted == 0) {
    if (!lc.conn().CloseTable(t.id)) return kExitFail;
    printf("%lld\n", (long long)t.rows);
    return kExitOk;
  }
  Socket d;
  bool numbered = true;
  Transfer tr;
  OneRow one;
  const std::vector<Conn::Column> show = {{"COUNT", true, 8, 0}};
  if (!ApplyWhere(lc, t) || !lc.conn().GroupSelect(t.id, {{"COUNT", 0, 0, 8, true}}, 0) ||
      !lc.conn().DataConnection(t, &d) || !lc.conn().GetStart(t.id, &numbered))
    return kExitFail;
  if (!Deliver(d, 8, numbered, show, &one, -1, &tr)) return ReadFailed(lc, t, tr);
  d.Close();
  if (!lc.conn().CloseTable(t.id)) return kExitFail;
  // No row kept: no group, no record.
  printf("%s\n", one.fields().empty() || one.fields()[0].empty() ? "0" : one.fields()[0].c_str());
  return kExitOk;
}

// group: one CSV line per group of the --by columns, in their order, with
// the sums of the --sum columns, through the server's grouped delivery.
std::vector<std::string> g_sum;

int CmdGroup(const Options& o, const std::vector<std::string>& a) {
  LibConn lc(o);
  Conn::Table t;
  Socket d;
  if (!OpenForReading(lc, a[0], &t)) return kExitFail;
  std::vector<int32_t> by, sum;
  if (!ColumnNumbers(t, g_read.by, &by) || !ColumnNumbers(t, g_sum, &sum)) return kExitFail;
  std::vector<Conn::GroupColumn> sel;
  std::vector<Conn::Column> show;
  int32_t off = 0;
  for (int32_t k : by) {
    const Conn::Column& c = t.cols[(size_t)k - 1];
    sel.push_back({"", k, off, c.length, c.num});
    show.push_back({c.name, c.num, c.length, off});
    off += c.length;
  }
  for (int32_t k : sum) {
    const Conn::Column& c = t.cols[(size_t)k - 1];
    if (!c.num) {
      fprintf(stderr, "ryxoclient: the column %s is not numeric\n", c.name.c_str());
      return kExitFail;
    }
    sel.push_back({"SUM", k, off, 8, true});
    show.push_back({"SUM(" + c.name + ")", true, 8, off});
    off += 8;
  }
  bool numbered = true;
  Transfer tr;
  if (!ApplyWhere(lc, t) || !lc.conn().GroupSelect(t.id, sel, (int32_t)by.size()) ||
      !lc.conn().DataConnection(t, &d) || !lc.conn().GetStart(t.id, &numbered))
    return kExitFail;
  if (!Show(d, (size_t)off, numbered, show, -1, &tr)) return ReadFailed(lc, t, tr);
  d.Close();
  return lc.conn().CloseTable(t.id) ? kExitOk : kExitFail;
}

int CmdDescribe(const Options& o, const std::vector<std::string>& a) {
  std::string lib, table;
  SplitTable(a[0], &lib, &table);
  LibConn lc(o);
  Conn::Table t;
  if (!lc.Open(lib) || !lc.conn().OpenTable(lc.id(), table, kOpenInput, &t)) return kExitFail;
  printf("table %s.%s: %lld rows of %d bytes, %d indexes\n", lib.c_str(), table.c_str(), (long long)t.rows,
         (int)t.obslen, (int)t.nindexes);
  printf("column,type,length\n");
  for (const Conn::Column& c : t.cols) printf("%s,%s,%d\n", c.name.c_str(), c.num ? "num" : "char", (int)c.length);
  if (!t.indexes.empty()) {
    // A hybrid index has its bitmap part beside the tree.
    printf("index,kind,columns\n");
    for (const Conn::Index& ix : t.indexes) {
      std::string kind = (ix.flags & kIndexInfoHybrid) ? "hybrid" : (ix.flags & kIndexInfoBtree) ? "btree" : "other";
      if (ix.flags & kIndexInfoUnique) kind += " unique";
      std::string cols;
      for (int32_t k : ix.cols)
        cols += (cols.empty() ? "" : " ") +
                (k >= 1 && (size_t)k <= t.cols.size() ? t.cols[(size_t)k - 1].name : "#" + std::to_string(k));
      printf("%s,%s,%s\n", ix.name.c_str(), kind.c_str(), cols.c_str());
    }
  }
  if (t.deleted > 0) printf("%lld rows deleted\n", (long long)t.deleted);
  if (t.partsize > 0)
    printf("data in partitions of %lld bytes\n", (long long)t.partsize);
  else
    printf("data in one partition\n");
  return lc.conn().CloseTable(t.id) ? kExitOk : kExitFail;
}

int g_operport = 0;  // operator: the worker's operator port

int CmdOperator(const Options& o, const std::vector<std::string>&) {
  Conn c(o);
  return c.OperatorListing(g_operport) ? kExitOk : kExitFail;
}


// list: the members, and for each table its rows and the bytes of those
// rows, which the listing does not carry: each table is opened for them.
int CmdList(const Options& o, const std::vector<std::string>& a) {
  LibConn lc(o);
  if (!lc.Open(Upper(a[0]))) return kExitFail;
  std::vector<std::pair<std::string, std::string>> members;
  if (!lc.conn().List(lc.id(), &members)) return kExitFail;
  printf("name,type,rows,bytes\n");
  // A member that cannot be read is listed as such (the server's reason
  // goes to standard error) and the listing goes on; the exit tells.
  int code = kExitOk;
  for (const auto& [name, type] : members) {
    if (type != kTableType) {
      if (type == "INDEX" || lc.conn().Exists(lc.id(), name, type) == 1) {
        printf("%s,%s,,\n", name.c_str(), type.c_str());
      } else {
        printf("%s,%s,unreadable,\n", name.c_str(), type.c_str());
        code = kExitFail;
      }
      continue;
    }
    Conn::Table t;
    if (!lc.conn().OpenTable(lc.id(), name, kOpenInput, &t)) {
      printf("%s,%s,unreadable,\n", name.c_str(), type.c_str());
      code = kExitFail;
      continue;
    }
    if (!lc.conn().CloseTable(t.id)) return kExitFail;
    printf("%s,%s,%lld,%lld\n", name.c_str(), type.c_str(), (long long)t.rows, (long long)t.rows * t.obslen);
  }
  fflush(stdout);
  return code;
}

int CmdDelete(const Options& o, const std::vector<std::string>& a) {
  std::string lib, table;
  SplitTable(a[0], &lib, &table);
  LibConn lc(o);
  if (!lc.Open(lib) || !lc.conn().Member(lc.id(), table, "")) return kExitFail;
  printf("%s.%s deleted\n", lib.c_str(), table.c_str());
  return kExitOk;
}

int CmdRename(const Options& o, const std::vector<std::string>& a) {
  std::string lib, table;
  SplitTable(a[0], &lib, &table);
  std::string newname = Upper(a[1]);
  LibConn lc(o);
  if (!lc.Open(lib) || !lc.conn().Member(lc.id(), table, newname)) return kExitFail;
  printf("%s.%s renamed to %s\n", lib.c_str(), table.c_str(), newname.c_str());
  return kExitOk;
}

// repair of a view: one line per finding, those mended on the standard
// output, those that are not on the standard error (exit 1).
int RepairView(LibConn& lc, const std::string& full, const std::string& view) {
  bool marked = false;
  std::vector<Conn::Repaired> found;
  if (!lc.conn().Repair(lc.id(), view, &marked, &found, "VIEW")) return kExitFail;
  if (found.empty()) {
    printf("%s: nothing to repair\n", full.c_str());
    return kExitOk;
  }
  int code = kExitOk;
  for (const Conn::Repaired& x : found) {
    std::string line = x.lines;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (x.code == 0) {
      printf("%s\n", line.c_str());
    } else {
      fprintf(stderr, "ryxoclient: %s\n", line.c_str());
      code = kExitFail;
    }
  }
  return code;
}

// repair: the repair request of the table, one line per index it acted on.
int CmdRepair(const Options& o, const std::vector<std::string>& a) {
  std::string lib, table;
  SplitTable(a[0], &lib, &table);
  const std::string full = lib + "." + table;
  LibConn lc(o);
  bool marked = false;
  std::vector<Conn::Repaired> done;
  if (!lc.Open(lib)) return kExitFail;
  // No table of the name: a view, or what a stopped statement left of one.
  const int table_exists = lc.conn().Exists(lc.id(), table);
  if (table_exists < 0) return kExitFail;
  if (table_exists == 0) return RepairView(lc, full, table);
  if (!lc.conn().Repair(lc.id(), table, &marked, &done)) return kExitFail;
  if (done.empty()) {
    printf(marked ? "%s: the damage mark is cleared; every index agrees with the rows\n" : "%s: nothing to repair\n",
           full.c_str());
    return kExitOk;
  }
  constexpr int32_t kDropped = 900;
  int code = kExitOk;
  for (const Conn::Repaired& x : done) {
    if (x.nospace) {
      fprintf(stderr, "ryxoclient: the repair of %s stopped at the index %s: the disk is full\n", full.c_str(),
              x.name.c_str());
      return kExitFail;
    }
    if (x.code == 0) {
      printf("index %s of %s repaired\n", x.name.c_str(), full.c_str());
    } else if (x.code == kDropped) {
      printf("index %s of %s was damaged beyond repair and is dropped; build it again with: ryxoclient index %s %s "
             "COLUMN...\n",
             x.name.c_str(), full.c_str(), full.c_str(), x.name.c_str());
    } else {
      std::string why = x.lines;
      while (!why.empty() && why.back() == '\n') why.pop_back();
      for (char& ch : why)
        if (ch == '\n') ch = ';';
      fprintf(stderr,
              "ryxoclient: index %s of %s could not be repaired (status 0x%X)%s%s; drop it (ryxoclient drop-index %s "
              "%s) and build it again (ryxoclient index %s %s COLUMN...)\n",
              x.name.c_str(), full.c_str(), (unsigned)x.code, why.empty() ? "" : ": ", why.c_str(), full.c_str(),
              x.name.c_str(), full.c_str(), x.name.c_str());
      code = kExitFail;
    }
  }
  return code;
}

// The SQL shell: the libraries named (LIB recorded by assign, or
// LIB=DIRECTORY) are assigned on the connection, every recorded one when
// none is named; the first one's directory is the SQL connection's own
// library, where tables need no library name (the current directory when
// there is none).
sqlsh::ShellOptions g_sql;

int CmdSql(const Options& o, const std::vector<std::string>& a) {
  std::vector<std::pair<std::string, std::string>> libs;  // name, directory
  const auto recorded = ReadLibs();
  for (const std::string& arg : a) {
    size_t eq = arg.find('=');
    std::string lib = Upper(arg.substr(0, eq));
    if (eq != std::string::npos) {
      char* real = realpath(arg.substr(eq + 1).c_str(), nullptr);
      if (!real) {
        fprintf(stderr, "ryxoclient: %s: %s\n", arg.substr(eq + 1).c_str(), strerror(errno));
        return kExitUsage;
      }
      libs.emplace_back(lib, real);
      free(real);
      continue;
    }
    auto it = recorded.find(lib);
    if (it == recorded.end()) {
      fprintf(stderr, "ryxoclient: library %s is not assigned (ryxoclient assign %s DIRECTORY)\n", lib.c_str(),
              lib.c_str());
      return kExitUsage;
    }
    libs.emplace_back(lib, it->second);
  }
  const bool named = !libs.empty();
  if (!named)
    for (const auto& [name, dir] : recorded) libs.emplace_back(name, dir);
  sqlsh::ShellOptions so = g_sql;
  so.host = o.host;
  if (!libs.empty()) {
    so.dom = libs[0].second;
  } else {
    char* cwd = getcwd(nullptr, 0);
    so.dom = cwd ? cwd : ".";
    free(cwd);
  }
  Conn c(o);
  if (!c.Open()) return kExitFail;
  for (const auto& [name, dir] : libs) {
    std::string warning;
    if (c.Assign(name, dir, &warning) < 0) {
      if (named) return kExitFail;
      fprintf(stderr, "ryxoclient: the recorded library %s is left out\n", name.c_str());
      continue;
    }
    so.libs.push_back(name);
  }
  return sqlsh::RunShell(c.sock(), so);
}

struct Subcommand {
  const char* name;
  size_t minargs;
  size_t maxargs;  // positional arguments; SIZE_MAX: any number
  int (*run)(const Options&, const std::vector<std::string>&);
};

const Subcommand kCommands[] = {
    {"assign", 2, 2, CmdAssign},   {"release", 1, 1, CmdRelease}, {"list", 1, 1, CmdList},
    {"create", 2, SIZE_MAX, CmdCreate}, {"load", 2, 2, CmdLoad},      {"index", 3, SIZE_MAX, CmdIndex},
    {"read", 1, 1, CmdRead},       {"count", 1, 1, CmdCount},       {"group", 1, 1, CmdGroup},
    {"describe", 1, 1, CmdDescribe},    {"delete", 1, 1, CmdDelete},   {"rename", 2, 2, CmdRename},
    {"operator", 1, 1, CmdOperator},    {"repair", 1, 1, CmdRepair},
    {"drop-index", 2, 2, CmdDropIndex}, {"sql", 0, SIZE_MAX, CmdSql},
};

// Options of a subcommand: --where TEXT, --limit N, --port N, --sum COLUMN,
// --bitmap, and the lists --by and --columns (their values up to the next
// option).
struct SubOptions {
  std::string where;
  bool haswhere = false;
  long limit = -1;
  int oport = 0;
  bool bitmap = false;
  bool unique = false;
  bool shared = false;
  std::vector<std::string> by, columns, sum;
};

// The password of --password-file: the file's first line (without its
// line end).  The file must be a regular file of the user's own that group
// and others can neither read nor write.  False with a reason (which never
// holds the password).
bool ReadPasswordFile(const std::string& path, std::string* pw, std::string* why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    *why = "password file " + path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
    *why = !S_ISREG(st.st_mode) ? "password file " + path + ": not a regular file"
           : st.st_uid != getuid()
               ? "password file " + path + ": it belongs to another user"
               : "password file " + path + ": group or others may use it (mode " + mode + "); chmod 600 " + path;
    close(fd);
    return false;
  }
  constexpr size_t kMax = 256;  // the longest password a login takes
  char buf[kMax + 2];
  size_t have = 0;
  ssize_t n;
  while (have < sizeof buf && (n = read(fd, buf + have, sizeof buf - have)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    have += (size_t)n;
  }
  close(fd);
  size_t len = 0;
  while (len < have && buf[len] != '\n') ++len;
  if (len > 0 && buf[len - 1] == '\r') --len;
  bool ok = len > 0 && len <= kMax;
  if (ok) pw->assign(buf, len);
  memset(buf, 0, sizeof buf);
  if (!ok) *why = "password file " + path + (len == 0 ? ": no password in its first line" : ": the password is too long");
  return ok;
}

bool ParseInt(const std::string& s, long lo, long hi, long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long x = strtol(s.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || x < lo || x > hi) return false;
  *v = x;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const char* u = getenv("RYXO_USER")) o.user = u;
  if (const char* p = getenv("RYXO_PASSWORD")) o.password = p;
  if (const char* h = getenv("RYXO_HOST"); h && *h) o.host = h;
  if (const char* w = getenv("RYXO_BUSY_WAIT"); w && *w) {
    long v = 0;
    if (!ParseInt(w, 0, kBusyRetryMaxMs, &v))
      return Usage("RYXO_BUSY_WAIT takes a number of milliseconds from 0 to " + std::to_string(kBusyRetryMaxMs));
    o.busy_wait_ms = (int)v;
  }
  bool portset = false;
  if (const char* p = getenv("RYXO_PORT"); p && *p) {
    long v = 0;
    if (!ParseInt(p, 1, 65535, &v)) return Usage("RYXO_PORT takes a number from 1 to 65535");
    o.port = (int)v;
    portset = true;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string passwordfile;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return kExitOk;
    }
    if (a == "--version") {
      printf("ryxoclient %s\n", kVersion);
      return kExitOk;
    }
  }
  // Options of the connection: before or after the subcommand.  A --port
  // after `operator` is the worker's operator port.
  std::string cmd;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (cmd == "sql" && (a == "-c" || a == "-f")) {  // the value is SQL text or a file name, whatever it looks like
      rest.push_back(a);
      if (i + 1 < args.size()) rest.push_back(args[++i]);
      continue;
    }
    bool global = a == "--host" || a == "--port" || a == "--user" || a == "--password" || a == "--block" ||
                  a == "--password-file";
    if (global && !(a == "--port" && cmd == "operator")) {
      if (i + 1 >= args.size()) return Usage(a + " needs a value");
      const std::string& v = args[++i];
      if (a == "--host") {
        o.host = v;
      } else if (a == "--port") {
        long p = 0;
        if (!ParseInt(v, 1, 65535, &p)) return Usage("--port takes a number from 1 to 65535");
        o.port = (int)p;
        portset = true;
      } else if (a == "--user") {
        o.user = v;
      } else if (a == "--password") {
        o.password = v;
        // Blanks the command line's copy, which others can read (ps).
        char* text = argv[1 + i];
        memset(text, 'x', strlen(text));
      } else if (a == "--password-file") {
        passwordfile = v;
      } else {
        long b = 0;
        if (!ParseInt(v, 1, kBlockMax, &b))
          return Usage("--block takes a number of bytes from 1 to " + std::to_string(kBlockMax));
        o.block = (int32_t)b;
      }
    } else if (a == "--stats") {
      g_stats = true;
    } else if (a == "--record") {
      o.record = true;
    } else if (cmd.empty() && a.rfind("--", 0) == 0) {
      return Usage("unknown option " + a);
    } else {
      if (cmd.empty()) cmd = a;
      else rest.push_back(a);
    }
  }
  if (cmd.empty()) return Usage("no subcommand");
  if (!passwordfile.empty()) {
    std::string why;
    if (!ReadPasswordFile(passwordfile, &o.password, &why)) {
      fprintf(stderr, "ryxoclient: %s\n", why.c_str());
      return kExitUsage;
    }
  }
  const Subcommand* sc = nullptr;
  for (const Subcommand& s : kCommands)
    if (cmd == s.name) sc = &s;
  if (!sc) return Usage("unknown subcommand " + cmd);

  std::vector<std::string> pos;
  SubOptions so;
  std::vector<std::string>* list = nullptr;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    if (cmd == "sql" && (a == "-c" || a == "-f")) {
      if (i + 1 >= rest.size()) return Usage(a + (a == "-c" ? " needs a text" : " needs a file"));
      if (g_sql.has_command || !g_sql.file.empty()) return Usage("sql takes one of -c and -f, once");
      if (a == "-c") {
        g_sql.has_command = true;
        g_sql.command = rest[++i];
      } else {
        g_sql.file = rest[++i];
        if (g_sql.file.empty() || access(g_sql.file.c_str(), R_OK) != 0)
          return Usage("cannot read " + g_sql.file + ": " + strerror(errno ? errno : ENOENT));
      }
      continue;
    }
    if (cmd == "sql" && a == "--csv") {
      g_sql.csv = true;
      continue;
    }
    if (cmd == "sql" && a == "--stop-on-error") {
      g_sql.stop_on_error = true;
      continue;
    }
    if (a.rfind("--", 0) != 0) {
      (list ? *list : pos).push_back(a);
      continue;
    }
    list = nullptr;
    if (a == "--bitmap" && cmd == "index") {
      so.bitmap = true;
    } else if (a == "--unique" && cmd == "index") {
      so.unique = true;
    } else if (a == "--shared" && cmd == "load") {
      so.shared = true;
    } else if (a == "--by" && (cmd == "read" || cmd == "group")) {
      list = &so.by;
    } else if (a == "--columns" && cmd == "read") {
      list = &so.columns;
    } else if (a == "--sum" && cmd == "group") {
      list = &so.sum;
    } else if (a == "--where" && (cmd == "read" || cmd == "count" || cmd == "group")) {
      if (i + 1 >= rest.size()) return Usage("--where needs a text");
      so.where = rest[++i];
      so.haswhere = true;
    } else if (a == "--limit" && cmd == "read") {
      if (i + 1 >= rest.size() || !ParseInt(rest[i + 1], 0, 2147483647L, &so.limit))
        return Usage("--limit takes a number");
      ++i;
    } else if (a == "--format" && (cmd == "read" || cmd == "group")) {
      std::string f = i + 1 < rest.size() ? rest[++i] : "";
      if (f == "csv")
        g_format = Format::kCsv;
      else if (f == "table")
        g_format = Format::kTable;
      else
        return Usage("--format takes csv or table");
    } else if (a == "--port" && cmd == "operator") {
      long p = 0;
      if (i + 1 >= rest.size() || !ParseInt(rest[i + 1], 1, 65535, &p)) return Usage("--port takes a number");
      so.oport = (int)p;
      ++i;
    } else {
      return Usage("unknown option " + a + " of " + cmd);
    }
  }
  if (pos.size() < sc->minargs) return Usage("missing argument of " + cmd);
  if (pos.size() > sc->maxargs) return Usage("too many arguments of " + cmd);

  // Arguments are checked before anything is sent.
  std::string why;
  if (cmd == "sql") {
    for (const std::string& l : pos)
      if (!NameFits(Upper(l.substr(0, l.find('='))), kLibNameMax, &why))
        return Usage("'" + l + "' is not a library name: " + why);
  } else if (cmd == "assign" || cmd == "release" || cmd == "list") {
    if (!NameFits(Upper(pos[0]), kLibNameMax, &why)) return Usage("'" + pos[0] + "' is not a library name: " + why);
  } else if (cmd == "operator") {
    if (pos[0] != "listing") return Usage("operator knows only: listing");
    if (so.oport == 0) return Usage("operator needs --port N, the worker's operator port");
  } else {
    std::string lib, table;
    if (!SplitTable(pos[0], &lib, &table, &why)) return Usage("'" + pos[0] + "' is not LIB.TABLE: " + why);
    if (cmd == "rename" && !NameFits(Upper(pos[1]), kMemberNameMax, &why))
      return Usage("'" + pos[1] + "' is not a table name: " + why);
  }
  if (so.haswhere) {
    std::vector<Term> terms;
    std::string err;
    if (!ParseWhere(so.where, &terms, &err)) {
      fprintf(stderr, "ryxoclient: malformed WHERE text: %s\n", err.c_str());
      return kExitUsage;
    }
  }
  if (cmd == "group" && (so.by.empty() || so.sum.empty())) return Usage("group needs --by COLUMN --sum COLUMN");
  if ((cmd == "index" || cmd == "drop-index") && !NameFits(Upper(pos[1]), kMemberNameMax, &why))
    return Usage("'" + pos[1] + "' is not an index name: " + why);
  g_bitmap = so.bitmap;
  g_unique = so.unique;
  g_shared = so.shared;
  g_operport = so.oport;
  g_read.where = so.haswhere;
  g_read.wheretext = so.where;
  g_read.by = so.by;
  g_sum = so.sum;
  g_read.columns = so.columns;
  g_read.limit = so.limit;
  if (!portset && cmd != "operator") return Usage("--port N of the server (or RYXO_PORT) is needed");
  if (o.user.empty()) {
    struct passwd* pw = getpwuid(getuid());
    o.user = pw ? pw->pw_name : "ryxo";
  }
  return sc->run(o, pos);
}
