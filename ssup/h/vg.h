// Inside the code generator: its process block, the stream descriptor,
// the instruction and init-record chains, the opcode table of the
// intermediate code, and the internal operations the declaring calls,
// emission, binding and generation share.
//
// Locking: `cglock` of the process block guards the list of open streams
// (`codeparms`), every code generation and the SIGFPE installation count;
// `cglock_root` names the stream whose operation holds it.  `options` are
// single bytes read and written atomically (wgoption, wgsetopt).  A stream
// is built by one thread at a time and needs no lock while it is built.
//
// The abort rule: the failure paths (vvgnever, vvgnomem, the out-of-memory
// jump of wgemit and the declaring calls) long-jump to the client's jump
// buffer or abandon the request with hsabort; no frame on them holds an
// object with a non-trivial destructor.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#include <csetjmp>
#include <cstdint>

#include "vginst.h"
#include "vgreg.h"
#include "wg.h"
#include "xm.h"

// Option bytes of the process block.
#define WGO_BINDTRACE 0
#define WGO_LISTING 2
#define WGO_DUMP 3
#define WGO_NOMPROTECT 13
#define WG_NOPTIONS 16

struct VGGCB {
  pthread_key_t streamKey;  // made and kept; the running stream is a thread_local (wgbind.cpp)
  pthread_mutex_t cglock;
  VGSEGHD* cglock_root;  // the stream whose operation holds cglock, or null
  VGSEGHD* codeparms;    // open streams, linked through `next`
  int physpagesize;
  int siginit;           // bound streams that counted the SIGFPE handler
  unsigned char options[WG_NOPTIONS];
  struct sigaction oldact;  // the SIGFPE action before the first bind
  int keymade;           // 1 once streamKey exists (glibc may hand out key 0)
};

// A block of a chain.  The chain heads of a stream are blocks themselves;
// a block whose memory could not be had has a null `memblock`.
struct VGCHAIN {
  VGCHAIN* next;
  VGCHAIN* prev;
  char* memblock;
  char* curpos;  // next free byte
  char* endpos;  // limit
};

struct VGSEG {
  long length;  // bytes allocated so far
  char* address;  // set at bind
  unsigned char type;  // WG_* segment type
};

// An instruction of the intermediate code.  In the chain a record takes 16
// bytes plus its opcode's `sizeop` (r, then a, then b).
struct PINST {
  uint64_t modifier;
  uint16_t type;
  uint16_t opcode;
  uint32_t pad;
  objloc r;
  objloc a;
  objloc b;
};
static_assert(sizeof(PINST) == 40);
#define PINST_HDR 16

// A row of the opcode table.
struct IINFO {
  uint8_t sizeop;    // 0, 8 (r), 16 (r, a), 24 (r, a, b)
  int16_t codesize;  // estimated bytes of machine code
  int16_t maxsize;   // worst case
  uint64_t flags;    // II_* below
};

// Bits of IINFO.flags (the low 12 bits: the type given to R, when not 0).
#define IIF_RTYPE 0xFFF
#define IIF_RFIXED 0x1000     // an R of type char without modifier is fixed
#define IIF_FORGETALL 0x4000  // forget every register afterwards
#define IIF_ALIT 0x40000      // A is always a literal
#define IIF_FORGETRAX 0x80000 // forget RAX afterwards
#define IIF_APTR 0x100000     // A has type ptr
#define IIF_BLONG 0x200000    // B has type long; a zero B is the literal 0
#define IIF_RLIT 0x400000     // R is always a literal

extern "C" const IINFO iinfo[WG_NOPCODES];
extern "C" const char* const opname[WG_NOPCODES];

// Init record, run once at bind in the order made.
struct WG_INIT {
  objloc object;  // the first object to set
  long number;    // objects minus one
  long length;    // bytes of the value
  uint64_t dataobj;  // the value itself (number 0, length 8), else its address
};
static_assert(sizeof(WG_INIT) == 32);

struct WG_STMTID {
  char* codeaddr;
  uint64_t stmtid;
  int block;
  int offset;
};
static_assert(sizeof(WG_STMTID) == 24);

struct WG_CODEBUF {
  WG_CODEBUF* next;
  char* c_start;
  char* c_end;
  WG_STMTID* firstStmt;
  WG_STMTID* lastStmt;
};

// The two IPARM_ areas: the instruction and its decoded operands.
struct IPDESC {
  PINST inst;
  OPDESC a, b, r;
};

// A label object that receives the code address of its label.
struct LABEL_ADDRESSES {
  void* address;
  LABEL_ADDRESSES* next;
};
static_assert(sizeof(LABEL_ADDRESSES) == 16);

#define VG_NBASEDESC 9

struct WGFAST {
  int (*execfunc)(VGSEGHD*);
};

// Alignment of a stream's link stack.
#define VG_LINKALIGN 32

