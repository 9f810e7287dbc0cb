// The code generator's client interface (WG): code streams, the data a
// routine addresses (segments and objects), the options, and the
// three-address intermediate code that clients emit.
//
// A client opens a stream (wgopen), registers its jump buffer (wgfail),
// declares segments and objects, emits instructions (wgemit) and closes the
// emission phase (wgclose); binding, running and ending the stream follow.
//
// Object locations (objloc): the segment number in the top 5 bits, the
// byte offset within the segment in the low 59.  Segments 0 to 2 exist in
// every stream: 0 client variables (8-byte slots holding the variables'
// addresses; its first 8 bytes are reserved, so no object there has offset
// 0), 1 client constants (likewise), 2 function addresses.  Client
// segments are 3 to 19; a character segment (WG_V_CHAR) takes two numbers,
// its string descriptors living in the segment numbered one above.
//
// Out of memory: while a stream has a jump buffer registered (wgfail), out
// of memory in wgemit and in the declaring calls long-jumps there with
// 0x80010003 instead of returning it.  Frames between the client's setjmp
// and those calls hold no objects with non-trivial destructors.
//
// Locking: a stream belongs to the thread that builds it and needs no lock
// while it is built.  The process block's `cglock` serialises the list of
// open streams and every code generation; the options are single bytes
// written and read atomically (wgsetopt may run while other threads bind).
#pragma once

#include <sys/types.h>

#include <csetjmp>
#include <cstdint>

#include "hscheck.h"

typedef uint64_t objloc;

#define WG_SEGSHIFT 59
#define WG_OFFMASK ((UINT64_C(1) << WG_SEGSHIFT) - 1)
#define WG_MAXSEGS 20

inline objloc wgmkloc(int seg, uint64_t off) {
  return ((objloc)(unsigned)seg << WG_SEGSHIFT) | (off & WG_OFFMASK);
}
inline int wglocseg(objloc o) { return (int)(o >> WG_SEGSHIFT); }
inline uint64_t wglocoff(objloc o) { return o & WG_OFFMASK; }

// Segment types (wgsegi).  WG_DESC is the descriptor segment that a
// WG_V_CHAR segment gets one number above it; clients never make one.
#define WG_DESC 0
#define WG_C_INT 1
#define WG_C_DOUBLE 2
#define WG_C_PTR 3
#define WG_V_CHAR 4
#define WG_V_NUM 5
#define WG_C_LABEL 7

// Data types: the type of an instruction, the object type of wgsegal and
// wgsegad; one bit each.
#define WG_PTR 0x1
#define WG_INT 0x2
#define WG_CHAR 0x4
#define WG_CHARV 0x8
#define WG_VOID 0x10
#define WG_DOUBLE 0x20
#define WG_LABEL 0x40
#define WG_AREA 0x80
#define WG_LONG 0x100
#define WG_BYTE 0x200
#define WG_SHORT 0x400
#define WG_WRCODE 0x800

// Modifier bits of an instruction (A, B, R name the operand qualified).
#define WGANOMIS 0x1ULL
#define WGBNOMIS 0x2ULL
#define WGADEREF 0x4ULL
#define WGTRUNC 0x8ULL
#define WGNODESC 0x10ULL
#define WGAFIXED 0x20ULL
#define WGBFIXED 0x40ULL
#define WGRFIXED 0x80ULL
#define WGRVARY 0x100ULL
#define WGALIT 0x200ULL
#define WGBLIT 0x400ULL
#define WGRLIT 0x800ULL
#define WGAADDR 0x1000ULL
#define WGBDEREF 0x2000ULL
#define WGRDEREF 0x4000ULL
#define WGBADDR 0x8000ULL
#define WGRADDR 0x10000ULL
#define WGRSTAR 0x40000ULL
#define WGCOLL 0x100000ULL
#define WGUPDAT 0x200000ULL
#define WGDECOLL 0x400000ULL
#define WGUNSIGNED 0x800000ULL
#define WGREGSAVE 0x1000000ULL
#define WGRLITA 0x2000000ULL
#define WGNOPROM 0x4000000ULL
#define WGALITA 0x8000000ULL   // A is a literal address
#define WGBLITA 0x20000000ULL  // B is a literal address (MOVEGEN_: descending collating move)

