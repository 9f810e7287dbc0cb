// The parser's memory: nodes from the statement's node pool, texts from
// its statement pool, the error text from the statement pool with a length
// header (the caller frees it).  A statement whose memory runs out is
// abandoned through the thread's abort jump.
#include "sqlgcb.h"
#include "sqlpint.h"
#include "xm.h"

SQLOP* sqlp_newnode() { return sqlaloc(sqlpgcb.sql_gcb, 0); }

void sqlp_freenode(SQLOP* node) { sqlfree(sqlpgcb.sql_gcb, &node); }

void* sqlp_trymem(size_t len) { return sqlmem(sqlpgcb.sql_gcb, (int64_t)len, SQL_MEM_MAYFAIL); }

void* sqlp_mem(size_t len) { return sqlmem(sqlpgcb.sql_gcb, (int64_t)len, 0); }

void* sqlp_errtext(size_t len) { return xmalloc(sqlpgcb.sql_gcb->sqlpool, (long)len, 4 | 0x20); }
