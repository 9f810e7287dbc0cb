// The request trace (qvtrace.h): the level word, the trace file, the
// serialised writer ryxo_server_log with its dispatch, the headings and the
// timing of each request.  The formatters of the request bodies are in
// qvlogfmt.cpp, the dumps of handles and storage records in qvlogdump.cpp.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hs.h"
#include "hspwmask.h"
#include "qvlogint.h"

namespace qvlog {

// Null while no trace is open, and Out and the logging entry points then write nothing. The shown
// code that opens, swaps, writes or closes it holds TRACELOCK, and Out takes no lock itself, so
// callers of Out must already hold it.
FILE* fd = nullptr;

}  // namespace qvlog

namespace {

using qvlog::fd;
using qvlog::Out;

// A plain mutex, not a recursive one: a formatter or dump run by detail is already under it and
// must not call ryxo_server_log, ryxo_server_log_end or qvtracereset.
pthread_mutex_t TRACELOCK = PTHREAD_MUTEX_INITIALIZER;
char tracefname[256];

// A row of a name table: the name in headings and the structure's name.
struct IdName {
  const char* msg;
  const char* msg1;
};

// The row position is the request id, because MethName subscripts the table directly. The number
// inside each name is only text, so a row inserted or removed in the middle would mislabel every
// later request.
const IdName meth_ids[101] = {
    {"YHELASG_DS_ID 0", "DS_YHELASG"},
    {"YHELDAS_DS_ID 1", "DS_YHELDAS"},
    {"YDEXIST_DS_ID 2", "DS_YDEXIST"},
    {"YDEDOPN_DS_ID 3", "DS_YDEOPN"},
    {"YDEDRD_DS_ID 4", "DS_YDEDRD"},
    {"YDECLS_DS_ID 5", "DS_YDECLS"},
    {"YDEDEL_DS_ID 6", "DS_YDEDEL"},
    {"YDERNM_DS_ID 7", "DS_YDERNM"},
    {"YOEOPEN_DS_ID 8", "DS_YOEOPEN"},
    {"YVEDEFV_DS_ID 9", "DS_YVEDEFV"},
    {"YOELOAD_DS_ID 10", "DS_YOELOAD"},
    {"YOEADD_DS_ID 11", "DS_YOEADD"},
    {"YOECLOS_DS_ID 12", "DS_YOECLOS"},
    {"YOEFORC_DS_ID 13", "DS_YOEFORC"},
    {"YOEADD_STATUS_DS_ID 14", "DS_YOEADD_STATUS"},
    {"YOEGET_DS_ID 15", "DS_YOEGET"},
    {"YOEGET_TERM_DS_ID 16", "DS_YOEGET_TERM"},
    {"YOEGET_START_DS_ID 17", "DS_YOEGET_START"},
    {"YIEDEF_DS_ID 18", "DS_YIEDEF"},
    {"YIEDEF_STATUS_DS_ID 19", "DS_YIEDEF_STATUS"},
    {"YIEOBTN_DS_ID 20", "DS_YIEOBTN"},
    {"YIEDROP_DS_ID 21", "DS_YIEDROP"},
    {"YOEORDR_DS_ID 22", "DS_YOEORDR"},
    {"YOEWSET_DS_ID 23", "DS_YOEWSET"},
    {"SERVER_INIT_DS_ID 24", "DS_SERVER_INIT"},
    {"YOEROPN_DS_ID 25", "DS_YOEROPN"},
    {"LIBNAME_INFO_DS_ID 26", "DS_LIBNAME_INFO"},
    {"LIBNAME_SERVER_DS_ID 27", "DS_LIBNAME_SERVER"},
    {"LIBNAME_ADD_DS_ID 28", "DS_LIBNAME_ADD"},
    {"YIEPNT_DS_ID 29", "DS_YIEPNT"},
    {"YIEPNT_GET_DS_ID 30", "DS_YIEPNT_GET"},
    {"YIEPNT_TERM_DS_ID 31", "DS_YIEPNT_TERM"},
    {"YVENAMU_DS_ID 32", "DS_YVENAMU"},
    {"YOEUPD_DS_ID 33", "DS_YOEUPD"},
    {"YOEDEL_DS_ID 34", "DS_YOEDEL"},
    {"YOEADD_START_DS_ID 35", "DS_YOEADD_START"},
    {"YOEPNT_DS_ID 36", "DS_YOEPNT"},
    {"YOEGETR_DS_ID 37", "DS_YOEGETR"},
    {"SERVER_O_U_DS_ID 38", "DS_SERVER_O_U"},
    {"SERVER_OPER_DS_ID 39", "DS_SERVER_OPER"},
    {"SHLIBALL_DS_ID 40", "DS_SHLIBALL"},
    {"SHLIBNAM_DS_ID 41", "DS_SHLIBNAM"},
    {"SHDSALL_DS_ID 42", "DS_SHDSALL"},
    {"SHLIBDSALL_DS_ID 43", "DS_SHLIBDSALL"},
    {"SHLIBDSNAM_DS_ID 44", "DS_SHLIBDSNAM"},
    {"SERVER_O_I_DS_ID 45", "DS_SERVER_O_I"},
    {"DMPLIBDSALL_DS_ID 46", "DS_DMPLIBDSALL"},
    {"DMPLIBDSNAM_DS_ID 47", "DS_DMPLIBDSNAM"},
    {"NAME_ALL_DS_ID 48", "DS_NAME_ALL"},
    {"PASSWORD_DS_ID 49", "DS_PASSWORD"},
    {"YOEFIX_DS_ID 50", "DS_YOEFIX"},
    {"YCEOPEN_DS_ID 51", "DS_YCEOPEN"},
    {"YCEROPN_DS_ID 52", "DS_YCEROPN"},
    {"YCECLOS_DS_ID 53", "DS_YCECLOS"},
    {"YCEREAD_DS_ID 54", "DS_YCEREAD"},
    {"YCEWRIT_DS_ID 55", "DS_YCEWRIT"},
    {"YCEFORC_DS_ID 56", "DS_YCEFORC"},
    {"YCETRNC_DS_ID 57", "DS_YCETRNC"},
    {"ACLSETUSER_DS_ID 58", "DS_ACLSETUSER"},
    {"ACLADD_DS_ID 59", "DS_ACLADD"},
    {"ACLMODDEF_DS_ID 60", "DS_ACLMODDEF"},
    {"ACLMODUSER_DS_ID 61", "DS_ACLMODUSER"},
    {"ACLLIST_DS_ID 62", "DS_ACLLIST"},
    {"ACLDEL_DS_ID 63", "DS_ACLDEL"},
    {"SETMODE_DS_ID 64", "DS_SETMODE"},
    {"PROXY_CMD_DS_ID 65", "DS_PROXY_CMD"},
    {"LOCK_DS_ID 66", "DS_LOCK"},
    {"DELETE_DIR_DS_ID 67", "DS_DELETE_DIR"},
    {"RENAME_DIR_DS_ID 68", "DS_RENAME_DIR"},
    {"EXIST_DIR_DS_ID 69", "DS_EXIST_DIR"},
    {"SQL_CONNECT_DS_ID 70", "DS_SQL_CONNECT"},
    {"SQL_DISCONN_DS_ID 71", "DS_SQL_DISCONN"},
    {"SQL_PREPARE_DS_ID 72", "DS_SQL_PREPARE"},
    {"SQL_DESCRIBE_DS_ID 73", "DS_SQL_DESCRIBE"},
    {"SQL_FETCH_DS_ID 74", "DS_SQL_FETCH"},
    {"SQL_DESTROY_DS_ID 75", "DS_SQL_DESTROY"},
    {"SQL_EXECUTE_DS_ID 76", "DS_SQL_EXECUTE"},
    {"OPER_SYSTEM_DS_ID 77", "DS_OPER_SYSTEM"},
    {"LIBDOM_INFO_DS_ID 78", "DS_LIBDOM_INFO"},
    {"SEL_GRP_DS_ID 79", "DS_SEL_GRP"},
    {"SEL_GRP_COL_DS_ID 80", "DS_SEL_GRP_COL"},
    {"SEL_GRP_MSG_DS_ID 81", "DS_SEL_GRP_MSG"},
    {"YOEUNLK_DS_ID 82", "DS_YOEUNLK"},
    {"YHELOCK_DS_ID 83", "DS_YHELOCK"},
    {"USER_LIST_DS_ID 84", "DS_USER_LIST"},
    {"RECORD_DS_ID 85", "DS_RECORD"},
    {"USER_CMD_DS_ID 86", "DS_USER_CMD"},
    {"KEEPVAR_LIST_DS_ID 87", "DS_KEEPVAR_LIST"},
    {"SORTORDER_DS_ID 88", "DS_SORTORDER"},
    {"PSMGR_CMD_DS_ID 89", "DS_PSMGR_CMD"},
    {"REFRESH_CMD_DS_ID 90", "DS_REFRESH_CMD"},
    {"LIBNAME_INFO8_DS_ID 91", "DS_LIBNAME_INFO8"},
    {"YOEWHRANGE_DS_ID 92", "DS_YOEWHRANGE"},
    {"CREATE_CLUSTER_DS_ID 93", "OBSOLETE"},
    {"UNDO_CLUSTER_DS_ID 94", "DS_UNDO_CLUSTER"},
    {"ADD_CLUSTER_DS_ID 95", "DS_ADD_CLUSTER"},
    {"LIST_CLUSTER_DS_ID 96", "DS_LIST_CLUSTER"},
    {"TRUNCATE_DS_ID 97", "DS_TRUNCATE"},
    {"RECORD_SET_DS_ID 98", "DS_RECORD_SET"},
    {"SERVER_O_RLL_DS_ID 99", "DS_SERVER_O_RLL"},
    {"CREATE_CLUSTER_V442_DS_ID 100", "DS_CREATE_CLUSTER_V442"},
};

// Row 0 belongs to the base id that title passes to StructName, so the rows must stay in id order
// without gaps. Only msg1 of these rows reaches the headings.
const IdName qv_ids[5] = {
    {"QV_APB_ID 200", "QV_ACLPB"},  {"QV_YCE_ID 201", "QV_YCEHDL"}, {"QV_YDE_ID 202", "QV_YDEHDL"},
    {"QV_YHE_ID 203", "QV_YHEHDL"}, {"QV_YOE_ID 204", "QV_YOEHDL"},
};

const IdName da_ids[5] = {
    {"DA_LIBSTR_ID 300", "DA_LIBSTR"},     {"DA_NAMESTR_ID 301", "DA_NAMESTR"},
    {"DA_OPNSTR_ID 302", "DA_OPNSTR"},     {"DA_SORTINFO_ID 303", "DA_SORTINFO"},
    {"DA_XOEHEAD_ID 304", "DA_XOEHEAD"},
};

// The heading names of a request id.  Ids without a row (101 and 102, the
// cluster requests without names) get "DS_ID <id>" and "DS_UNNAMED"; the
// text lives in the caller's buffer.
IdName MethName(int id, char* buf, size_t size) {
  // Ids 0 to 100 have rows. A negative id also falls through to the composed name, and then msg
  // points into buf, which must outlive the returned value.
  if (id >= 0 && id < (int)(sizeof meth_ids / sizeof meth_ids[0])) return meth_ids[id];
  snprintf(buf, size, "DS_ID %d", id);
  return {buf, "DS_UNNAMED"};
}

// The row of a structure id in its table, or null.
const IdName* StructName(const IdName* table, int base, int id) {
  // With base 200, id 203 gives row 3, QV_YHEHDL. The limit 5 is the size of both tables, so
  // adding a row to one of them means changing this test too.
  int row = id - base;
  return row >= 0 && row < 5 ? &table[row] : nullptr;
}

// The timing record of one request.
struct TimeData {
  double elapsed;  // seconds
  struct timeval ts;
  struct timeval te;
  // These come from times(), which counts the processor time of the whole process, so requests
  // running at once in other threads are included in the figure.
  double user_elapsed;  // clock ticks
  double sys_elapsed;
  struct tms time_start;
  struct tms time_end;
};

}  // namespace

