// Stand-ins for the deferral pass until its routines are built: each does
// nothing and answers the neutral value.
#include "sqldfrint.h"
#include "sqlsem.h"

void sqldfr(SQL_GCB*) {}
int32_t sqlsortsrc(SQL_GCB*) { return 0; }
void dfr_sort(SQL_GCB*, SQLOP*) {}

SQLOP* find_sym(SQLSYM*, SQLOP*) { return nullptr; }
// Both results are set, so a caller can read them without having initialised them.
void get_obj(SQL_GCB*, uint32_t, SQLOP*, SQLOP** robj, int32_t* src) {
  *robj = nullptr;
  *src = 0;
}
void push_sym(SQL_GCB*, SQLSYM*, SQLOP*) {}
int32_t push_join_sym(SQL_GCB*, SQLOP*, SQLSYM*, SQLOP*) { return 0; }
void push_asym(SQL_GCB*, SQLOP*, SQLSYM*, SQLOP*, SQLOP*, int32_t) {}
void push_stat(SQL_GCB*, SQLOP*, SQLSYM*, SQLOP*, SQLOP*) {}
int32_t find_stat(SQLOP*, SQLSYM*) { return 0; }
int32_t has_stat(SQL_GCB*, SQLOP*, SQLOP*) { return 0; }
void push_constant(SQL_GCB*, SQLSYM*, SQLOP*) {}
int32_t find_constant(SQLSYM*, SQLOP*) { return 0; }
void dfr_push(SQL_GCB*, SQLOP*, SQLOP*) {}
void demand_all(SQL_GCB*, SQLOP*) {}
void demand_sob(SQL_GCB*, SQLOP*) {}
void clean_obj(SQL_GCB*, SQLOP*) {}

// Answers the child already standing at index i, so a caller that stores the result back keeps the
// same source.
SQLOP* make_src(SQL_GCB*, SQLOP* ts, int32_t i, SQLOP*, int32_t) { return sqwget(ts, i); }
void make_extr(SQL_GCB*, SQLOP*) {}
void make_fil(SQL_GCB*, SQLOP*) {}
void move_and(SQL_GCB*, SQLOP*, int32_t, SQLOP*, int32_t) {}
// Zero is the answer of the integer routines here whatever they are given, so it says nothing
// about their arguments.
int32_t zero_and(SQL_GCB*, SQLOP*, SQLOP*) { return 0; }
void dfr_src(SQL_GCB*, SQLOP*, SQLOP*) {}
void dfr_tosrc(SQL_GCB*, SQLOP*, SQLOP*, int32_t, SQLOP*, int32_t) {}
void dfr_sob(SQL_GCB*, SQLOP*, SQLOP*) {}
void push_into_otrj(SQL_GCB*, SQLOP*, SQLOP*) {}
int32_t push_outof_otrj(SQL_GCB*, SQLOP*, SQLOP*, int32_t, SQLOP*, int32_t) { return 0; }
// Hands the given join back as it is, not null, so the caller can go on with it.
SQLOP* check_otrj(SQLOP* oj, SQLOP*) { return oj; }
int32_t copy_pred(SQL_GCB*, SQLOP*, SQLOP*, SQLOP*, SQLOP*, SQLOP** newwop) {
  *newwop = nullptr;
  // Goes with the null in *newwop: no predicate was copied.
  return 0;
}
int32_t dfr_pulldownwc(SQL_GCB*) { return 0; }
