// Pass-through connections: what the compile passes call.
#pragma once

#include "sqlstr.h"

struct SQL_GCB;

// Rewrites a CONNECTION TO node (EXTR) for name resolution: the query text
// and the connection go into an EXTL leaf in child 1.  Returns 1.
int sqprsem(SQL_GCB* gcb, SQLOP* extr);

// Prepares and describes the pass-through query of a CONNECTION TO node
// (EXTR) during the table pass.
void sqprslv(SQL_GCB* gcb, SQLOP* extr);
