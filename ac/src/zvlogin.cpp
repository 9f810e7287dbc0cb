// The users file and the login frames (see zvlogin.h).
#include "zvlogin.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "zvargon2.h"

namespace zorv {

namespace {

// The hashing cost of new passwords: 19 MiB, two passes, one lane.
constexpr uint32_t kArgonTime = 2;
// In KiB, so 19 * 1024 = 19456. Changing these costs affects only hashes made from then on,
// because Verify takes time, memory and lanes from the stored string.
constexpr uint32_t kArgonMemoryKib = 19 * 1024;
constexpr uint32_t kArgonLanes = 1;
constexpr size_t kSaltLen = 16;
constexpr size_t kHashLen = 32;
// What a stored hash may ask for at most, so that a damaged file cannot make
// a login take all memory or time.
constexpr uint32_t kMaxMemoryKib = 1024 * 1024;
constexpr uint32_t kMaxTime = 64;
constexpr uint32_t kMaxLanes = 64;
// 1 << 20 is 1048576 bytes. A file of exactly that size is accepted; one byte more is refused.
constexpr off_t kUsersFileMax = 1 << 20;

// Big-endian: bytes 0x01 0x02 give 258. The casts to unsigned char keep bytes of 0x80 and above
// from being sign-extended. The caller must already know that b holds off + 2 bytes, as nothing is
// checked here.
uint32_t GetBE16(const std::string& b, size_t off) {
  return ((uint32_t)(unsigned char)b[off] << 8) | (uint32_t)(unsigned char)b[off + 1];
}

struct User {
  std::string name;
  std::string hash;
};

// A stored hash this code will verify: Argon2id, version 19, well formed,
// a cost within the bounds.
bool UsableHash(const std::string& h, Argon2Encoded* e) {
  std::string why;
  if (!Argon2idDecode(h, e, &why)) return false;
  return e->memory_kib >= 8 && e->memory_kib <= kMaxMemoryKib && e->time >= 1 && e->time <= kMaxTime &&
         e->lanes >= 1 && e->lanes <= kMaxLanes;
}

// Reads the whole users file through one descriptor whose status is
// checked (no window between the check and the read).
bool ReadUsers(const std::string& path, std::vector<User>* users, std::string* why) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and
  // O_CLOEXEC keeps the descriptor out of programs started by exec.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *why = "users file " + path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  std::string text;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) *why = "users file " + path + ": " + strerror(errno);
  if (ok && !S_ISREG(st.st_mode)) {
    *why = "users file " + path + ": not a regular file";
    ok = false;
  }
  // The owner must be the effective user of this process, so a file made under another account is
  // refused even if it is readable.
  if (ok && st.st_uid != geteuid()) {
    *why = "users file " + path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    ok = false;
  }
  // 077 covers all group and other bits: mode 0640 leaves 040 and is refused, 0600 leaves 0 and
  // passes.
  if (ok && (st.st_mode & 077) != 0) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
    *why = "users file " + path + " may be read or written by group or others (mode " + mode +
           "): refused; make it the owner's only with: chmod 600 " + path;
    ok = false;
  }
  if (ok && st.st_size > kUsersFileMax) {
    *why = "users file " + path + " is larger than " + std::to_string(kUsersFileMax) + " bytes";
    ok = false;
  }
  if (ok) {
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = "users file " + path + ": " + strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      text.append(buf, (size_t)n);
      // Checked again while reading because the file can grow after fstat. The text exceeds the
      // limit by at most one 4096-byte buffer before the loop stops.
      if ((off_t)text.size() > kUsersFileMax) {
        *why = "users file " + path + " is larger than " + std::to_string(kUsersFileMax) + " bytes";
        ok = false;
        break;
      }
    }
  }
  close(fd);
  if (!ok) return false;
  size_t lineno = 0;
  // Walks the text line by line. A last line without a newline is still parsed: find gives npos,
  // the rest is taken, and `at` moves to the end.
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    // Counted before blank and comment lines are skipped, so the number in a message matches what
    // an editor shows.
    ++lineno;
    if (line.empty() || line[0] == '#') continue;
    // The first colon splits the line. A valid name has no colon, so everything after it belongs
    // to the hash.
    size_t colon = line.find(':');
    User u;
    Argon2Encoded e;
    if (colon != std::string::npos) {
      u.name = line.substr(0, colon);
      u.hash = line.substr(colon + 1);
    }
    if (colon == std::string::npos || !ValidUserName(u.name) || !UsableHash(u.hash, &e)) {
      *why = "users file " + path + " line " + std::to_string(lineno) + ": not NAME:ARGON2ID-HASH";
      return false;
    }
    // Names are compared without regard to case, so Ann and ann count as the same user. This keeps
    // the lookup in Authenticate to at most one match.
    for (const User& o : *users)
      if (strcasecmp(o.name.c_str(), u.name.c_str()) == 0) {
        *why = "users file " + path + " line " + std::to_string(lineno) + ": user " + u.name + " again";
        return false;
      }
    users->push_back(u);
  }
  return true;
}

