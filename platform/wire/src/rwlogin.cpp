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

LoginOutcome OpenSession(Socket& s, const std::string& user, const std::string& password, ProxyAck* ack,
                         std::string* why, int timeout_ms) {
  if (user.empty() || user.size() > kLoginUserMax) {
    *why = "the user name must have 1 to " + std::to_string(kLoginUserMax) + " characters";
    return LoginOutcome::kRefused;
  }
  if (password.size() > kLoginPasswordMax) {
    *why = "the password is longer than " + std::to_string(kLoginPasswordMax) + " bytes";
    return LoginOutcome::kRefused;
  }
  why->clear();
  LoginOutcome r = Login(s, user, password, timeout_ms, why);
  switch (r) {
    case LoginOutcome::kAccepted: {
      std::string bytes;
      if (s.ReadExact(kProxyAckLen, &bytes, timeout_ms) && ParseProxyAck(bytes, ack)) return r;
      *why = "logged in, but no worker acknowledged the connection (see the server's log)";
      return LoginOutcome::kNoAnswer;
    }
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
  return r;
}

}  // namespace ryxowire
