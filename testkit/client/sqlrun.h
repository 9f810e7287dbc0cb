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
};

// Runs the shell; the exit code: 0 done (statement errors without
// stop_on_error included), 1 a statement failed (or was interrupted at the
// prompt, or was refused by the client: binary bytes, too long, not ended
// at the end of the input) with stop_on_error, a statement of -c, a file
// or a pipe was interrupted (the statements after it are not run), the SQL
// connection was refused or the server went away.
int RunShell(testkit::Socket& s, const ShellOptions& o);

}  // namespace sqlsh
