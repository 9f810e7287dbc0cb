/*
 * Logs a client in over an open socket and turns the server's five-byte answer into an outcome.
 * OpenSession checks the lengths, lets Login send the frame and read the answer, then waits on the
 * same socket for a worker's acknowledgement, so an accepted login alone is not yet a session.
 */
#include "tklogin.h"

#include <cstring>

namespace testkit {

namespace {

constexpr char kMagic[4] = {'R', 'X', 'L', 'G'};
constexpr unsigned char kVersion = 1;
constexpr size_t kAnswerLen = 5;

void PutBE16(std::string* out, size_t v) {
  out->push_back((char)((v >> 8) & 0xFF));
  out->push_back((char)(v & 0xFF));
}

}  // namespace

// Layout: magic, version, then user and password, each behind a two-byte big-endian length. User
// "ab" with password "xyz" gives 4+1+2+2+2+3 = 14 bytes.
std::string LoginFrame(const std::string& user, const std::string& password) {
  std::string f(kMagic, sizeof kMagic);
  f.push_back((char)kVersion);
  PutBE16(&f, user.size());
  f += user;
  PutBE16(&f, password.size());
  f += password;
  return f;
}

LoginOutcome Login(Socket& s, const std::string& user, const std::string& password, int timeout_ms) {
  std::string frame = LoginFrame(user, password);
  bool sent = s.Write(frame);
  // Overwrites the password in the frame before the wait for an answer; the caller's own string is
  // untouched.
  frame.assign(frame.size(), '\0');
  std::string answer;
  // The order matters: nothing is read after a failed write, and the magic is compared only once
  // all five bytes are there.
  if (!sent || !s.ReadExact(kAnswerLen, &answer, timeout_ms) || memcmp(answer.data(), kMagic, sizeof kMagic) != 0)
    return LoginOutcome::kNoAnswer;
  switch ((unsigned char)answer[4]) {
    case 0: return LoginOutcome::kAccepted;
    case 1: return LoginOutcome::kRefused;
    case 2: return LoginOutcome::kMalformed;
    case 3: return LoginOutcome::kBusy;
    case 4: return LoginOutcome::kUnavailable;
    default: return LoginOutcome::kNoAnswer;
  }
}

LoginOutcome OpenSession(Socket& s, const std::string& user, const std::string& password, ProxyAck* ack,
                         std::string* why, int timeout_ms) {
  // Both limits are tested before anything is sent, so these refusals leave the socket unused.
  if (user.empty() || user.size() > kLoginUserMax) {
    *why = "the user name must have 1 to " + std::to_string(kLoginUserMax) + " characters";
    return LoginOutcome::kRefused;
  }
  if (password.size() > kLoginPasswordMax) {
    *why = "the password is longer than " + std::to_string(kLoginPasswordMax) + " bytes";
    return LoginOutcome::kRefused;
  }
  LoginOutcome r = Login(s, user, password, timeout_ms);
  switch (r) {
    case LoginOutcome::kAccepted: {
      std::string bytes;
      if (s.ReadExact(kProxyAckLen, &bytes, timeout_ms) && ParseProxyAck(bytes, ack)) return r;
      *why = "logged in, but no worker acknowledged the connection (see the server's log)";
      return LoginOutcome::kNoAnswer;
    }
    case LoginOutcome::kRefused: *why = "login refused: unknown user or wrong password"; break;
    case LoginOutcome::kMalformed: *why = "the server did not understand the login"; break;
    case LoginOutcome::kBusy: *why = "the server serves as many clients as it may; try again later"; break;
    case LoginOutcome::kUnavailable: *why = "the server cannot read its users file (see the server's log)"; break;
    case LoginOutcome::kNoAnswer:
      *why = "no login answer: is this the parent server zorvsrv, and is it running?";
      break;
  }
  return r;
}

}  // namespace testkit
