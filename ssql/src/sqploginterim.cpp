// Stand-in for the statement logs until they are built: sqpmakelog makes a
// log that keeps nothing.  Its writelog drops each line, getlog hands out an
// empty text (0 for a file log, 1 with the NUL for a memory log), mergelog,
// setattr and getattr succeed with zero values, and the hook is installed
// and removed as for a real log.
#include <cstdlib>

#include "sqplog.h"
#include "yp.h"

namespace {

struct StubLog {
  SQP_LOG pub;
  int32_t flags;
  xppmfp_t oldfp;
  void* oldarg;
  char empty[1];
};

hs_int32_t StubPop(SQP_LOG* lp) {
  StubLog* s = (StubLog*)lp;
  xppmfp_t fp;
  void* arg;
  xpgetpm(&fp, &arg);
  if (arg == lp) {
    xpsetpm(s->oldfp, s->oldarg);
    s->oldfp = nullptr;
    s->oldarg = nullptr;
  }
  return 0;
}

hs_int32_t StubPush(SQP_LOG* lp) {
  StubLog* s = (StubLog*)lp;
  xppmfp_t fp;
  void* arg;
  xpgetpm(&fp, &arg);
  if (arg == lp) return 0;
  s->oldfp = fp;
  s->oldarg = arg;
  xpsetpm(lp->mt.writelog, lp);
  return 0;
}

hs_int32_t StubClose(SQP_LOG* lp) {
  StubPop(lp);
  free(lp);
  return 0;
}

int StubWrite(void*, long, char*, long) { return 0; }

hs_int32_t StubGet(SQP_LOG* lp, const char*, hs_int32_t, char** pmbuf) {
  StubLog* s = (StubLog*)lp;
  s->empty[0] = 0;
  *pmbuf = s->empty;
  return (s->flags & SQP_LOG_FILE) ? 0 : 1;
}

hs_int32_t StubMerge(SQP_LOG*, SQP_LOG*) { return 0; }
hs_int32_t StubSet(SQP_LOG*, hs_int32_t, hs_int32_t) { return 0; }
hs_int32_t StubGetAttr(SQP_LOG*, hs_int32_t, hs_int32_t* val) {
  *val = 0;
  return 0;
}

}  // namespace

hs_int32_t sqpmakelog(hs_int32_t flags, sqp_log_t** newlog) {
  *newlog = nullptr;
  if (!(flags & (SQP_LOG_FILE | SQP_LOG_MEMORY))) return SQP_LOG_RC_NOBACKEND;
  StubLog* s = (StubLog*)calloc(1, sizeof(StubLog));
  if (!s) return SQP_LOG_RC_NOMEM;
  s->pub.mt = {StubClose, StubWrite, StubGet, StubMerge, StubPush, StubPop, StubSet, StubGetAttr};
  s->pub.logname = "MEMORY";
  s->flags = flags;
  *newlog = &s->pub;
  return 0;
}