namespace qvlog {

// Does not flush. The entry points flush once at the end of a unit, while they still hold the
// lock.
void Out(const char* format, ...) {
  if (!fd) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(fd, format, ap);
  va_end(ap);
}

// Brings a stored length into 0 to U_SNAMELEN, so that a damaged one cannot make a reader run past
// the name field.
int NameCount(const U_SNAME& name) {
  return name.len < 0 ? 0 : name.len > U_SNAMELEN ? U_SNAMELEN : (int)name.len;
}

// Counts 32 characters per entry: 3 entries give 96. A count above INT_MAX / 32 yields INT_MAX
// instead of overflowing the multiplication.
int ResCount(int32_t numres) {
  if (numres <= 0) return 0;
  return numres > INT_MAX / 32 ? INT_MAX : (int)numres * 32;
}

// Reads up to the first NUL or size bytes, so the id need not be terminated. Clearing the top bit
// keeps the result from being negative; different ids can still share a number.
int32_t ResidNumber(const char* resid, size_t size) {
  uint32_t h = 2166136261u;  // FNV-1a over the id's text
  for (size_t i = 0; i < size && resid[i] != '\0'; i++) {
    h ^= (unsigned char)resid[i];
    h *= 16777619u;
  }
  return (int32_t)(h & 0x7fffffff);
}

// The format must take an int and then a string, as "%.*s" does, because the count is passed just
// before the text. The count is taken again from the masked copy, whose length may differ from
// that of the original.
void OutMasked(const char* format, int32_t n, const char* text) {
  int len = Cnt(n);
  if (!text) len = 0;
  int64_t ml = 0;
  char* masked = hspwmaskdup(text ? text : "", (int64_t)strnlen(text ? text : "", (size_t)len), &ml);
  if (!masked) {
    // Without memory for the masked form the text is left out.
    Out(format, 0, "");
    return;
  }
  Out(format, Cnt(ml), masked);
  free(masked);
}

// Each byte takes two positions padded with a blank, not a zero: 0x0A prints as " a". A null
// pointer or a count of zero or less leaves just the lead and the newline.
void ValueDump(const char* lead, const unsigned char* p, int64_t n) {
  Out("%s", lead);
  for (int64_t i = 0; p && i < n; i++) Out("%2x ", (unsigned)p[i]);
  Out("\n");
}

// A request always gets its "Method ID" line, and the struct line only with a detail bit set. A
// structure id gets its line whenever its table has a row for it.
void title(int32_t tracelvl, int id) {
  int32_t lvl = tracelvl & QV_TRC_LEVEL;
  char line[128];
  bool started = false;
  if (id < QV_TRC_NREQ) {
    char nb[32];
    IdName n = MethName(id, nb, sizeof nb);
    Out("\n");
    qvtraceinfo(fd, "*** Method ID (%s)\n", n.msg);
    if (lvl & QV_TRC_DETAIL) {
      snprintf(line, sizeof line, "+-Method Struct Dump: %s", n.msg1);
      started = true;
    }
  } else if (id <= 204) {
    const IdName* n = StructName(qv_ids, QV_APB_ID, id);
    if (n) {
      snprintf(line, sizeof line, "+-Internal QV Struct Dump: %s", n->msg1);
      started = true;
    }
  } else if (id <= 304) {
    const IdName* n = StructName(da_ids, DA_LIBSTR_ID, id);
    if (n) {
      snprintf(line, sizeof line, "+-Internal DA Struct Dump: %s", n->msg1);
      started = true;
    }
  }
  // Here line has not been filled, either because the request has no detail bits or because the id
  // has no row, so it must not be printed.
  if (!started) return;
  if (lvl & QV_TRC_DETAIL) {
    size_t l = strlen(line);
    snprintf(line + l, sizeof line - l, "%s", (lvl & QV_TRC_FULL) ? " (DETAIL FULL)" : " (DETAIL IMPORTANT)");
  }
  Out("%s\n", line);
  fflush(fd);
}

// Requests and structures pass different gates: a request without detail bits still gets its
// heading, while a structure needs both a detail bit and QV_TRC_STRUCT to produce anything.
void detail(int32_t tracelvl, int id, const void* package) {
  int dl = tracelvl & QV_TRC_DETAIL;
  if (id < QV_TRC_NREQ) {
    title(tracelvl, id);
    if (dl == 0) return;
  } else if (dl == 0 || !(tracelvl & QV_TRC_STRUCT)) {
    return;
  }
  // A null package ends quietly after the heading. A request whose formatter entry is null goes on
  // to the "Unknown Method Id" line instead.
  if (id >= 0 && id < QV_TRC_NREQ && formatters[id]) {
    if (package) formatters[id](package, dl);
  } else if (id >= QV_APB_ID && id <= QV_YOE_ID) {
    if (package) qvdumps[id - QV_APB_ID](id, package, dl);
  } else if (id >= DA_LIBSTR_ID && id <= DA_XOEHEAD_ID) {
    if (package) dadumps[id - DA_LIBSTR_ID](id, package, dl);
  } else {
    Out("Unknown Method Id: %d\n", id);
  }
}

}  // namespace qvlog

