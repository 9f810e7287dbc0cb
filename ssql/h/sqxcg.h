// The statement's code-generation record (`codegen` of SQL_GCB): the code
// stream of its compiled expressions and row moves, the shared objects
// every routine uses and the scratch words of a running routine.  Made by
// the plan's code generation, bound on the first execution, ended by the
// executor's terminate pass and released when the statement ends.
#pragma once

#include <cstdint>

struct SQL_GCB;
struct VGSEGHD;
struct XMPOOL;

struct SQXCG {
  char ike[8];        // "SQXCGstr"
  SQL_GCB* gcb;
  VGSEGHD* xgp;       // the code stream; none after a failure or release
  void* jumphere;     // native address the stream's entry jumps to
  void* movetarg;     // target buffer of the row move being run
  int32_t threads;    // routines made, numbered from 1
  XMPOOL* pool;       // code blocks
  struct {
    int32_t num, chr, ppp, lab, cnum, cppp;
  } seg;
  struct {
    uint64_t zero, one, missing, blank;
    uint64_t dsflag, dsfrc;
    uint64_t cgp;
    uint64_t dsferr;
    int32_t dsferrmodr;
    uint64_t gcb;
    int32_t gcbmodr;
    uint64_t tcb;
    int32_t tcbmodr;
    uint64_t fnc[12];
  } obj;
  struct {
    void* err;     // error label of the function call in progress
    int32_t flag;  // 1 while a function call in generated code runs
    int32_t rc;    // result of the last support-routine or function call
  } dsf;
};

// One compiled routine.
struct SQXCG_THREAD {
  int32_t thread;
  void* opid;
  void* start;  // native start address, written when the stream is bound
};

// Binds the statement's code before the first row: 0 bound or nothing to
// bind, 1 failure.
int32_t sqxcgbd(SQL_GCB* gcb);
// Releases the stream and the block pool, clears `codegen`.
void sqxcgcl(SQL_GCB* gcb);

