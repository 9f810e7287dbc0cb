// Stand-ins for the statement pipeline until it is built: the parse uses
// the parser as it stands, the compile passes do nothing and succeed, and
// nothing is open to close.
#include "sqlp.h"
#include "sqlstmt.h"

void sqlstmt(SQL_GCB* gcb, char* query, int32_t* more, int32_t* synerr, char** retquery) {
  SQLOP* tree = nullptr;
  int m = 0;
  int loc = -1;
  char* text = nullptr;
  int rc = SQLPparse(gcb, query, &tree, &m, &text, &loc, gcb->opt.grammar);
  if (more) *more = m;
  if (synerr) *synerr = rc;
  if (retquery) *retquery = text;
  if (rc == 0) gcb->yow.tree = tree;
}

int32_t sqlprep(SQL_GCB*, int32_t) { return 0; }
int32_t sqlpreprw(SQL_GCB*, int32_t) { return 0; }
void say_unresolved(SQL_GCB*, SQLURSV*, int32_t) {}
void say_method(SQL_GCB*, SQLOP*, int32_t) {}
void sqlclos(SQL_GCB*, int32_t) {}
void sqldsclose(SQL_GCB*, SQLDS*) {}
SQLDS* sqldscheck(SQL_GCB*, const FNAME3*) { return nullptr; }
