// Floating-point fault recovery of generated routines and the exits out of
// a running routine.
//
// vvgexcept is the process's SIGFPE handler once a stream is bound.  A
// fault that the grouped aggregation of the thread takes goes on at once
// with the exception masked in the interrupted context (else the
// instruction would fault again for ever).  Any other fault is offered to
// the fault callback of the thread's running stream, with the code 1
// (overflow), 2 (division by zero) or 5 (anything else) for a fault in the
// routine's code, 4 for one outside it (in a routine it called); the
// handler then rewrites the interrupted context so that the thread goes on
// at the routine's restart continuation, leaves the routine with a return
// code, or continues at an address the callback gave, or it abandons the
// request (0x8001000f).
//
// A fault in the routine's code can take a substitute result only inside
// an operation that loaded a restart address into R15 (vgops.h); R15 is 0
// elsewhere (an integer division, a conversion), and a substitute asked
// for there abandons the request instead of resuming at a stale address.
//
// Whenever the thread goes on, the exception flags of the interrupted
// context are cleared and its trap masks kept; a long jump out of the
// handler restores the thread's trap masks first (the handler runs with a
// fresh floating-point state).
//
// The handler touches only the faulting thread's running stream; a stream
// runs on one thread at a time.
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <xmmintrin.h>

#include <csetjmp>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "hs.h"
#include "vg.h"
#include "vggen.h"

namespace {

// The thread's floating-point control as it was when it faulted, without
// the raised flags: for leaving the handler by a long jump.
void RestoreThreadFp(ucontext_t* uc) {
  if (!uc || !uc->uc_mcontext.fpregs) return;
  _mm_setcsr(uc->uc_mcontext.fpregs->mxcsr & ~0x3Fu);
  unsigned short cw = uc->uc_mcontext.fpregs->cwd;
  __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(cw));
}

// Clears the raised flags in the interrupted context, which goes on.
void ClearFlags(ucontext_t* uc) {
  if (!uc->uc_mcontext.fpregs) return;
  uc->uc_mcontext.fpregs->mxcsr &= ~0x3Fu;
  uc->uc_mcontext.fpregs->swd = (unsigned short)(uc->uc_mcontext.fpregs->swd & ~0x80BFu);
}

// The frames between the routine and the fault are left behind.
void DropFrames() {
#if defined(__SANITIZE_ADDRESS__)
  __asan_handle_no_return();
#endif
}

[[noreturn]] void Abandon(int signo, ucontext_t* uc) {
  RestoreThreadFp(uc);
  SigRestore(signo);
  DropFrames();
  hsabort(WG_RC_FAULT);
  __builtin_unreachable();
}

bool InCode(const VGSEGHD* cp, const char* pc) {
  for (const WG_CODEBUF* b = &cp->code; b; b = b->next)
    if (b->c_start && pc >= b->c_start && pc <= b->c_end) return true;
  return false;
}

int CodeOf(const siginfo_t* si) {
  if (!si) return 5;
  switch (si->si_code) {
    case FPE_FLTDIV: return 2;
    case FPE_FLTOVF: return 1;
    default: return 5;
  }
}

}  // namespace

extern "C" {

vg_fpehook_t vgfpehook = nullptr;

void SigRestore(int signo) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void vvgexcept(int signo, siginfo_t* si, void* arg) {
  vg_fpehook_t taken = vgfpehook;
  if (signo == SIGFPE && taken && taken(arg)) return;
  ucontext_t* uc = static_cast<ucontext_t*>(arg);
  int code = CodeOf(si);
  VGSEGHD* cp = wggthrcp();
  if (!cp || !uc) Abandon(signo, uc);
  greg_t* gr = uc->uc_mcontext.gregs;
  char* pc = reinterpret_cast<char*>(gr[REG_RIP]);
  bool in = InCode(cp, pc);
  if (in)
    cp->fault_addr = pc;
  else
    code = 4;
  jmp_buf jb;
  void* lbl = nullptr;
  WG_EXCEPT_FUNC f = cp->except_func ? cp->except_func : vvgdefexcept;
  int res = f(code, &cp->except_result, &jb, &lbl, 0, cp->except_usrp);
  if (res == -1) Abandon(signo, uc);
  cp->fault_addr = nullptr;
  if (res > 0) {
    // Leave the routine returning res.
    ClearFlags(uc);
    if (!in) DropFrames();
    cp->gl_ret_rc = res;
    gr[REG_RSP] = (greg_t) reinterpret_cast<intptr_t>(cp->sp_reset);
    gr[REG_RAX] = (greg_t)res;
    gr[REG_RIP] = (greg_t) reinterpret_cast<intptr_t>(cp->term_entry);
    return;
  }
  if (res == 0) {
    if (!in) {
      // To the callback's buffer, which lies outside the run: the run
      // ends first, as it would on an abandoned request.
      RestoreThreadFp(uc);
      SigRestore(signo);
      DropFrames();
      vvgleaverun();
      longjmp(jb, 1);
    }
    // The substitute result, at the restart point of the faulting
    // operation; none is loaded outside such an operation.
    if (!(cp->flags & WG_RESTART) || gr[REG_R15] == 0 || !cp->vg_except_miscont) Abandon(signo, uc);
    ClearFlags(uc);
    cp->resume_at = pc;
    gr[REG_RIP] = (greg_t) reinterpret_cast<intptr_t>(cp->vg_except_miscont);
    return;
  }
  // On at the address the callback gave, where no operation can be
  // restarted.
  if (!lbl) Abandon(signo, uc);
  ClearFlags(uc);
  gr[REG_R15] = 0;
  if (!in) {
    DropFrames();
    cp->resume_at = lbl;
    gr[REG_RSP] = (greg_t) reinterpret_cast<intptr_t>(cp->sp_restore);
  }
  gr[REG_RIP] = (greg_t) reinterpret_cast<intptr_t>(lbl);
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

void hghgoto(VGSEGHD* root, void* address) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_handle_no_return();
#endif
  void* sp = root->sp_restore;
  __asm__ volatile("mov %0, %%rsp\n\tjmp *%1" : : "r"(sp), "r"(address) : "memory");
  __builtin_unreachable();
}

}  // extern "C"
