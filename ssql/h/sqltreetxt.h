// The SQL text writer: an analysed statement tree (plan steps included)
// written back as one line of SQL that the engine's own parser reads again.
// The query rewrite engine runs the statements it makes from this text, so
// the writer never hands back text it could not write faithfully: a node it
// has no spelling for, a name the parser cannot read, a join kind without
// a keyword or a subquery too deep for its stack make the call fail
// (SQL_RC_TXTFAIL) and nothing is returned.
//
// Memory: the writer works in a private pool of its own, deleted before it
// returns; temporary nodes come from the statement's node pool and go back
// to it.  The tree keeps three changes: member names of table leaves and
// dictionary table names are upper-cased, and the in-line-view mark of a
// SORT or UNIQ step moves to its input; the written-mark 0x200 is cleared
// from the whole tree before every return, failures included.
//
// Locking: none; a statement tree belongs to one thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "xm.h"

struct SQL_GCB;
struct SQLOP;

#define SQL_RC_TXTFAIL ((int32_t)0x8001000f)  // the tree cannot be written as SQL text
#define SQL_RC_TXTARG ((int32_t)0x8001000e)   // a literal of an unknown date kind

// Attribute bits of SQLOP.attr the writer reads and sets.
#define SQL_ATTR_SAID 0x200  // written, or folded into a WHERE or ON clause
#define SQL_ATTR_ILVW 0x400  // a column or step of an in-line view

// Flags of sqltreetxt.
#define SQL_TXT_SEMI 0x1  // end the text with ";"

// Test hooks: when sqltxtfail is n > 0, the writer's n-th allocation from
// then on fails; sqltxtgrown is the size of the text buffer's last growth.
extern std::atomic<int32_t> sqltxtfail;
extern std::atomic<int64_t> sqltxtgrown;

// Writes `tree` as SQL text: 0 with *p_text (NUL-terminated, from
// `textpool` with a length header: free it with xmfree(textpool, p, -1))
// and *p_textlen (without the NUL); otherwise the status, *p_text null.
int32_t sqltreetxt(SQL_GCB* gcb, SQLOP* tree, XMPOOL* textpool, int32_t flags, char** p_text,
                   int32_t* p_textlen);