// Opcodes of the intermediate code (66, 0 to 65).
enum {
  INVALID_ = 0,
  ADD_, ADDR_, AND_, BEQ_, BF_, BGE_, BGT_, BI_, BLE_, BLT_,
  BNE_, BR_, BREAK_, BT_, CAT_, CVD_, CVL_, DIV_, EQ_, EXP_,
  FUNC_, GE_, GT_, LABEL_, LE_, LINK_, LT_, MAX_, MIN_, MISS_,
  MOV_, MUL_, NEG_, NE_, NOT_, OPID_, OR_, PARM_, RET_, SMEAR_,
  STMTID_, SUB_, SUM_, TERM_, BFOVFL_, BTOVFL_, CVI_, IPARM_, MOVEGEN_, CMPGEN_,
  CVB_, CVS_, ANDB_, ORB_, XORB_, BTM_, BFM_, MOD_, TRANS_, RESET_,
  ALIGN_, DROP_, MARK_, PAD_, PTRDIF_,
  WG_NOPCODES
};
static_assert(PTRDIF_ == 65 && WG_NOPCODES == 66);

// The string descriptor through which generated code sees every character
// value.
struct WGSTRING {
  int16_t maxlen;
  int16_t curlen;
  char* data;
};
static_assert(sizeof(WGSTRING) == 16);

struct VGSEGHD;  // a code stream (the handle clients call `codeparm`)
struct VGGCB;    // the code generator's process block
struct WG_INFO;  // size hints of wgopen: accepted and ignored

// Status codes of the code generator.
#define WG_RC_NOMEM ((int32_t)0x80010003)     // out of memory
#define WG_RC_NOTSUPP ((int32_t)0x8001000b)   // not supported (unknown option key)
#define WG_RC_BADARG ((int32_t)0x8001000e)    // bad argument or option value
#define WG_RC_INTERNAL ((int32_t)0x8004009f)  // internal code-generation error

// Stream open flags read by the generators.
#define WG_RESTART 0x1   // restart points and the resume block of fault recovery
#define WG_MISSEXIT 0x2  // the missing-value exit
#define WG_TERMSP 0x8    // TERM_ resets the stack pointer

// The fault callback of a stream: (code, the substitute result, a jump
// buffer, the address slot for a jump, then 0 and the user pointer from the
// missing-value exit).
typedef int (*WG_EXCEPT_FUNC)(int code, double* p_dbl, jmp_buf* jmpb, void** p_lbl, long zero,
                              void* usrp);

