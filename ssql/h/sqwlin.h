// The linear form of a statement tree: how a view keeps its analysed query
// in its member, and how the tree is read back (sqwlin.cpp).
//
// Layout of one sequence (offsets from its start):
//   0   4  L, the number of bytes after this field, big-endian
//   4   5  the version tag, "0007" and a NUL
//   9  16  the platform block, 16 "*" when written here
//   25     the root's record and, depth first, every record below it
//   4+L-5  5  the closing tag, equal to the opening one
// A record is three big-endian 4-byte integers (code, len, type) and the
// payload of its code; an absent child is a record of three zeros.
// Numbers are kept as IBM hexadecimal doubles (and, from "0005" on, also
// as the writer's native doubles); the connection text of a pass-through
// source is kept enciphered, in hexadecimal between two markers.
//
// The reader takes every version from "0002" to "0007" and treats the
// bytes as outside input: every count and length is checked against its
// field and against the bytes left, and anything out of bounds refuses
// the whole tree (0x8001000f).
//
// Locking: none; a tree, its pool and its control block belong to one
// thread.  Memory: the writer's buffers come from the caller's pool and
// live as long as it; the reader's nodes and texts come from the
// statement (node pool, tree pool), out of memory answering 0x80010003.
// sqwtget may abandon the statement (sqlfatal, through the thread's abort
// jump): no frame between the jump's set point and it may hold an object
// with a destructor.
#pragma once

#include <cstdint>

#include "xm.h"

struct SQL_GCB;
struct SQLOP;

#define SQWLIN_RC_NOMEM ((int32_t)0x80010003)
#define SQW_RC_BAD ((int32_t)0x8001000f)

// The status sqlfatal abandons the statement with.
#define SQW_RC_FATAL 1025

// Data bytes of an ordinary writer buffer.
#define SQW_BUFSIZE 500

// One buffer of the writer's chain: `len` bytes of `buf` used, room for
// `size` (SQW_BUFSIZE, or the one item larger than that).
struct XOWBUFR {
  XOWBUFR* next;
  int32_t len;
  int32_t size;
  char buf[SQW_BUFSIZE];  // `size` bytes in fact
};

// Writes `tree` in the linear form "0007" into a new chain from `pool`,
// its first buffer in *buf (also after a failure, when one was made).
// 0, SQWLIN_RC_NOMEM, or SQW_RC_BAD for a leaf that cannot be stored (logged
// as "sqwtput: unknown leaf %d") or a leaf whose lengths exceed its fields.
int32_t sqwtput(SQLOP* tree, XMPOOL* pool, XOWBUFR** buf);

// The total bytes of a chain (the length field included).
int64_t sqwtlen(const XOWBUFR* buf);

// Reads a tree whose version tag is at `buf`, `len` bytes being there
// (L, the value of the length field the caller consumed), into the
// allocated root `tree`.  Sets gcb->yow.lin.native (0, 1 or 2).  0,
// SQW_RC_BAD or SQWLIN_RC_NOMEM.  A pass-through source in a "0004" or "0005"
// tree abandons the statement (sqlfatal).
int32_t sqwtget(SQL_GCB* gcb, const char* buf, int64_t len, SQLOP* tree);
// Besides the bounds, a tree is refused for an inner node of a code that
// names no node, an operator with a count of children its evaluation
// cannot take (a comparison with one, BETWEEN with two), or bytes after
// the closing tag.  sqwtwhy tells, in words, what the last refused tree
// of this thread had wrong ("a node of unknown kind 37"), for the reader's
// "damaged" answer.
const char* sqwtwhy(void);

// "Unsupported function: %s at line %d" on standard output, then the
// statement is abandoned with SQW_RC_FATAL through the thread's abort jump.
[[noreturn]] void sqlfatal(const char* srcfile, int32_t srcline);