struct VGSEGHD {
  WGFAST entrypoint;
  char* curcode;
  char* stcode;
  char* basereg;
  WG_STMTID* stmtid_tbl;
  uint64_t flags;  // the open flags
  void* sp_restore;
  WG_CODEBUF code;
  int gl_ret_rc;
  void* resume_at;
  double except_result;
  double fp_max;
  double fp_min;
  void* sp_reset;
  VGSEGHD* next;
  pid_t code_tid;
  XMPOOL* vgpool;
  void* except_lbl;
  void* fault_addr;
  VGCHAIN* cur_icodes;
  VGCHAIN* cur_initr;
  PINST* last;  // last instruction emitted
  WG_EXCEPT_FUNC except_func;
  jmp_buf* err_jbuf;
  VGCHAIN initb;   // init data blocks (the head holds none)
  VGCHAIN icodes;  // instruction blocks
  VGCHAIN initr;   // init-record blocks
  long codesize;
  long maxsize;
  long stmtid_cnt;
  long totalsize;
  long num_icodes;
  long num_initrecs;
  long size_initblock;
  long cur_lit;
  short numsegments;
  VGSEG segments[WG_MAXSEGS];
  void* userloc;
  int icode_count;
  void* vg_except_miscont;
  void* term_entry;
  void* miss_entry;
  void* except_usrp;

  // Working state of emission and code generation.
  VGCHAIN* cur_initb;   // the init data block being filled
  long num_initr_made;  // init records made
  XMPOOL* codegen_pool; // blocks, branch records, labels (scratch of one generation)
  int diss;             // listing bits: 1 final encoding, 2 emission
  long stack_size;      // the frame's outgoing-argument area
  int16_t rel_type;     // fix-up tag of the next stored record
  int cbn;              // closed blocks = the number of the block being filled
  BLK* fblk;
  BLK* lblk;
  BLK cblk;             // header of the block being filled
  INST cbuf[VG_BLKINST];

  // Translation (under cglock; see vgreg.h and vggen.h).
  REGDESC regs[VG_NREGS];
  int usecnt[VG_NREGS];       // register usage counts of one generation
  OPDESC opa, opb, opr;       // the decoded operands of the instruction
  OPDESC basedesc[VG_NBASEDESC];  // pointer operands made for dereferencing
  int nbase;                  // base descriptors used by the instruction
  IPDESC iparms[2];           // the areas of the next MOVEGEN_, CMPGEN_, TRANS_
  int ipcount;
  PINST* pnext;               // the next instruction (generators may look ahead)
  int Icnt;                   // number of the instruction being translated (from 1)
  int translating;            // an instruction is being translated
  OPDESC immed;               // template of tracked constants
  int dont_track_regs;        // loads and stores record nothing
  TRG* excpatch;              // pending exception patch: none at an instruction's end
  XMPOOL* oppool;             // tracker copies
  OPDESC* opfree;
  XMPOOL* parmpool;           // PARM_ nodes
  WG_PARM_LIST* parmfree;
  WG_PARM_LIST* parms;        // the pending arguments, in PARM_ order
  LABEL_ADDRESSES* labels;    // label objects that receive their code address
  int* blk_offs;              // block offsets of the layout
  char* cp;                   // the code cursor
  int real_entry;             // block numbers kept by the prologue
  int blk_miscont;
  int blk_miss;
  long stmtid_rows;           // rows of the statement table, sentinels included
  void* goto_lbl;             // pending goto label of a stopped routine

  // Binding and running.
  XMPOOL* codepool;   // the code block: written read-write, then read-execute
  XMPOOL* oldpool;    // the pool of emission, until binding deletes it
  char* codemem;      // the code block and its length
  long codelen;
  int bound;          // 1 after a successful wgbind (entrypoint callable)
  int bindtried;      // wgbind ran (a stream is bound once)
  int sigcounted;     // this stream's binding raised the SIGFPE count
  int inuse;          // a wgexec is running it

  // The link stack that vvgexpand grows: from the supervisor pool, freed
  // with the stream.
  char* linkstack;    // its start, aligned to VG_LINKALIGN
  void* linkmem;      // the block holding it: linkcap + VG_LINKALIGN - 1 bytes
  long linkcap;       // its length in bytes
};

extern "C" {

// Reads an option byte of the process block (0 when there is none).
int wgoption(int which);

// The default fault callback: -1.
int vvgdefexcept(int code, double* p_dbl, jmp_buf* jmpb, void** p_lbl, long zero, void* usrp);

// Appends an init record with room for its value (none for a single 8-byte
// value, which the caller puts in `dataobj`); null on exhaustion.
WG_INIT* vvginseg(VGSEGHD* root, objloc object, long size, long number);
// Appends an empty chain block after cur; null on exhaustion.
VGCHAIN* vvgnewchain(VGCHAIN* cur, VGSEGHD* root);
// Takes (get_lock non-zero) or releases cglock for root.
void vvgcglock(VGGCB* vggcb, VGSEGHD* root, int get_lock);
// Ends code generation: logs "vvgnever: why", releases cglock when root
// holds it and jumps to root's buffer with 0x8004009f (without one,
// abandons the request).
[[noreturn]] void vvgnever(VGSEGHD* root, const char* why);
// The same for exhaustion, with 0x80010003.
[[noreturn]] void vvgnomem(VGSEGHD* root);
// Reports an internal error at a line of the generator and ends code
// generation through vvgnever.
[[noreturn]] void vvgassert(VGSEGHD* root, int lineno);

// The next instruction in emission order after *rpinst (the first when
// *rpinst is null), null after the last; 0.
int vgnexti(VGSEGHD* root, PINST** rpinst);
// Writes the dump line of instruction inum (the two header lines before
// number 1); where: the code address reached, or null.  Returns 16 + sizeop.
int vvgdmpicode(int inum, PINST* pinst, char* where);

}  // extern "C"
