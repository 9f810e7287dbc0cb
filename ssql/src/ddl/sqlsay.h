// What the two statement writers share: the SQL text writer (sqltreetxt.cpp,
// one line of SQL that the parser reads again) and the DESCRIBE and
// FEEDBACK writer (sqldesc.cpp, indented lines in the log).  Both spell the
// logical and list operators alike, quote character literals alike and
// know the "#TEM" names of temporary assignments; they differ in the
// spelling of comparisons and arithmetic, which each keeps in a table of
// its own behind the common rows.
//
// Locking: none; the tables are constant and the routines keep no state.
#pragma once

#include <cstdint>

struct SQLSYM;

// One row of an operator spelling table.
struct SQLOPREP {
  char spell[13];
  int16_t code;
  int16_t where;  // 0 infix, 1 postfix, 2 prefix, 3 special
  int16_t paren;  // 1: parenthesised inside another operator
};

#define SQL_OPREP_END 29999  // the code of a table's end row (special)
#define SQL_OPREP_COMMON 18  // rows both writers spell alike

// The rows both writers share, searched before a writer's own rows.
extern const SQLOPREP sqloprep_common[SQL_OPREP_COMMON];

// The row of node code `code`: the first common row of that code, else the
// first of `own`'s rows up to its end row, else that end row.
const SQLOPREP* sqlopfind(const SQLOPREP* own, int32_t code);

// Where a writer's pieces of text go: `n` bytes at `s`.
typedef void (*SQLSAYPUT)(void* sink, const char* s, int64_t n);

// A character literal: a quote, the text and a quote, each quote inside
// doubled; trailing blanks stay.  A negative `len` reads to the NUL.
void sqlsaychar(SQLSAYPUT put, void* sink, const char* text, int64_t len);

// True for a symbol whose name begins "#TEM" (any case): a temporary
// assignment that is written as its expression.
bool sqlsaytem(const SQLSYM* s);

// The length of a blank-padded field of `n` characters up to its first
// blank or NUL.
int32_t sqlsayword(const char* f, int32_t n);
