// Signal handlers of the worker: the fault handler, the thread-ending
// SIGUSR1 handler and their installation.
#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "qvmain.h"
#include "wh.h"

namespace {

// Frames of a traceback.
constexpr int kMaxFrames = 64;

// Decimal digits of v at the end of buf; returns the first digit.
char* Decimal(char* end, long v) {
  bool neg = v < 0;
  unsigned long u = neg ? 0ul - (unsigned long)v : (unsigned long)v;
  char* p = end;
  do {
    *--p = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  if (neg) *--p = '-';
  return p;
}

// Appends text to a line being built; never past `cap`.
size_t Append(char* line, size_t used, size_t cap, const char* text) {
  size_t n = strlen(text);
  if (n > cap - used) n = cap - used;
  memcpy(line + used, text, n);
  return used + n;
}

// The traceback of a fault, written with write(2) only: the line
// "<<RYXOTB: SIG=%d Thread=%d" behind the process id and the log tag, then
// the frames.  backtrace was called once at start-up, so its library is
// loaded and it does not allocate here.
void Traceback(int sig) {
  char line[160];
  char num[24];
  num[sizeof num - 1] = '\0';  // Decimal writes its digits before this NUL
  size_t n = 0;
  n = Append(line, n, sizeof line, "(");
  n = Append(line, n, sizeof line, Decimal(num + sizeof num - 1, (long)getpid()));
  n = Append(line, n, sizeof line, ") ");
  n = Append(line, n, sizeof line, gPrintID);
  n = Append(line, n, sizeof line, "- <<RYXOTB: SIG=");
  n = Append(line, n, sizeof line, Decimal(num + sizeof num - 1, sig));
  n = Append(line, n, sizeof line, " Thread=");
  n = Append(line, n, sizeof line, Decimal(num + sizeof num - 1, (long)gettid()));
  n = Append(line, n, sizeof line, "\n");
  ssize_t w = write(1, line, n);
  (void)w;
  void* frames[kMaxFrames];
  int depth = backtrace(frames, kMaxFrames);
  backtrace_symbols_fd(frames, depth, 1);
}

}  // namespace

extern "C" {

void setsig(sigset_t* mask, struct sigaction* sigact, int nsig, const int* signos) {
  static bool warmed = false;
  if (!warmed) {
    void* frame[1];
    backtrace(frame, 1);
    warmed = true;
  }
  for (int i = 0; i < nsig; ++i) {
    sigaddset(mask, signos[i]);
    sigemptyset(&sigact->sa_mask);
    sigaddset(&sigact->sa_mask, signos[i]);
    if (sigaction(signos[i], sigact, nullptr) != 0) {
      perror("sigaction failed");
      exit(1);
    }
  }
}

int qvfpehook(void* context) {
  if (!whgsfpexc()) return 0;
  reset_fpe(context);
  return 1;
}

void sig_thread(int sig, siginfo_t*, void* context) {
  if (sig == SIGFPE && qvfpehook(context)) return;
  Traceback(sig);
  if (QVDOPKEYMADE && pthread_getspecific(QVDOPKEY)) pthread_exit(nullptr);
  if (QVDRECORD) pthread_exit(nullptr);
  if (COREFILE) abort();
  exit(1);
}

void sig_threxit(int, siginfo_t*, void*) { pthread_exit(nullptr); }

void reset_fpe(void* context) {
  ucontext_t* uc = static_cast<ucontext_t*>(context);
  if (!uc || !uc->uc_mcontext.fpregs) return;
  struct _libc_fpstate* fp = uc->uc_mcontext.fpregs;
  // SSE: exception flags in bits 0..5, their masks in bits 7..12.
  unsigned int flags = fp->mxcsr & 0x3Fu;
  unsigned int unmasked = ~(fp->mxcsr >> 7) & 0x3Fu;
  fp->mxcsr |= (flags & unmasked) << 7;
  fp->mxcsr &= ~0x3Fu;
  // x87: flags in the status word, masks in the control word; the summary
  // and busy bits go with the flags.
  unsigned int xflags = fp->swd & 0x3Fu;
  unsigned int xunmasked = ~fp->cwd & 0x3Fu;
  fp->cwd = (unsigned short)(fp->cwd | (xflags & xunmasked));
  fp->swd = (unsigned short)(fp->swd & ~0x80BFu);
}

}  // extern "C"
