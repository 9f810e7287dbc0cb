// `ryxoclient sql` (see sqlrun.h): the SQL connection, the statement loop,
// the interrupt and the terminal.
#include "sqlrun.h"

#include <fcntl.h>
#include <histedit.h>
#include <netdb.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cwchar>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "msgwords.h"
#include "progress.h"
#include "sqlshell.h"
#include "tksql.h"

namespace sqlsh {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFail = 1;
// The largest request the server takes is 64 MiB with its 12-byte header;
// prepare and execute carry 16 bytes besides the text.
constexpr size_t kTextMax = 64u * 1024 * 1024 - 12 - 16;
// Replies may take as long as a statement runs.
constexpr int kWaitMs = 24 * 3600 * 1000;
// The request that wakes the server's monitor of an executing statement: a
// check that the directory "/" exists (request 69), answered by one reply.
constexpr int32_t kNudgeRequest = 69;
// A line that starts a statement is held until its end only while it may
// still be one of the shell's commands ("\d" and a table name).
constexpr size_t kCommandMax = 128;

// ------------------------------------------------------------ Ctrl-C
// What the main flow is doing, for the signal handler.
enum Phase : int { kIdle = 0, kWaiting = 1, kExecuting = 2, kRows = 3 };
volatile sig_atomic_t g_phase = kIdle;
volatile sig_atomic_t g_intr = 0;    // Ctrl-C presses since the statement began
volatile sig_atomic_t g_nudged = 0;  // the nudge went out during this execute
volatile sig_atomic_t g_reqfd = -1;
volatile sig_atomic_t g_datafd = -1;
// The line editor's wake-up: the handler writes a byte here, which ends
// the editor's wait for a key (a press that came while the editor was
// busy, not in its read, would be lost to a plain read).
int g_wake[2] = {-1, -1};
char g_nudge[64];
size_t g_nudgelen = 0;

void OnInterrupt(int) {
  int e = errno;
  g_intr = g_intr + 1;
  if (g_phase == kExecuting && !g_nudged && g_reqfd >= 0) {
    g_nudged = 1;
    ssize_t w = send(g_reqfd, g_nudge, g_nudgelen, MSG_NOSIGNAL);
    (void)w;
  } else if (g_phase == kRows && g_datafd >= 0) {
    shutdown(g_datafd, SHUT_RDWR);
  } else if (g_phase == kIdle && g_wake[1] >= 0) {
    ssize_t w = write(g_wake[1], "", 1);
    (void)w;
  }
  // A second press while the server still has the statement: give the
  // connection up.
  if (g_intr >= 2 && g_phase != kIdle && g_reqfd >= 0) shutdown(g_reqfd, SHUT_RDWR);
  errno = e;
}

void SetPhase(int p) {
  sigset_t s, old;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigprocmask(SIG_BLOCK, &s, &old);
  g_phase = p;
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// ------------------------------------------------------------ the shell

class Shell {
 public:
  Shell(testkit::Socket& s, const ShellOptions& o) : o_(o), cl_(s, kWaitMs) {}

  int Run();

 private:
  bool Connect();
  void Disconnect();
  // Runs one statement; false when the shell must end (exit_ says how).
  bool Statement(const sqlsh::Statement& st);
  bool Query(const sqlsh::Statement& st);
  bool Execute(const sqlsh::Statement& st);
  // Sends a request (send()) and waits for its reply (read()) with Ctrl-C
  // nudging the server to interrupt the statement; the nudge's own reply,
  // which follows, is read past.  False when the connection broke (*why).
  template <class Send, class Read>
  bool Interruptible(Send send, Read read, std::string* why);
  bool ReadRows(const testkit::SqlFetchReply& f, testkit::SqlRows* rows, bool* interrupted);
  // Ends one statement that failed: with --stop-on-error the shell ends.
  bool Failed();
  // Ends a statement that Ctrl-C stopped: at the terminal the prompt
  // comes back; statements from -c, a file or a pipe end there, with
  // exit status 1 (they were not all done).
  bool Interrupted(const sqlsh::Statement& st);
  // The log text of a reply and, for a status other than 0, a line with
  // its kind and status.
  void Report(const sqlsh::Statement& st, const testkit::SqlReply& r);
  // A line about the statement on the standard error.
  void Say(const sqlsh::Statement& st, const std::string& what);
  // The connection is gone or out of step: a line, and the shell ends.
  bool Broken(const std::string& why);
  bool Feed(const std::string& text, bool* stop);
  // Input in any pieces, cut into lines so that a line that starts a
  // statement may be a command; Flush takes the last line when it has no
  // line feed.
  bool Input(const std::string& text, bool* stop);
  bool Flush(bool* stop);
  // One whole line: a command, or text for the statements.
  bool Line(const std::string& line, bool* stop);
  bool RunCommand(sqlsh::Command c, const std::string& arg, int line, bool* stop);
  // Runs `wait` (a wait for the server) with the progress note watching.
  template <class Wait>
  bool Watched(Wait wait);
  bool AtEnd(bool accept_unended);
  int Interactive();
  int Stream(int fd);
  size_t Width() const;

  const ShellOptions& o_;
  testkit::SqlClient cl_;
  Splitter split_;
  int32_t sqlid_ = 0;
  int exit_ = kExitOk;
  int results_ = 0;  // result sets printed
  bool broken_ = false;
  bool interactive_ = false;  // statements typed at the line editor's prompt
  std::string head_;          // the start of a line that may be a command
  bool passing_ = false;      // the rest of the line goes to the statements
  std::vector<std::string> catalog_ = CatalogDirs();
  progress::Watch watch_;
  double t0_ = 0;     // when the statement began
  double quiet_ = 0;  // since when it has had nothing from the server
};

template <class Wait>
bool Shell::Watched(Wait wait) {
  watch_.Start(t0_, quiet_);
  bool ok = wait();
  watch_.Stop();
  return ok;
}

void Shell::Say(const sqlsh::Statement& st, const std::string& what) {
  if (st.line > 0)
    fprintf(stderr, "ryxoclient: line %d: %s\n", st.line, what.c_str());
  else
    fprintf(stderr, "ryxoclient: %s\n", what.c_str());
}

bool Shell::Broken(const std::string& why) {
  if (g_intr >= 2)
    fprintf(stderr, "ryxoclient: the connection is given up (Ctrl-C twice)\n");
  else
    fprintf(stderr, "ryxoclient: the connection to the server broke: %s\n", why.c_str());
  exit_ = kExitFail;
  broken_ = true;
  return false;
}

bool Shell::Interrupted(const sqlsh::Statement& st) {
  Say(st, "interrupted");
  if (interactive_) return Failed();
  exit_ = kExitFail;
  return false;
}

bool Shell::Failed() {
  // A script's status says whether all of it ran; a person at the prompt
  // sees each failure as it comes.
  if (!interactive_) exit_ = kExitFail;
  if (!o_.stop_on_error) return true;
  exit_ = kExitFail;
  return false;
}

void Shell::Report(const sqlsh::Statement& st, const testkit::SqlReply& r) {
  std::string log = r.log;
  while (!log.empty() && (log.back() == '\0' || log.back() == '\n' || log.back() == ' ')) log.pop_back();
  if (!log.empty()) fprintf(stderr, "%s\n", log.c_str());
  const int32_t rc = r.status();
  if (rc == 0 || rc == testkit::kSqlNoRows) return;
  const char* how = rc < 0 ? "failed" : (rc & 0x20000000) ? "note" : "warning";
  char code[16];
  snprintf(code, sizeof code, "0x%08X", (unsigned)rc);
  std::string words = StatusWords(catalog_, rc, log);
  if (words.empty() && log.empty()) words = "the server gave no text";
  Say(st, StatementKind(st.text) + " " + how + (words.empty() ? "" : ": " + words) + " (" + code + ")");
}

size_t Shell::Width() const {
  struct winsize ws;
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (const char* c = getenv("COLUMNS")) {
    long n = strtol(c, nullptr, 10);
    if (n > 0 && n < 100000) return (size_t)n;
  }
  return 0;
}

bool Shell::Connect() {
  testkit::SqlConnectReq c;
  c.dom = o_.dom;
  testkit::SqlConnectReply r;
  SetPhase(kWaiting);
  bool ok = cl_.Connect(c, &r);
  SetPhase(kIdle);
  if (!ok) return Broken(r.why);
  std::string log = r.log;
  while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
  if (r.error_reply || r.status() < 0 || r.sqlid == 0) {
    if (!log.empty()) fprintf(stderr, "%s\n", log.c_str());
    // The status's words, as the statements' failures give them.
    std::string words = r.status() < 0 ? StatusWords(catalog_, r.status(), log) : "";
    fprintf(stderr, "ryxoclient: the server refused the SQL connection over %s%s%s (status 0x%08X)\n",
            o_.dom.c_str(), words.empty() ? "" : ": ", words.c_str(), (unsigned)r.status());
    exit_ = kExitFail;
    return false;
  }
  // The connection's notes (its library) are for a person at a terminal.
  if (!log.empty() && isatty(STDIN_FILENO) && !o_.has_command && o_.file.empty()) fprintf(stderr, "%s\n", log.c_str());
  sqlid_ = r.sqlid;
  return true;
}

void Shell::Disconnect() {
  if (sqlid_ == 0) return;
  testkit::SqlReply r;
  sqlsh::Statement st;
  st.text = "DISCONNECT";
  st.line = 0;
  if (cl_.Disconnect(sqlid_, &r) && !r.log.empty()) Report(st, r);
  sqlid_ = 0;
}

bool Shell::Statement(const sqlsh::Statement& st) {
  g_intr = 0;
  t0_ = quiet_ = progress::Seconds();
  size_t bad = BinaryByte(st.text);
  if (bad != std::string::npos) {
    char b[128];
    snprintf(b, sizeof b, "the statement holds the byte 0x%02X at its position %zu, which is no SQL text; not sent",
             (unsigned char)st.text[bad], bad + 1);
    Say(st, b);
    return Failed();
  }
  if (st.text.size() > kTextMax) {
    Say(st, "the statement is " + std::to_string(st.text.size()) + " bytes long, over the server's limit of " +
                std::to_string(kTextMax) + "; not sent");
    return Failed();
  }
  return IsQuery(st.text) ? Query(st) : Execute(st);
}

template <class Send, class Read>
bool Shell::Interruptible(Send send, Read read, std::string* why) {
  g_nudged = 0;
  // The nudge goes out only behind the whole request.
  SetPhase(kWaiting);
  bool ok = send();
  if (ok) {
    SetPhase(kExecuting);
    if (g_intr > 0) {  // a Ctrl-C while the request was being written
      g_intr = g_intr - 1;
      raise(SIGINT);
    }
    ok = Watched(read);
  }
  SetPhase(kIdle);
  if (!ok) return false;
  if (g_nudged) {
    // The nudge's own reply follows; it says nothing about the statement.
    testkit::Reply extra;
    if (!cl_.Next(&extra, why)) return false;
  }
  return true;
}

bool Shell::Execute(const sqlsh::Statement& st) {
  testkit::SqlExecuteReply r;
  if (!Interruptible([&] { return cl_.ExecuteSend(sqlid_, st.text, &r, 1); }, [&] { return cl_.ExecuteRead(&r); },
                     &r.why))
    return Broken(r.why);
  Report(st, r);
  if (g_intr > 0) {
    return Interrupted(st);
  }
  if (r.error_reply || r.status() < 0) return Failed();
  // The rows a change touched; with --csv on standard error, so that
  // standard output holds only the result sets.
  if (r.freespace1 > 0) fprintf(o_.csv ? stderr : stdout, "%s\n", RowCount(r.freespace1).c_str());
  fflush(stdout);
  return true;
}

bool Shell::ReadRows(const testkit::SqlFetchReply& f, testkit::SqlRows* rows, bool* interrupted) {
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  std::string port = std::to_string(f.portno);
  if (getaddrinfo(o_.host.c_str(), port.c_str(), &hints, &res) != 0 || !res) {
    rows->why = "the server's host has no address";
    return false;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int rc = fd < 0 ? -1 : connect(fd, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  if (rc != 0) {
    if (fd >= 0) close(fd);
    rows->why = std::string("the data connection was refused: ") + strerror(errno);
    return false;
  }
  testkit::Socket d(fd);
  g_datafd = fd;
  SetPhase(kRows);
  if (g_intr > 0) shutdown(fd, SHUT_RDWR);
  bool ok = testkit::SqlReadStream(d, f.lrecl, f.numobs, rows, kWaitMs);
  SetPhase(kIdle);
  g_datafd = -1;
  *interrupted = g_intr > 0;
  return ok;
}

bool Shell::Query(const sqlsh::Statement& st) {
  testkit::SqlPrepareReply p;
  // Planning may read and sort the tables: Ctrl-C stops it.
  bool ok = Interruptible([&] { return cl_.PrepareSend(sqlid_, st.text, &p); }, [&] { return cl_.PrepareRead(&p); },
                          &p.why);
  if (!ok) return Broken(p.why);
  Report(st, p);
  if (p.error_reply || p.status() < 0 || p.stmtid == 0) return Failed();
  // From here the statement exists on the server until it is destroyed.
  bool good = true, interrupted = false;
  std::string broke;  // how the data connection broke
  ResultSet rs;
  testkit::SqlDescribeReply d;
  testkit::SqlFetchReply f;
  testkit::SqlRows rows;
  bool fetched = false;
  SetPhase(kWaiting);
  ok = p.nvar <= 0 || Watched([&] { return cl_.Describe(p.stmtid, p.nvar, &d); });
  SetPhase(kIdle);
  if (!ok) return Broken(d.why);
  if (p.nvar > 0) {
    Report(st, d);
    good = !d.error_reply && d.status() >= 0;
  }
  if (good && p.nvar > 0 && g_intr == 0) {
    for (const testkit::SqlColumn& sc : d.cols) {
      Column c;
      auto trim = [](std::string v) {
        while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.pop_back();
        return v;
      };
      c.num = sc.type == 1;
      c.len = sc.len;
      c.name = trim(sc.name);
      c.dbname = trim(sc.dbname);
      c.label = trim(sc.label);
      c.fmt = trim(sc.fmt);
      for (char& ch : c.fmt) ch = (char)toupper((unsigned char)ch);
      c.fmtlen = sc.fmtlen;
      c.fmtdec = sc.fmtdec;
      rs.cols.push_back(c);
    }
    // The first row may take the whole query's work: Ctrl-C stops it.
    ok = Interruptible([&] { return cl_.FetchSend(p.stmtid, &f); }, [&] { return cl_.FetchRead(&f); }, &f.why);
    if (!ok) return Broken(f.why);
    Report(st, f);
    good = !f.error_reply && f.status() >= 0;
    int64_t rowlen = 0;
    for (const Column& c : rs.cols) rowlen += std::max(0, c.len);
    if (good && f.status() == 0 && rowlen != f.lrecl) {
      // Rows the columns do not describe would show as wrong values.
      Say(st, "the server's rows are " + std::to_string(f.lrecl) + " bytes long, its columns " +
                  std::to_string(rowlen) + "; not shown");
      good = false;
    }
    if (good && f.status() == 0 && g_intr == 0) {
      fetched = true;
      rows.count = &watch_.rows();
      bool streamed = Watched([&] { return ReadRows(f, &rows, &interrupted); });
      if (!rows.rows.empty()) quiet_ = progress::Seconds();
      if (!streamed && !interrupted) {
        // The stream broke: the destroy below tells whether the server
        // is still there.
        good = false;
        broke = "the rows stopped after " + std::to_string(rows.rows.size()) + " of them (" + rows.why + ")";
      }
    }
  }
  interrupted = interrupted || g_intr > 0;
  testkit::SqlReply x;
  SetPhase(kWaiting);
  ok = Watched([&] { return cl_.Destroy(p.stmtid, &x); });
  SetPhase(kIdle);
  if (!ok) return Broken(broke.empty() ? x.why : "the server went away: " + broke);
  Report(st, x);
  if (!broke.empty()) Say(st, broke);
  if (interrupted) {
    return Interrupted(st);
  }
  if (!good) return Failed();
  if (fetched && rows.endword != 0) {
    Say(st, "the server ended the rows with an error after " + std::to_string(rows.rows.size()) + " of them");
    return Failed();
  }
  for (const std::string& row : rows.rows) {
    std::vector<std::string> vals;
    size_t at = 0;
    for (const Column& c : rs.cols) {
      vals.push_back(c.len > 0 && at + (size_t)c.len <= row.size() ? FormatValue(c, row.data() + at) : std::string());
      at += (size_t)std::max(0, c.len);
    }
    rs.rows.push_back(std::move(vals));
  }
  if (rs.cols.empty()) return true;
  const std::string count = RowCount((int64_t)rs.rows.size());
  if (o_.csv) {
    // An empty line before each result set but the first.
    if (results_++) fputc('\n', stdout);
    fputs(Csv(rs).c_str(), stdout);
    fflush(stdout);
    fprintf(stderr, "%s\n", count.c_str());
  } else {
    fputs(Table(rs, Width()).c_str(), stdout);
    printf("%s\n\n", count.c_str());
    fflush(stdout);
  }
  return true;
}

// ------------------------------------------------------------ input

bool Shell::Feed(const std::string& text, bool* stop) {
  std::vector<sqlsh::Statement> sts;
  split_.Feed(text, &sts);
  for (const sqlsh::Statement& st : sts) {
    if (!Statement(st)) {
      *stop = true;
      return false;
    }
  }
  return true;
}

bool Shell::Input(const std::string& text, bool* stop) {
  size_t at = 0;
  while (at < text.size()) {
    // A line that goes on with a statement is no command.
    if (!passing_ && head_.empty() && split_.Pending()) passing_ = true;
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (passing_) {
      if (!Feed(text.substr(at, end - at), stop)) return false;
      passing_ = nl == std::string::npos;
    } else {
      head_.append(text, at, end - at);
      std::string line;
      if (nl != std::string::npos) {
        line.swap(head_);
        if (!Line(line, stop)) return false;
      } else if (head_.size() > kCommandMax) {  // too long for a command
        line.swap(head_);
        passing_ = true;
        if (!Feed(line, stop)) return false;
      }
    }
    at = end;
  }
  return true;
}

bool Shell::Flush(bool* stop) {
  passing_ = false;
  std::string line;
  line.swap(head_);
  return line.empty() || Line(line, stop);
}

bool Shell::Line(const std::string& line, bool* stop) {
  std::string arg;
  const sqlsh::Command c = split_.Pending() ? Command::kNone : ParseCommand(line, &arg);
  if (c == Command::kNone) return Feed(line, stop);
  const int at = split_.Line();
  // The line still counts for the lines of the statements after it.
  std::vector<sqlsh::Statement> none;
  if (!line.empty() && line.back() == '\n') split_.Feed("\n", &none);
  if (!RunCommand(c, arg, at, stop)) {
    *stop = true;
    return false;
  }
  return true;
}

bool Shell::RunCommand(sqlsh::Command c, const std::string& arg, int line, bool* stop) {
  sqlsh::Statement st;
  st.line = line;
  switch (c) {
    case Command::kQuit:
      *stop = true;
      return false;
    case Command::kHelp:
      fputs(HelpText(), stdout);
      fflush(stdout);
      return true;
    case Command::kTables: {
      // The assigned libraries' tables; without any, the connection's own.
      st.text = "SELECT libname, memname, nobs FROM DICTIONARY.TABLES";
      for (size_t k = 0; k < o_.libs.size(); ++k) st.text += (k ? ", '" : " WHERE libname IN ('") + o_.libs[k] + "'";
      if (!o_.libs.empty()) st.text += ")";
      st.text += " ORDER BY libname, memname";
      return Statement(st);
    }
    case Command::kDescribe:
      st.text = "DESCRIBE TABLE " + arg;
      return Statement(st);
    case Command::kNone:
      break;
  }
  return true;
}

bool Shell::AtEnd(bool accept_unended) {
  sqlsh::Statement st;
  if (!split_.Finish(&st)) return true;
  if (accept_unended) return Statement(st);
  Say(st, "the statement is not ended by ';' at the end of the input; not run");
  return Failed();
}

int Shell::Stream(int fd) {
  char buf[65536];
  bool stop = false;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fprintf(stderr, "ryxoclient: reading the statements failed: %s\n", strerror(errno));
      return kExitFail;
    }
    if (n == 0) break;
    if (!Input(std::string(buf, (size_t)n), &stop)) return exit_;
  }
  if (Flush(&stop)) AtEnd(false);
  return exit_;
}

// The prompt of the line editor.
std::string g_prompt;
const char* Prompt(EditLine*) { return g_prompt.c_str(); }

// The line editor's reader of one character: the terminal's bytes (a
// multibyte character whole), or -1 with EINTR once Ctrl-C is pressed.
int GetChar(EditLine*, wchar_t* wc) {
  static mbstate_t st;
  for (;;) {
    if (g_intr > 0) {
      errno = EINTR;
      return -1;
    }
    struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (p[1].revents) {
      char drain[64];
      while (read(g_wake[0], drain, sizeof drain) > 0) {
      }
      continue;
    }
    char b;
    ssize_t r = read(STDIN_FILENO, &b, 1);
    if (r == 0) return 0;
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    size_t k = mbrtowc(wc, &b, 1, &st);
    if (k == (size_t)-2) continue;  // more bytes of the character follow
    if (k == (size_t)-1) {          // not a character of the locale: the byte
      st = mbstate_t();
      *wc = (wchar_t)(unsigned char)b;
    }
    return 1;
  }
}

int Shell::Interactive() {
  setlocale(LC_CTYPE, "");  // the terminal's characters
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  EditLine* el = el_init("ryxoclient", stdin, stdout, stderr);
  History* hist = history_init();
  if (!el || !hist) {
    if (el) el_end(el);
    if (hist) history_end(hist);
    return Stream(STDIN_FILENO);  // no line editing after all
  }
  interactive_ = true;
  HistEvent ev;
  history(hist, &ev, H_SETSIZE, 1000);
  std::string histfile;
  if (const char* home = getenv("HOME"); home && *home) {
    histfile = std::string(home) + "/.ryxoclient_history";
    history(hist, &ev, H_LOAD, histfile.c_str());
  }
  el_set(el, EL_EDITOR, "emacs");
  el_set(el, EL_PROMPT, Prompt);
  el_set(el, EL_HIST, history, hist);
  el_set(el, EL_GETCFN, GetChar);
  el_source(el, nullptr);  // the person's ~/.editrc
  fprintf(stderr, "ryxoclient sql: statements end with ';'; Ctrl-C stops a running statement, Ctrl-D leaves.\n");
  std::string entry;  // the lines of the statement being typed, for the history
  bool stop = false;
  while (!stop) {
    std::string open = split_.Open();
    g_prompt = !split_.Pending() ? "ryxo> " : open.empty() ? "   -> " : "  " + open + "-> ";
    if (open.size() == 2) g_prompt = " " + open + "-> ";
    g_intr = 0;
    int count = 0;
    const char* line = el_gets(el, &count);
    if (!line) {
      if (g_intr > 0) {
        // Ctrl-C at the prompt: the statement being typed is dropped.
        fputc('\n', stdout);
        split_.Reset();
        entry.clear();
        el_reset(el);
        continue;
      }
      fputc('\n', stdout);
      break;
    }
    std::string text(line, (size_t)count);
    if (g_intr > 0) {  // a Ctrl-C the editor swallowed
      split_.Reset();
      entry.clear();
      continue;
    }
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
    if (!trimmed.empty()) entry += (entry.empty() ? "" : " ") + trimmed;
    Line(text, &stop);
    if (!split_.Pending() && !entry.empty()) {
      history(hist, &ev, H_ENTER, entry.c_str());
      entry.clear();
    }
  }
  if (!stop) AtEnd(false);
  if (!histfile.empty()) {
    // The person's own file: made readable by nobody else before it is
    // written.
    int fd = open(histfile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      fchmod(fd, 0600);
      close(fd);
      history(hist, &ev, H_SAVE, histfile.c_str());
    }
  }
  history_end(hist);
  el_end(el);
  int wake[2] = {g_wake[0], g_wake[1]};
  g_wake[1] = -1;
  g_wake[0] = -1;
  for (int fd : wake)
    if (fd >= 0) close(fd);
  return exit_;
}

int Shell::Run() {
  if (!Connect()) return exit_;
  int code;
  if (o_.has_command) {
    bool stop = false;
    if (Input(o_.command, &stop) && Flush(&stop)) AtEnd(true);
    code = exit_;
  } else if (!o_.file.empty()) {
    int fd = open(o_.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      fprintf(stderr, "ryxoclient: cannot read %s: %s\n", o_.file.c_str(), strerror(errno));
      code = kExitFail;
    } else {
      code = Stream(fd);
      close(fd);
    }
  } else if (isatty(STDIN_FILENO)) {
    code = Interactive();
  } else {
    code = Stream(STDIN_FILENO);
  }
  if (!broken_) Disconnect();
  return code;
}

}  // namespace

int RunShell(testkit::Socket& s, const ShellOptions& o) {
  std::string body;
  testkit::PutBE32(&body, 2);
  body += std::string("/\0", 2);
  std::string nudge = testkit::Request(kNudgeRequest, body);
  memcpy(g_nudge, nudge.data(), nudge.size());
  g_nudgelen = nudge.size();
  g_reqfd = s.fd();
  struct sigaction sa = {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a read at the prompt returns
  struct sigaction old;
  sigaction(SIGINT, &sa, &old);
  signal(SIGPIPE, SIG_IGN);
  Shell sh(s, o);
  int code = sh.Run();
  sigaction(SIGINT, &old, nullptr);
  g_reqfd = -1;
  return code;
}

}  // namespace sqlsh
