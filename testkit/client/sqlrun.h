// `ryxoclient sql`: a person's SQL shell over a logged-in connection to a
// worker.  It makes one SQL connection (request 70) over the library
// directory `dom`, reads statements from a text (-c), a file (-f) or the
// standard input (on a terminal with a prompt, line editing and history),
// and runs each: a query is prepared, described, fetched on its data
// connection and destroyed; any other statement is executed.  Results are
// printed as an aligned table (or CSV), the server's messages with their
// status on the standard error.
//
// Ctrl-C while a statement runs interrupts that statement, not the shell:
// during an execute the client sends one small request (a directory check,
// whose reply it drops) on the request socket, which the server's monitor
// of the statement notices and answers with its interrupt; while rows
// arrive the client closes the data connection, which ends the server's
// fetch.  A second Ctrl-C before the statement ends gives the connection
// up.  At the prompt Ctrl-C drops the statement being typed.
#pragma once

#include <string>
#include <vector>

#include "tkwire.h"

namespace sqlsh {

struct ShellOptions {
  std::string host = "127.0.0.1";  // the server's host, for the data connections
  std::string dom;                  // the directory of the connection's library
  bool csv = false;
  bool stop_on_error = false;
  bool has_command = false;  // -c
  std::string command;
  std::string file;          // -f ("" : the standard input)
  std::vector<std::string> libs;  // the libraries assigned on the connection (\d lists their tables)
};

// Runs the shell; the exit code: 0 when every statement of -c, a file or a
// pipe succeeded (at the terminal: when the person left with Ctrl-D or a
// command and no failure ended the shell); 1 when one failed (refused by
// the server, or by the client: binary bytes, too long, not ended at the
// end of the input) -- the statements after it still run unless
// stop_on_error ends the shell there --, when a statement of -c, a file or
// a pipe was interrupted (the statements after it are not run), when the
// SQL connection was refused or the server went away.  At the terminal a
// failed or interrupted statement ends the shell with 1 only under
// stop_on_error.
//
// A line that starts a statement and holds only one of the shell's
// commands (sqlshell.h: quit, exit, \q, help, \?, \d, \d TABLE) runs the
// command instead.  On a terminal, a statement that has had no row for
// 2 s shows a progress note on the standard error until rows come.
int RunShell(testkit::Socket& s, const ShellOptions& o);

}  // namespace sqlsh