// getrandom may return fewer bytes than asked, or be interrupted, so the loop goes on until the
// buffer is full. On false the buffer may be only partly filled.
bool RandomBytes(unsigned char* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = getrandom(buf + got, len - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += (size_t)n;
  }
  return true;
}

// A new salted hash of `password` in the encoded form; false with a reason.
bool HashPassword(const std::string& password, std::string* encoded, std::string* why) {
  unsigned char salt[kSaltLen];
  if (!RandomBytes(salt, sizeof salt)) {
    *why = std::string("no random bytes for the salt: ") + strerror(errno);
    return false;
  }
  Argon2Input in;
  in.password = password.data();
  in.password_len = password.size();
  in.salt = salt;
  in.salt_len = sizeof salt;
  in.time = kArgonTime;
  in.memory_kib = kArgonMemoryKib;
  in.lanes = kArgonLanes;
  unsigned char tag[kHashLen];
  if (!Argon2idTag(in, tag, sizeof tag, why)) {
    *why = "password hashing failed: " + *why;
    return false;
  }
  *encoded = Argon2idEncode(in, tag, sizeof tag);
  // explicit_bzero is used because a plain memset of a buffer that is not read again may be
  // optimized away.
  explicit_bzero(tag, sizeof tag);
  return true;
}

// True when `password` gives the tag of the stored hash `encoded` (its
// cost within the bounds).  Parameters that no computation takes (fewer
// than 8 KiB a lane) match no password.
bool Verify(const std::string& encoded, const std::string& password) {
  Argon2Encoded e;
  if (!UsableHash(encoded, &e)) return false;
  // `in` only points into `password` and `e`, so both must live until Argon2idTag returns.
  Argon2Input in;
  in.password = password.data();
  in.password_len = password.size();
  in.salt = e.salt.data();
  in.salt_len = e.salt.size();
  in.time = e.time;
  in.memory_kib = e.memory_kib;
  in.lanes = e.lanes;
  // The length comes from the stored tag rather than kHashLen, so hashes with another tag length
  // can still be checked.
  std::vector<unsigned char> tag(e.tag.size());
  std::string why;
  bool match = Argon2idTag(in, tag.data(), tag.size(), &why) &&
               Argon2TagsEqual(tag.data(), reinterpret_cast<const unsigned char*>(e.tag.data()), tag.size());
  explicit_bzero(tag.data(), tag.size());
  return match;
}

// The hash an unknown user's password is checked against, so that an
// unknown name costs what a known one does.  Made once, of a random
// password nobody knows.
const std::string& DummyHash() {
  // A function-local static is initialized once even when several threads arrive together. An
  // empty string means hashing failed, and Authenticate tests for that.
  static const std::string h = [] {
    unsigned char pw[16] = {};
    RandomBytes(pw, sizeof pw);
    std::string encoded, why;
    if (!HashPassword(std::string(reinterpret_cast<char*>(pw), sizeof pw), &encoded, &why)) encoded.clear();
    return encoded;
  }();
  return h;
}

}  // namespace

// Layout: magic (4), version (1), name length (2), name, password length (2), password. For name
// "bob" and password "hi", poff is 7 + 3 = 10 and end is 10 + 2 + 2 = 14. The outputs are set only
// on kComplete, and *used tells the caller where bytes after the frame begin.
FrameState ParseLoginFrame(const std::string& b, std::string* user, std::string* password, size_t* used,
                           std::string* why) {
  // Each field is judged as soon as its bytes are there: a bad magic or
  // length is refused without waiting for the rest.
  size_t have = b.size();
  // Compares only the bytes that have arrived. With none, memcmp of length 0 gives 0 and the frame
  // counts as incomplete.
  if (memcmp(b.data(), kLoginMagic, have < 4 ? have : 4) != 0) {
    *why = "not a login frame";
    return FrameState::kMalformed;
  }
  if (have < 5) return FrameState::kIncomplete;
  if ((unsigned char)b[4] != kLoginVersion) {
    *why = "login version " + std::to_string((unsigned char)b[4]) + " unknown";
    return FrameState::kMalformed;
  }
  if (have < 7) return FrameState::kIncomplete;
  size_t ulen = GetBE16(b, 5);
  if (ulen == 0 || ulen > kLoginNameMax) {
    *why = "user name length " + std::to_string(ulen) + " (1 to " + std::to_string(kLoginNameMax) + ")";
    return FrameState::kMalformed;
  }
  size_t poff = 7 + ulen;
  // Both length bytes must be present before GetBE16 reads them.
  if (have < poff + 2) return FrameState::kIncomplete;
  size_t plen = GetBE16(b, poff);
  // A length of zero passes here, unlike for the name.
  if (plen > kLoginPasswordMax) {
    *why = "password length " + std::to_string(plen) + " (at most " + std::to_string(kLoginPasswordMax) + ")";
    return FrameState::kMalformed;
  }
  size_t end = poff + 2 + plen;
  if (have < end) return FrameState::kIncomplete;
  *user = b.substr(7, ulen);
  *password = b.substr(poff + 2, plen);
  *used = end;
  return FrameState::kComplete;
}