extern "C" {

// The process block for slot 6 of the process control block (zeroed, from
// the C heap, with its thread key and lock), or null.
VGGCB* wginit(void);
// Destroys the lock and the key and frees the block; null does nothing.
void wgterm(VGGCB* gcb);

// Sets one option from "KEY", "KEY=VALUE" or "KEY:VALUE": keys DEBUG,
// DISASM, NOMPROTECT (any case); values Y, YES, 1 set, N, NO, 0 clear (any
// case), none sets.  0x8001000e for a key over 31 characters or a bad
// value, 0x8001000b for another key; the options are then unchanged.
int32_t wgsetopt(const char* opstr);

// Makes a stream: 0, or 0x80010003 with *codeparm null.  Non-zero flags
// select the large block sizes.
int32_t wgopen(VGSEGHD** codeparm, uint64_t flags, WG_INFO* info, pid_t tid);
// Registers the client's jump buffer, or removes it with null; 0.
int32_t wgfail(VGSEGHD* codeparm, jmp_buf* err_jbuf);
// Ends emission; 0.
int32_t wgclose(VGSEGHD* codeparm);
// Ends a stream, bound or not; the handle must not be used afterwards; 0.
int32_t wgexect(VGSEGHD* codeparm);

// Makes a segment of a type (1, 2, 3, 4, 5 or 7) and returns its number;
// type 4 also takes the number above for its descriptors.  0, or 0x8001000e
// for another type or when the stream's 20 segment numbers do not suffice.
int32_t wgsegi(VGSEGHD* codeparm, int segtype, int* segnum);
// Reserves objcount (at least 1) objects of a type in a segment; *objret is
// the first object's location (its descriptor's in a type 4 segment).
// 0x8001000e for a bad segment, type or size.
int32_t wgsegal(VGSEGHD* codeparm, int segnum, int objtype, long objlen, long objcount,
                objloc* objret);
// As wgsegal, each object also getting the value at source (copied now).
int32_t wgsegad(VGSEGHD* codeparm, int segnum, const void* source, long srclen, int objtype,
                long objlen, long objcount, objloc* objret);
// An 8-byte slot in segment 0 (1 when is_constant) whose content at bind is
// the client address inptr.
int32_t wgdfobj(VGSEGHD* codeparm, void* inptr, int is_constant, objloc* objret);
// An 8-byte slot in segment 2 for a function address given by wgexdef.
int32_t wgextrn(VGSEGHD* codeparm, objloc* objret);
// The slot `object` (made by wgextrn) holds funcptr at bind; 0x8001000e
// when object is not a slot of segment 2.
int32_t wgexdef(VGSEGHD* codeparm, objloc object, void* funcptr);
// wgextrn and wgexdef in one call.
int32_t wgintrn(VGSEGHD* codeparm, void* funcptr, objloc* objret);
// The stream's slot for one pointer of the client's own.
void** wggudlp(VGSEGHD* codeparm);

// Binds a stream: lays its data out, runs the init records, generates the
// routine and makes it callable (its code read-execute, its data
// read-write); installs the SIGFPE handler with the first bound stream.  0;
// 0x80010003 when memory cannot be had (with the stream unchanged when the
// data cannot be); 0x80010005 when the handler cannot be installed (the
// routine is bound all the same); 0x8001000e for a stream bound before.
// Internal generation errors jump to the client's buffer with 0x8004009f.
int32_t wgbind(VGSEGHD* codeparm);
// Runs a bound stream's routine with the stream as the thread's running
// stream; *ret is the routine's result.  0, or 0x8001000e for a stream
// that is not bound.
// One run of a stream at a time.
int32_t wgexec(VGSEGHD* codeparm, int options, int* ret);
// Holds a bound stream for many runs on the calling thread (the rows of a
// batch): wgexhold marks it in use once, with one restore record, and until
// wgexrelease its wgexec calls only make it the running stream and call the
// routine, instead of also linking a restore record and marking the stream
// in use around every row.  Several streams may be held at once (a filter's
// routines and its scan's record move); other streams run as before.  A
// request abandoned inside the hold puts the thread's running stream and
// the mark back.  Holds end in the reverse order of their start.  A hold
// of a stream the thread holds already is a nested one: it links nothing
// and its release does nothing (the outer hold keeps the mark and the
// record), so that a step may hold what a step above it holds.
// wgexhold: 0, or 0x8001000e for a stream that is not bound (nothing held).
struct WGEXHOLD {
  HS_ABORTRST rst;  // first: the record hsabort hands back
  VGSEGHD* cp;
  VGSEGHD* prev;        // the running stream when the hold began
  WGEXHOLD* outer;      // the thread's hold before this one
  HS_ABORTRST* prevrec;
  int32_t nested;       // the thread held the stream already
};
int32_t wgexhold(VGSEGHD* codeparm, WGEXHOLD* h);
void wgexrelease(WGEXHOLD* h);
// The calling thread's running stream, or null.
VGSEGHD* wggthrcp(void);
// Installs the stream's fault callback (null: the default, which answers -1).
int32_t wginstl(VGSEGHD* codeparm, WG_EXCEPT_FUNC appexcept);
// Ends the routine running on the stream (from a routine it called): the
// routine returns rc.  The frames it leaves hold nothing with a non-trivial
// destructor.
[[noreturn]] void wgstop(VGSEGHD* codeparm, int rc);

// Appends one instruction: 0, out of memory as above, or 0x8001000e for an
// opcode outside 0..65 (nothing stored).
int32_t wgemit(VGSEGHD* codeparm, int opcode, int type, uint64_t modifier, objloc a, objloc b,
               objloc r);

}  // extern "C"
