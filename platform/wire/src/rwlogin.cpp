#include "rwlogin.h"

#include <cstring>

namespace ryxowire {

namespace {

constexpr char kMagic[4] = {'R', 'X', 'L', 'G'};
constexpr unsigned char kVersion = 1;
constexpr size_t kAnswerLen = 5;
constexpr size_t kBusyLineMax = 200;

void PutBE16(std::string* out, size_t v) {
  out->push_back((char)((v >> 8) & 0xFF));
  out->push_back((char)(v & 0xFF));
}

// The line after a busy answer: its length in 2 bytes, then its bytes.
// What is not printable is left out; a parent that sends none gives "".
std::string BusyLine(Socket& s, int timeout_ms) {
  std::string len, text;
  if (!s.ReadExact(2, &len, timeout_ms)) return "";
  size_t n = (size_t)(unsigned char)len[0] << 8 | (unsigned char)len[1];
  if (n > kBusyLineMax || !s.ReadExact(n, &text, timeout_ms)) return "";
  std::string shown;
  for (char c : text)
    if (c >= 0x20 && c < 0x7F) shown.push_back(c);
  return shown;
}

}  // namespace

std::string LoginFrame(const std::string& user, const std::string& password) {
  std::string f(kMagic, sizeof kMagic);
  f.push_back((char)kVersion);
  PutBE16(&f, user.size());
  f += user;
  PutBE16(&f, password.size());
  f += password;
  return f;
}

LoginOutcome Login(Socket& s, const std::string& user, const std::string& password, int timeout_ms,
                   std::string* busy) {
  std::string frame = LoginFrame(user, password);
  // A parent that refuses at once has answered already and may have closed
  // its side: the answer is read even when the frame did not go out.
  s.Write(frame, timeout_ms);
  frame.assign(frame.size(), '\0');
  std::string answer;
  if (!s.ReadExact(kAnswerLen, &answer, timeout_ms) || memcmp(answer.data(), kMagic, sizeof kMagic) != 0)
    return LoginOutcome::kNoAnswer;
  switch ((unsigned char)answer[4]) {
    case 0: return LoginOutcome::kAccepted;
    case 1: return LoginOutcome::kRefused;
    case 2: return LoginOutcome::kMalformed;
    case 3:
      if (busy) *busy = BusyLine(s, timeout_ms);
      return LoginOutcome::kBusy;
    case 4: return LoginOutcome::kUnavailable;
    default: return LoginOutcome::kNoAnswer;
  }
}

namespace {

// The line for a person of an outcome other than kAccepted (a busy line
// already in *why stays).
void Explain(LoginOutcome r, std::string* why) {
  switch (r) {
    case LoginOutcome::kAccepted: break;
    case LoginOutcome::kRefused: *why = "login refused: unknown user or wrong password"; break;
    case LoginOutcome::kMalformed: *why = "the server did not understand the login"; break;
    case LoginOutcome::kBusy:
      if (why->empty()) *why = "the server serves as many clients as it may; try again later";
      break;
    case LoginOutcome::kUnavailable: *why = "the server cannot read its users file (see the server's log)"; break;
    case LoginOutcome::kNoAnswer:
      *why = "no login answer: is this the parent server zorvsrv, and is it running?";
      break;
  }
}

bool CheckLengths(const std::string& user, const std::string& password, std::string* why) {
  if (user.empty() || user.size() > kLoginUserMax) {
    *why = "the user name must have 1 to " + std::to_string(kLoginUserMax) + " characters";
    return false;
  }
  if (password.size() > kLoginPasswordMax) {
    *why = "the password is longer than " + std::to_string(kLoginPasswordMax) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

LoginOutcome OpenSession(Socket& s, const std::string& user, const std::string& password, ProxyAck* ack,
                         std::string* why, int timeout_ms) {
  if (!CheckLengths(user, password, why)) return LoginOutcome::kRefused;
  why->clear();
  LoginOutcome r = Login(s, user, password, timeout_ms, why);
  if (r == LoginOutcome::kAccepted) {
    std::string bytes;
    if (s.ReadExact(kProxyAckLen, &bytes, timeout_ms) && ParseProxyAck(bytes, ack)) return r;
    *why = "logged in, but no worker acknowledged the connection (see the server's log)";
    return LoginOutcome::kNoAnswer;
  }
  Explain(r, why);
  return r;
}

LoginOutcome RecordSession(Socket& s, const std::string& user, const std::string& password,
                           const std::string& osuser, ProxyAck* ack, std::string* why, int timeout_ms) {
  if (!CheckLengths(user, password, why)) return LoginOutcome::kRefused;
  std::string one;
  if (!s.ReadExact(1, &one, timeout_ms)) {
    *why = "no acknowledgement byte: is this the port of a record-level server?";
    return LoginOutcome::kNoAnswer;
  }
  why->clear();
  LoginOutcome r = Login(s, user, password, timeout_ms, why);
  if (r == LoginOutcome::kAccepted) {
    // The token field stays empty: the server makes the token of the user
    // it has verified.
    unsigned char none[28] = {};
    std::string bytes;
    if (s.Write(InitPacketBytes(none, osuser), timeout_ms) && s.ReadExact(kProxyAckLen, &bytes, timeout_ms) &&
        ParseProxyAck(bytes, ack))
      return r;
    *why = "logged in, but the record-level server did not acknowledge the connection (see the server's log)";
    return LoginOutcome::kNoAnswer;
  }
  Explain(r, why);
  if (r == LoginOutcome::kNoAnswer) *why = "no login answer: is this the port of a record-level server?";
  return r;
}

}  // namespace ryxowire