std::string LoginReply(LoginResult r) {
  std::string out(kLoginMagic, sizeof kLoginMagic);
  out.push_back((char)r);
  return out;
}

// Extends the plain reply with a two-byte big-endian length and the text. Text longer than
// kBusyTextMax is cut, and the length sent is that of the cut text.
std::string BusyReply(const std::string& text) {
  std::string out = LoginReply(LoginResult::kBusy);
  size_t n = text.size() < kBusyTextMax ? text.size() : kBusyTextMax;
  out.push_back((char)(n >> 8));
  out.push_back((char)(n & 0xFF));
  out.append(text, 0, n);
  return out;
}

// These characters exclude ':', '#' and newline, so a name can neither split an entry wrongly nor
// turn it into a comment line in the users file.
bool ValidUserName(const std::string& name) {
  if (name.empty() || name.size() > kUserNameMax) return false;
  for (char c : name)
    if (!isalnum((unsigned char)c) && c != '_') return false;
  return true;
}

// Parses every entry and keeps only the number. A file with no entries succeeds with a count of 0;
// on failure *count is left alone.
bool LoadUsers(const std::string& path, size_t* count, std::string* why) {
  std::vector<User> users;
  if (!ReadUsers(path, &users, why)) return false;
  *count = users.size();
  return true;
}

// The file is read anew on each call, so a changed password counts from the next login. Both
// refusals give the same result and differ only in *why. *canonical gets the spelling from the
// file, not the one typed, and is set only on acceptance.
LoginResult Authenticate(const std::string& path, const std::string& name, const std::string& password,
                         std::string* canonical, std::string* why) {
  std::vector<User> users;
  if (!ReadUsers(path, &users, why)) return LoginResult::kUnavailable;
  const User* found = nullptr;
  if (ValidUserName(name))
    for (const User& u : users)
      if (strcasecmp(u.name.c_str(), name.c_str()) == 0) found = &u;
  // `found` points into `users`, which must not change while the pointer or this reference is in
  // use.
  const std::string& hash = found ? found->hash : DummyHash();
  bool match = !hash.empty() && Verify(hash, password);
  // `found` is tested as well as `match`, so a password that happened to fit the dummy hash would
  // still be refused.
  if (!found || !match) {
    *why = found ? "wrong password" : "unknown user";
    return LoginResult::kRefused;
  }
  *canonical = found->name;
  return LoginResult::kAccepted;
}

// Adds the user or replaces the hash of an existing one. *changed tells the two apart: true for a
// replaced hash, false for a new entry.
bool SetUserPassword(const std::string& path, const std::string& name, const std::string& password, bool* changed,
                     std::string* why) {
  if (!ValidUserName(name)) {
    *why = "user name \"" + name + "\": 1 to " + std::to_string(kUserNameMax) + " letters, digits or _";
    return false;
  }
  if (password.empty() || password.size() > kLoginPasswordMax) {
    *why = "the password must have 1 to " + std::to_string(kLoginPasswordMax) + " bytes";
    return false;
  }
  std::vector<User> users;
  struct stat st;
  // Only a missing file means starting with an empty list. Anything else goes through ReadUsers,
  // so a file it refuses is reported and not overwritten. lstat also sees a dangling symbolic link
  // as present.
  if (lstat(path.c_str(), &st) == 0 || errno != ENOENT) {
    if (!ReadUsers(path, &users, why)) return false;
  }
  std::string hash;
  if (!HashPassword(password, &hash, why)) return false;
  *changed = false;
  for (User& u : users)
    if (strcasecmp(u.name.c_str(), name.c_str()) == 0) {
      // The name keeps its existing spelling: setting a password for "ANN" leaves an entry "Ann"
      // so named.
      u.hash = hash;
      *changed = true;
    }
  if (!*changed) users.push_back(User{name, hash});
  // The file is rebuilt from this header and the parsed entries alone; other comment lines and
  // blank lines are not carried over.
  std::string text = "# zorvsrv users: NAME:Argon2id hash of the password (zorvsrv --add-user NAME)\n";
  for (const User& u : users) text += u.name + ":" + u.hash + "\n";
  // A new file beside the old one, then renamed over it.
  std::string tmp = path + ".new";
  // A leftover from an interrupted run would make the O_EXCL open below fail. Mode 0600 there is
  // what ReadUsers demands of the file after the rename.
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = "users file " + tmp + ": " + strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (size_t)n;
  }
  // The data is synced before the rename, so that a crash does not leave the real name on a file
  // whose contents never reached the disk.
  bool ok = done == text.size() && fsync(fd) == 0;
  // Saved at once, since close and unlink may overwrite errno. A close error is recorded only if
  // nothing failed earlier, so the first cause is reported.
  int e = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  // rename replaces the old file in one step: a reader opening the path gets the whole old list or
  // the whole new one. Until it succeeds the old file is untouched, and on failure the temporary
  // one is removed.
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    *why = "users file " + path + ": " + strerror(e);
  }
  return ok;
}

}  // namespace zorv
