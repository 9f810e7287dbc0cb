// The users of the installation and the login exchange: the parent
// stand-in zorvsrv checks a client's login before it starts a worker, and a
// record-level server checks the logins of its own clients against the same
// users file (the parent tells it where the file is).
//
// Users file: one user a line, "NAME:HASH", where HASH is the Argon2id
// encoded form of a salted hash of the password ("$argon2id$v=19$m=...");
// blank lines and lines that begin with "#" are skipped.  The file lives
// beside the settings file (zorvsrv.users beside zorvsrv.conf), belongs to
// the user that runs the parent and must be readable and writable by that
// user only (mode 0600): a file that group or others may read or write is
// refused.  Names are 1 to 8 letters, digits or "_" (the user token holds
// 8 characters), told apart without regard to case.
//
// Login exchange, before the parent starts a worker for a client (bodies
// big-endian, as on the wire):
//   client -> parent   "RXLG", version byte 1,
//                      user length (2 bytes, 1 to kLoginNameMax), user,
//                      password length (2 bytes, 0 to kLoginPasswordMax), password
//   parent -> client   "RXLG", result byte (LoginResult)
// After "accepted" the connection belongs to the worker, which sends its
// acknowledgement as before; after any other result the parent closes it.
// A record-level client speaks the same exchange to the record-level server
// itself, after the server's acknowledgement byte and before its init
// packet (see qv/h/qvzul.h).
// The busy answer goes on with a line for a person: its length (2 bytes,
// at most kBusyTextMax) and its bytes ("server busy: 3 clients connected,
// the limit is 3").  A client beyond the connection limit gets it as soon
// as the parent takes the connection, before it has sent anything: a
// client reads it as the answer to its login, whenever that was sent.
#pragma once

#include <cstddef>
#include <string>

namespace zorv {

constexpr char kLoginMagic[4] = {'R', 'X', 'L', 'G'};
constexpr unsigned char kLoginVersion = 1;
constexpr size_t kLoginNameMax = 64;       // bytes of the name field
constexpr size_t kLoginPasswordMax = 256;  // bytes of the password field
constexpr size_t kLoginFrameMax = 4 + 1 + 2 + kLoginNameMax + 2 + kLoginPasswordMax;
constexpr size_t kLoginReplyLen = 5;
constexpr size_t kUserNameMax = 8;
constexpr size_t kBusyTextMax = 200;

// The limits of logins, the parent's and a record-level server's: the
// refusal delay and the time a client has for its login frame (the
// parent's defaults of --login-delay and --login-timeout), how many may
// wait at a time and from one address; the slowing of guesses: after
// kFreeFailures refusals of an address or a user the wait doubles with each
// further one, up to the maxima; a record is forgotten kForgetMs after its
// last refusal.
constexpr int kDefaultLoginDelayMs = 1000;
constexpr int kDefaultLoginTimeoutMs = 3000;
constexpr size_t kMaxPendingLogins = 64;
constexpr int kDefaultLoginsPerAddress = 16;
constexpr int kFreeFailures = 4;
constexpr long long kMaxAddressDelayMs = 60000;
constexpr long long kMaxUserDelayMs = 10000;
constexpr long long kForgetMs = 15 * 60 * 1000;

enum class LoginResult : unsigned char {
  kAccepted = 0,
  kRefused = 1,      // unknown user or wrong password
  kMalformed = 2,    // the login frame is not one
  kBusy = 3,         // the connection limit is reached
  kUnavailable = 4,  // the users file cannot be used now
};

// What a login frame holds so far.
enum class FrameState { kIncomplete, kComplete, kMalformed };

// Looks at the bytes received: complete (with the name and password, and the
// frame's length in *used), incomplete, or malformed with a reason.
FrameState ParseLoginFrame(const std::string& bytes, std::string* user, std::string* password, size_t* used,
                           std::string* why);
// The parent's reply.
std::string LoginReply(LoginResult r);
// The busy answer with its line (cut to kBusyTextMax bytes).
std::string BusyReply(const std::string& text);

// True for a name the users file can hold.
bool ValidUserName(const std::string& name);

// Checks and reads the users file: the number of users in *count; false
// with a reason naming the file (not a regular file of ours, readable or
// writable by group or others, unreadable, a malformed line).
bool LoadUsers(const std::string& path, size_t* count, std::string* why);

// Checks `password` for `name` against the users file.  The spelling of
// the name in the file goes to *canonical.  An unknown user costs the same
// hashing as a known one.  Returns kAccepted, kRefused or kUnavailable
// (with a reason in *why).
LoginResult Authenticate(const std::string& path, const std::string& name, const std::string& password,
                         std::string* canonical, std::string* why);

// Adds the user or changes its password: the file is made (mode 0600) when
// missing and replaced whole.  *changed tells whether the user was there.
// False with a reason.
bool SetUserPassword(const std::string& path, const std::string& name, const std::string& password,
                     bool* changed, std::string* why);

}  // namespace zorv
