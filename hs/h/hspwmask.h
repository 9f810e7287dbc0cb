// Masking of passwords in statement texts.
//
// A statement text may carry passwords: the connection text of a
// pass-through CONNECT, the options of a table reference, a libref's option
// text.  Every text of that kind is masked before it reaches the process
// log, the request trace or an audit record.  The SQL engine masks with the
// same routine wherever it logs a statement.
//
// An option is masked when its name (any case, a whole word) is one of
// PASSWORD, PASSWD, PASS, PWD, PW, DBPASS, DBPASSWORD, USING, READ, WRITE,
// ALTER or ENCRYPTKEY and it is followed by optional blanks and '=': its
// value becomes "xxxxxxxx", whatever its length.  A value is a quoted text
// ('...' or "...", a doubled quote inside stands for one; an unclosed quote
// runs to the end of the text), or the characters up to a blank, ',', ';',
// '(', ')' or a quote, or the end; options inside a quoted text (a
// connection string such as 'DSN=x;PWD=y') are masked too.  Everything
// else is copied as it stands.
//
// Locking: none; the routine keeps no state.
#pragma once

#include <cstdint>

#define HS_PWMASK "xxxxxxxx"

extern "C" {

// Writes the masked form of the `len` bytes at `in` into `out`, at most
// outsize - 1 bytes and a NUL (nothing when outsize is 0), and returns the
// length of the whole masked form, as snprintf does: a result of outsize or
// more means the output was cut.  A negative `len` counts as 0.
int64_t hspwmask(const char* in, int64_t len, char* out, int64_t outsize);

// The masked form in a new buffer (malloc, NUL-terminated; the caller frees
// it) and its length in *outlen; null when memory is short.
char* hspwmaskdup(const char* in, int64_t len, int64_t* outlen);

}  // extern "C"
