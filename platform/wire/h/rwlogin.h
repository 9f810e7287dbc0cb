// A client's login to the parent stand-in zorvsrv (or to a record-level
// server, RecordSession), before its worker takes the connection: the login frame (user name and password), the parent's
// answer, then the worker's 60-byte acknowledgement.  The command-line
// client, the end-to-end tests and anything else that goes through zorvsrv
// open their sessions here.  The password is never printed.
//
// Frame (big-endian lengths): "RXLG", version 1, user length (2 bytes),
// user, password length (2 bytes), password.  Answer: "RXLG" and a result
// byte: 0 accepted, 1 refused (unknown user or wrong password), 2 malformed,
// 3 busy (the parent's connection limit), 4 unavailable (its users file).
// The busy answer goes on with a line for a person: its length (2 bytes)
// and its bytes; a client beyond the limit gets it before it has sent
// anything.
#pragma once

#include <string>

#include "rwire.h"

namespace ryxowire {

enum class LoginOutcome { kAccepted, kRefused, kMalformed, kBusy, kUnavailable, kNoAnswer };

// The largest user name and password the frame carries.
constexpr size_t kLoginUserMax = 64;
constexpr size_t kLoginPasswordMax = 256;

// The login frame.  Longer names or passwords than the frame takes are
// the caller's to refuse (the lengths are cut to 16 bits here).
std::string LoginFrame(const std::string& user, const std::string& password);

// Sends the login on a connected socket and reads the parent's answer;
// the line of a busy answer in *busy when given (printable characters only,
// empty when the answer has none).
LoginOutcome Login(Socket& s, const std::string& user, const std::string& password,
                   int timeout_ms = kWireTimeoutMs, std::string* busy = nullptr);

// A fresh connection to the parent: the login, then the worker's
// acknowledgement.  kAccepted with *ack; otherwise the outcome with a line
// for a person in *why (kNoAnswer also when the acknowledgement does not
// come).
LoginOutcome OpenSession(Socket& s, const std::string& user, const std::string& password, ProxyAck* ack,
                         std::string* why, int timeout_ms = kWireTimeoutMs);

// A record-level client's session on a fresh connection to the record-level
// server: its acknowledgement byte, the same login (answered by that server,
// against the parent's users file), the init packet with the
// operating-system user `osuser` (the token field empty: the server makes
// the token of the user it verified), then the client thread's
// acknowledgement.  Outcomes and *why as OpenSession.
LoginOutcome RecordSession(Socket& s, const std::string& user, const std::string& password,
                           const std::string& osuser, ProxyAck* ack, std::string* why,
                           int timeout_ms = kWireTimeoutMs);

}  // namespace ryxowire