extern "C" {

// Returns 0 and leaves the word alone when no level bit is set. Otherwise it adds the bits that
// others imply; ryxo_server_log_start relies on QV_TRC_HEAD being set here, since it times nothing
// without it.
int approve_lvl(int32_t* tracelvl) {
  if (!(*tracelvl & QV_TRC_LEVEL)) return 0;
  *tracelvl |= QV_TRC_HEAD;
  if (*tracelvl & (QV_TRC_FULL | QV_TRC_STRUCT)) *tracelvl |= QV_TRC_IMPORTANT;
  return 1;
}

// The level word is both input and result: it comes back normalised on success and 0 on refusal or
// failure, which makes later ryxo_server_log calls return at their first test.
void qvtraceinit(const char* name, int who, int32_t* tracelvl) {
  if (!tracelvl) return;
  if (!hsdebugbuild) return;  // the optimized program has no trace
  int32_t lvl = *tracelvl;
  // A level that names no component is taken to mean the caller's own. One that names only another
  // component fails the next test, and no file is created.
  if ((lvl & QV_TRC_LEVEL) && !(lvl & QV_TRC_COMPONENT)) lvl |= who;
  if (!(lvl & who) || !approve_lvl(&lvl)) {
    *tracelvl = 0;
    return;
  }
  char when[64];
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  if (strftime(when, sizeof when, "%m%d%Y_%X", &tmv) == 0) when[0] = '\0';
  // The time from %X usually contains colons, which are kept out of the file name: 14:05:09
  // becomes 14_05_09.
  for (char* c = when; *c; c++) {
    if (*c == ':') *c = '_';
  }
  char fname[sizeof tracefname];
  snprintf(fname, sizeof fname, "%s_%d_%s.tracelog", name ? name : "ryxobase", (int)getpid(), when);
  // Owner-only, and never through a link planted under the name.
  int d = open(fname, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  FILE* f = d >= 0 ? fdopen(d, "w") : nullptr;
  if (!f) {
    // Saved before close, which may overwrite errno.
    int err = errno;
    if (d >= 0) close(d);
    hsprint("qvtraceinit: Errno=%d, cannot create trace file %s.\n", err, fname);
    *tracelvl = 0;
    return;
  }
  pthread_mutex_lock(&TRACELOCK);
  // The new file is already open at this point, so a failed open leaves the earlier trace in
  // place. Closing the old one under the lock keeps it from vanishing in the middle of another
  // thread's unit.
  if (fd) fclose(fd);
  fd = f;
  memcpy(tracefname, fname, sizeof tracefname);
  pthread_mutex_unlock(&TRACELOCK);
  if (who == QV_TRC_OTHER)
    lvl &= ~QV_TRC_SERVER;
  else
    lvl &= ~QV_TRC_OTHER;
  *tracelvl = lvl;
}

// Takes no lock; the callers here that pass fd hold TRACELOCK. Each call flushes, so the line
// reaches the file even if the process dies during the request.
void qvtraceinfo(FILE* f, const char* format, ...) {
  if (!f) return;
  char when[64];
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  if (strftime(when, sizeof when, "%x %X:", &tmv) == 0) when[0] = '\0';
  fprintf(f, "%s(%d) %s- ", when, (int)getpid(), "RYXOTRACE ");
  va_list ap;
  va_start(ap, format);
  vfprintf(f, format, ap);
  va_end(ap);
  fflush(f);
}

void ryxo_server_log(int32_t tracelvl, int id, const void* package) {
  // Tested before the lock, so that an untraced request never waits for another thread's output.
  if (!hsdebugbuild || !(tracelvl & QV_TRC_LEVEL)) return;
  pthread_mutex_lock(&TRACELOCK);
  // Checked under the lock, because qvtracereset may close the file while callers still hold a
  // nonzero level.
  if (fd) {
    qvlog::detail(tracelvl, id, package);
    fflush(fd);
  }
  pthread_mutex_unlock(&TRACELOCK);
}

// Sets *loghdl in every case, to null when the request is not timed. A non-null handle must be
// passed to ryxo_server_log_end exactly once, which frees it.
void ryxo_server_log_start(int32_t tracelvl, int id, void** loghdl) {
  (void)id;
  *loghdl = nullptr;
  if (!hsdebugbuild) return;
  if (!(tracelvl & QV_TRC_TIMING) || !(tracelvl & QV_TRC_HEAD)) return;
  TimeData* t = static_cast<TimeData*>(calloc(1, sizeof(TimeData)));
  if (!t) return;  // this request is not timed
  gettimeofday(&t->ts, nullptr);
  times(&t->time_start);
  *loghdl = t;
}

void ryxo_server_log_end(int32_t tracelvl, int id, void* loghdl) {
  (void)tracelvl;
  if (!loghdl) return;
  TimeData* t = static_cast<TimeData*>(loghdl);
  gettimeofday(&t->te, nullptr);
  long sec = (long)(t->te.tv_sec - t->ts.tv_sec);
  long usec = (long)(t->te.tv_usec - t->ts.tv_usec);
  // Borrows a second when the microseconds run backwards: from 10.9 to 12.1 gives 2 and -800000,
  // which becomes 1 and 200000, or 1.2 seconds.
  if (usec < 0) {
    sec--;
    usec += 1000000;
  }
  t->elapsed = (double)sec + (double)usec / 1e6;
  long clk = sysconf(_SC_CLK_TCK);
  times(&t->time_end);
  t->user_elapsed = (double)(t->time_end.tms_utime - t->time_start.tms_utime);
  t->sys_elapsed = (double)(t->time_end.tms_stime - t->time_start.tms_stime);
  char nb[32];
  IdName n = MethName(id, nb, sizeof nb);
  // The lock is taken only after both clocks are read, so waiting for other writers is not counted
  // in the request's time.
  pthread_mutex_lock(&TRACELOCK);
  if (fd) {
    // The elapsed line belongs to the block but may stand apart from its
    // heading when another thread's unit comes between.
    Out("  Elapsed Time (sec)             = %e\n", t->elapsed);
    qvtraceinfo(fd, "Method ID Time (%s)\n", n.msg);
    Out("  CLK_TCK (sys clk tcks per sec) = %d\n", (int)clk);
    Out("  Usr Elapsed Time (1/%d sec)    = %g\n", (int)clk, t->user_elapsed);
    Out("  Sys Elapsed Time (1/%d sec)    = %g\n", (int)clk, t->sys_elapsed);
    Out("\n");
    fflush(fd);
  }
  pthread_mutex_unlock(&TRACELOCK);
  free(t);
}

// Returns the live buffer, not a copy: the text changes with the next successful qvtraceinit and
// is empty after qvtracereset.
const char* qvtracefname(void) { return tracefname; }

// Tracing can be started again afterwards with qvtraceinit. Level words held by callers are not
// cleared; the null fd is what stops their output.
void qvtracereset(void) {
  pthread_mutex_lock(&TRACELOCK);
  if (fd) fclose(fd);
  fd = nullptr;
  tracefname[0] = '\0';
  pthread_mutex_unlock(&TRACELOCK);
}

}  // extern "C"
