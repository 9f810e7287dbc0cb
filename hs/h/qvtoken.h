// The token tracker: the small tokenizer that option strings are read with
// (the options of a libref assignment, of a data-set open, of a file
// statement).  A caller makes a tracker, points it at a NUL-terminated text,
// peeks at and consumes tokens one by one and throws the tracker away.
// Each token carries its spelling, its kind, its line and column and the
// input position just after it, so a parser can look ahead any number of
// tokens without consuming them.  `token` reads from an open file instead,
// with comments.
//
// Tokens of text (`tokenc`): delimiters are tab, blank, ",", ";" and the new
// line; "=" and "." are tokens of their own (type 0), so are "(" and ")";
// a token that starts with a quote runs to the next quote of the same kind
// (type 3, quotes kept, case kept); any other token ends before a delimiter
// or one of "()=." and is an integer (type 4, case kept) when host support's
// `isint` reads it, else a word (type 2, upper-cased).  A backslash before
// "n" stores a new line; before anything else it stores itself.  A token
// holds at most 1023 characters: the scan then answers -21 and the token's
// `error` field is -21 (its text is the first 1023 characters).  Every
// token peeked or consumed, "=", "." and the end included, takes the
// other of the tracker's two token records, so the token before it stays
// readable (prevtok).
//
// The tracker made last by the calling thread is that thread's `ytanch`:
// the pointer is kept per thread, so threads never see (or clear) each
// other's tracker.
//
// Locking: none.  A tracker is used by one thread.  Trackers are exported
// by name for the table engines' option parsers, which read them through
// `yttkpk` and `yttknx` only.
#pragma once

#include <cstdint>
#include <cstdio>

#define TOK_MAXLEN 1024  // capacity of a token's spelling, the NUL included

// Token types.
#define TOK_SINGLE 0  // "=" or "."
#define TOK_END 1     // end of the input
#define TOK_WORD 2    // a word, upper-cased
#define TOK_QUOTED 3  // a quoted string, quotes and case kept
#define TOK_INT 4     // an integer, case kept

// Scan results of tokenc and token.
#define TOK_SCAN_TOKEN 0      // a token was made
#define TOK_SCAN_EQUALS 1     // "=" (no token made)
#define TOK_SCAN_DOT (-1)     // "." (no token made)
#define TOK_SCAN_QUOTED (-2)  // a quoted token was made
#define TOK_SCAN_END (-20)    // end of the input
#define TOK_SCAN_LONG (-21)   // the token is longer than 1023 characters

struct TOKEN {
  int32_t lineno;   // line (from 1) where the token starts
  int32_t colno;    // column (from 1) of its first character
  int32_t maxlen;   // capacity of spell: 1024
  int32_t curlen;   // characters stored in spell
  int32_t ident;    // 0 (left for the parsers)
  int32_t subtype;  // 0 (left for the parsers)
  int32_t error;    // 0; -21 when the token was cut at 1023 characters
  int32_t lng;      // the token's length (1 for "=" and ".")
  int32_t type;     // TOK_*
  char* spell;      // the text, NUL-terminated
  int32_t curpos;   // input position just after the token
};

struct TOKSTR {
  FILE* infile;      // the file variant's input; null for text input
  int32_t lineno;    // reading position: line from 1
  int32_t colno;     // and column from 0
  TOKEN* prevtok;    // the previous token (tok1 or tok2)
  TOKEN* curtok;     // the current token (the other one)
  TOKEN tok1;
  TOKEN tok2;
  int32_t curpos;    // position of the next character of p
  const char* p;     // the input text, NUL-terminated
};

extern "C" {

// Makes a tracker reading `infile` (null for text input) into *tokstr:
// 0, or 1 when memory is short (nothing is left allocated, *tokstr
// untouched).
int32_t tokini(TOKSTR** tokstr, FILE* infile);
// Frees the tracker and its buffers; 0.  A null tracker is ignored.
int32_t toktrm(TOKSTR* tokstr);

// A new text tracker, made the calling thread's current one; null when
// memory is short (the current one is then unchanged).
TOKSTR* ytrakcp(void);
// The calling thread's current tracker (null when none).
TOKSTR* ytanch(void);
// Frees t (null is ignored); the thread's current tracker is cleared when
// it is t.
void ytrakdp(TOKSTR* t);

// Makes the NUL-terminated text p (null: the empty text) the input, from
// position 0; the line count is kept.  1 when t is null, else 0.
int32_t yttpshb(TOKSTR* t, const char* p);
// The empty text as the input; 1 when t is null, else 0.
int32_t yttpshi(TOKSTR* t);
void yttpshe(TOKSTR* t);

// Peeks at the token after c (c null: at the input position) without
// consuming it; returns t->curtok.  n is not used.
TOKEN* yttkpk(TOKSTR* t, TOKEN* c, int32_t n);
// The next token: consumed when i is 0, only peeked otherwise; returns
// t->curtok.  p and j are not used.
TOKEN* yttknx(TOKSTR* t, int32_t i, void* p, int32_t j);

// Scans the next token of the text (tokenc) or of the file (token); the
// token's spelling goes to *curptr when one is made.  Results TOK_SCAN_*.
int32_t tokenc(TOKSTR* tokstr, char** curptr);
int32_t token(TOKSTR* tokstr, char** curptr);

}  // extern "C"
