// The probe variables of generated-routine tests.
#include "wgrun.h"

extern "C" {
uintptr_t gProbeSp;
int gProbeAlign = -1;
int gProbeAl = -1;
}

// probe_<name>: records the caller's stack pointer, its value modulo 16 and
// AL, then jumps to <name> with the arguments untouched (R11 is free at a
// call).
#define WG_PROBE(name)                                      \
  __asm__(".text\n.globl probe_" #name "\n"                 \
          ".type probe_" #name ",@function\n"              \
          "probe_" #name ":\n"                              \
          "  lea 8(%rsp), %r11\n"                           \
          "  mov %r11, gProbeSp(%rip)\n"                    \
          "  and $15, %r11d\n"                              \
          "  mov %r11d, gProbeAlign(%rip)\n"                \
          "  movzbl %al, %r11d\n"                           \
          "  mov %r11d, gProbeAl(%rip)\n"                   \
          "  jmp " #name "\n");

WG_PROBE(wgt_take7)
WG_PROBE(wgt_take8)
WG_PROBE(wgt_take9d)
WG_PROBE(wgt_take10d)
WG_PROBE(wgt_mixed)
WG_PROBE(wgt_varsum)
WG_PROBE(wgt_count)
WG_PROBE(wgt_take1)
WG_PROBE(wgt_take4)

#undef WG_PROBE
