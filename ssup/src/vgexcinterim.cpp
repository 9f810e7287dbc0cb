// INTERIM arithmetic-fault handling of generated code, until fault
// recovery is in: the SIGFPE handler that the first wgbind installs
// abandons the faulting thread's request (hsabort, 0x8001000f) instead of
// asking the stream's fault callback, unless the thread's grouped
// aggregation takes the fault; the stop exit that ends a running routine
// with a return code.
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <xmmintrin.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "hs.h"
#include "qvmain.h"
#include "vg.h"
#include "vggen.h"
#include "whgs.h"

extern "C" {

void SigRestore(int signo) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void vvgexcept(int signo, siginfo_t*, void* arg) {
  // A fault the grouped aggregation of this thread takes: its flags are
  // cleared and the exception masked in the interrupted context, which
  // then goes on.
  if (signo == SIGFPE && whgsfpexc()) {
    reset_fpe(arg);
    return;
  }
  // The handler runs with a fresh floating-point state; the thread goes on
  // after the jump with the trap masks it had, its raised flags cleared.
  ucontext_t* uc = static_cast<ucontext_t*>(arg);
  if (uc && uc->uc_mcontext.fpregs) {
    _mm_setcsr(uc->uc_mcontext.fpregs->mxcsr & ~0x3Fu);
    unsigned short cw = uc->uc_mcontext.fpregs->cwd;
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(cw));
  }
  SigRestore(signo);
  hsabort(WG_RC_FAULT);
}

void vghstop(VGSEGHD* root, int rc) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_handle_no_return();  // the frames left behind are gone
#endif
  void* sp = root->sp_reset;
  void* to = root->term_entry;
  __asm__ volatile("mov %0, %%rsp\n\tjmp *%1" : : "r"(sp), "r"(to), "a"(rc) : "memory");
  __builtin_unreachable();
}

}  // extern "C"
