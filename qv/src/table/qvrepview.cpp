// The repair request (50) on a member of type VIEW: what a worker killed
// while it made or refreshed a view can leave behind, and a view whose
// member cannot be read.  Replies as for a table: reply 57 (code 0) counts
// the findings, one reply 58 per finding follows, with the member it is
// about as its name, code 0 for one mended and the failure for one that
// cannot be, and its line as message.
//
//  - A temporary view member ("$" and seven hexadecimal digits, written
//    aside until its statement puts it in place) that no process has open
//    (its writer is gone) is removed.
//  - The table of a materialized view (".<view>") whose view member is
//    gone is removed with its indexes.
//  - A view member too short to hold the view's header and query, whose
//    header is not a view's, or that the SQL engine's reader refuses as a
//    statement reading the view would (its stored tree: qvviewcheck), is
//    reported as damaged: only dropping it (DROP VIEW) and creating it
//    again mends it.
//
// Locking: the view member is taken exclusively (as a table repair takes
// its table) for the whole request, so that no statement makes, refreshes
// or reads the view meanwhile; a member another connection or process
// holds refuses the request, naming the holder.  The table of the view is
// taken exclusively for its removal.  A temporary member's writer keeps it
// open until it is put in place: one that no process has open (the open
// files of every process, this one among them, are looked at) has nobody
// to wait for; when some process's files cannot be seen, none is removed.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ac.h"
#include "acl.h"
#include "dalib.h"
#include "dalk.h"
#include "damem.h"
#include "darc.h"
#include "dautl.h"
#include "hs.h"
#include "qverr.h"
#include "qvgcb.h"
#include "qvlib.h"
#include "qvmemreq.h"
#include "qvrepview.h"
#include "qvsock.h"
#include "qvproto.h"
#include "qvsub.h"

namespace {

using qvmem::NameLen;

constexpr char kView[] = "VIEW    ";
constexpr char kData[] = "DATA    ";
constexpr int32_t kFirstReply = 57;
constexpr int32_t kFindingReply = 58;
// The view member: its header ("0003" first, 200 bytes) at 120, or at 64 in
// the older layout, then the query's length (4 bytes) and the query.
constexpr char kViewSig[] = "0003";
constexpr int64_t kViewHeaderAt = 120;
constexpr int64_t kOldViewHeaderAt = 64;
constexpr int32_t kMinViewBytes = 324;
constexpr int32_t kMinOldViewBytes = 268;
// The largest member whose stored tree the repair request reads whole.
constexpr int64_t kMaxCheckedBytes = 64LL << 20;

struct Finding {
  U_SNAME name;
  int32_t code;
  std::string line;
};

U_SNAME Named(const std::string& s) {
  U_SNAME n;
  memset(&n, ' ', sizeof n);
  n.len = (int16_t)(s.size() > U_SNAMELEN ? U_SNAMELEN : s.size());
  memcpy(n.name, s.data(), (size_t)n.len);
  return n;
}

std::string Text(const U_SNAME& n) { return std::string(n.name, (size_t)NameLen(n)); }

// The files of the processes this one may look at, as (device, inode):
// those open now.  *complete is false when some process's files could not
// be listed.
std::set<std::pair<dev_t, ino_t>> OpenFiles(bool* complete) {
  std::set<std::pair<dev_t, ino_t>> out;
  *complete = true;
  DIR* procs = opendir("/proc");
  if (!procs) {
    *complete = false;
    return out;
  }
  while (struct dirent* p = readdir(procs)) {
    if (!isdigit((unsigned char)p->d_name[0])) continue;
    const std::string dir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = opendir(dir.c_str());
    if (!fds) {
      // A process that ended meanwhile holds nothing; one we may not look
      // at might.
      if (errno != ENOENT) *complete = false;
      continue;
    }
    while (struct dirent* f = readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st;
      if (stat((dir + "/" + f->d_name).c_str(), &st) == 0) out.insert({st.st_dev, st.st_ino});
    }
    closedir(fds);
  }
  closedir(procs);
  return out;
}

// The temporary view members of the library ("$" and seven hexadecimal
// digits, written aside until their statement puts them in place) that no
// process has open: their writers are gone.  None when the open files of
// some process cannot be seen.
std::vector<U_SNAME> Strays(DA_LIB* lp) {
  std::vector<U_SNAME> out;
  // The library's directory and its utility-file paths.
  std::vector<const DA_PATHINFO*> dirs = {&lp->lib};
  for (int32_t i = 0; i < lp->numutil && lp->util; ++i) dirs.push_back(&lp->util[i]);
  std::vector<std::pair<std::string, struct stat>> files;
  for (const DA_PATHINFO* p : dirs) {
    if (!p->path || p->pathlen < 1) continue;
    const std::string dir(p->path, strnlen(p->path, (size_t)p->pathlen));
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (struct dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      const size_t dot = n.find('.');
      if (n.size() < 2 || n[0] != '$' || dot == std::string::npos || dot > U_SNAMELEN ||
          n.compare(dot, 6, ".view.") != 0)
        continue;
      struct stat st;
      if (stat((dir + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back({n.substr(0, dot), st});
    }
    closedir(d);
  }
  if (files.empty()) return out;
  bool complete = false;
  const std::set<std::pair<dev_t, ino_t>> open = OpenFiles(&complete);
  if (!complete) return out;
  std::set<std::string> seen;
  for (const auto& [name, st] : files) {
    if (open.count({st.st_dev, st.st_ino}) || !seen.insert(name).second) continue;
    std::string upper = name;
    for (char& c : upper) c = (char)toupper((unsigned char)c);
    out.push_back(Named(upper));
  }
  return out;
}

// Why the view member cannot be a view, or "" when its framing holds: the
// header (at 120, or at 64 in the older layout) and the length of the
// query after it, which must lie within the member.
// What the SQL engine's reader finds wrong with the member `uf` of `size`
// bytes (its stored tree, the view's name in it: qvviewcheck), "" when
// nothing or when no reader is set.  A member too large to hold in memory
// here is left to the statements.
std::string TreeDamage(DA_UF* uf, int64_t size, const U_SNAME& name) {
  qv_viewcheck_t check = qvviewcheck.load();
  if (!check || size > kMaxCheckedBytes) return "";
  std::string bytes;
  try {
    bytes.resize((size_t)size);
  } catch (const std::bad_alloc&) {
    return "";
  }
  int64_t at = 0;
  while (at < size) {
    int32_t got = 0;
    const int32_t want = (int32_t)std::min<int64_t>(size - at, 1 << 20);
    const int32_t rc = uf->mt.utlread(uf, &bytes[(size_t)at], want, at, &got);
    if (rc < 0) return std::string("its member cannot be read: ") + hsstrer(rc);
    if (got <= 0) return "its member holds " + std::to_string(at) + " bytes, fewer than its size says";
    at += got;
  }
  char why[200];
  if (check(bytes.data(), size, name.name, NameLen(name), why, (int32_t)sizeof why) == 0) return "";
  return why[0] ? why : "its stored query cannot be read";
}

std::string Damage(DA_LIB* lp, U_SNAME* name) {
  char owner[256];
  memset(owner, 0, sizeof owner);
  DA_UF* uf = nullptr;
  int32_t rc = lp->mt.openutl(lp, name, kView, owner, (da_flags_t)DA_UTLO_RDONLY, &uf);
  if (rc < 0 || !uf) return std::string("its member cannot be opened: ") + hsstrer(rc);
  const int64_t size = uf->filesize ? *uf->filesize : 0;
  unsigned char head[kMinViewBytes];
  int32_t got = 0;
  std::string why;
  if (size < kMinOldViewBytes) {
    why = "its member holds " + std::to_string(size) + " bytes, fewer than a view's header";
  } else if ((rc = uf->mt.utlread(uf, head, (int32_t)std::min<int64_t>(size, kMinViewBytes), 0, &got)) < 0 ||
             got < kMinOldViewBytes) {
    why = std::string("its member cannot be read: ") + hsstrer(rc < 0 ? rc : DA_RC_SHORTREAD);
  } else {
    int64_t at = -1;
    for (int64_t off : {kViewHeaderAt, kOldViewHeaderAt})
      if (off + 204 <= got && memcmp(head + off, kViewSig, 4) == 0) at = off;
    if (at < 0) {
      why = "its member has no view header";
    } else {
      const unsigned char* f = head + at + 200;
      const int64_t be = ((int64_t)f[0] << 24) | (f[1] << 16) | (f[2] << 8) | f[3];
      const int64_t le = ((int64_t)f[3] << 24) | (f[2] << 16) | (f[1] << 8) | f[0];
      const int64_t tree = at + 204;
      if (!((be > 0 && tree + be <= size) || (le > 0 && tree + le <= size)))
        why = "its member holds " + std::to_string(size) + " bytes, fewer than its header says";
    }
  }
  if (why.empty()) why = TreeDamage(uf, size, *name);
  uf->mt.utlclose(uf, 0);
  return why;
}

// Removes the temporary member `name`: 0 or the failure.
int32_t RemoveUtility(DA_LIB* lp, U_SNAME* name) {
  char owner[256];
  memset(owner, 0, sizeof owner);
  DA_UF* uf = nullptr;
  int32_t rc = lp->mt.openutl(lp, name, kView, owner, (da_flags_t)DA_UTLO_RDWR, &uf);
  if (rc < 0 || !uf) return rc < 0 ? rc : DA_RC_NOTFOUND;
  rc = uf->mt.utldelete(uf);
  uf->mt.utlclose(uf, 0);
  return rc;
}

// Takes member `name` of `type` exclusively: 0, or the refusal (the holder
// named in *errbuf).
int32_t Take(QV_YHEHDL* yhe, U_SNAME* name, const char* type, DA_LOCK** lid, char** errbuf) {
  int32_t ownpid = 0;
  *lid = nullptr;
  int32_t rc = qvismlock(yhe, name, type, &ownpid, nullptr);
  if (rc == 0) rc = yhe->lib->mt.lockmem(yhe->lib, name, type, DA_LKMEMBER, DA_OMUTIL, -1, 0, lid, &ownpid);
  if (rc != 0) {
    *lid = nullptr;
    return qvlkerr(yhe, name, DA_OMUTIL, rc, ownpid, errbuf);
  }
  return 0;
}

void Give(QV_YHEHDL* yhe, DA_LOCK* lid) {
  if (lid) yhe->lib->mt.unlockmem(yhe->lib, lid, DA_LKMEMBER, DA_OMUTIL, -1);
}

// The user's ALTER right on member `name` of `type` (its owner as the
// exists check told it): 0 or the refusal.
int32_t Alter(QV_YHEHDL* yhe, U_SNAME* name, const char* type, const PSTOKEN& tok) {
  QVDGCB* gcb = yhe->gcb;
  char resid[AC_MAXRESID + 1];
  acmmres(name, type, resid);
  uint32_t rights = 0;
  int32_t aclrc = qvrsgtp(yhe, &gcb->user_token, &tok, qvrsclass(type), resid, &rights);
  return (aclrc >= 0 && (rights & 0x4)) ? 0 : QV_RC_NOALTERUTIL;
}

int32_t Send(QVDGCB* gcb, const std::vector<Finding>& found) {
  int32_t total = (int32_t)sizeof(DS_HDR_REPLY) + 4;
  int32_t rc = qvmem::Grow(gcb, total);
  if (rc != 0) return rc;
  qvmem::PutHeader(gcb, kFirstReply, total, 0);
  qvmem::PutBE32(gcb->outbuf + sizeof(DS_HDR_REPLY), (int32_t)found.size());
  qvsend(gcb, gcb->outbuf, total);
  for (const Finding& f : found) {
    hsprint("%s\n", f.line.c_str());
    const int32_t msglen = (int32_t)f.line.size() + 1;
    total = (int32_t)sizeof(DS_HDR_REPLY) + 4 + msglen + 32;
    if (qvmem::Grow(gcb, total) != 0) break;
    qvmem::PutHeader(gcb, kFindingReply, total, f.code);
    char* p = gcb->outbuf + sizeof(DS_HDR_REPLY);
    qvmem::PutBE32(p, msglen);
    memcpy(p + 4, f.line.data(), f.line.size());
    p[4 + f.line.size()] = '\n';
    memset(p + 4 + msglen, ' ', 32);
    memcpy(p + 4 + msglen, f.name.name, (size_t)NameLen(f.name));
    qvsend(gcb, gcb->outbuf, total);
  }
  return 0;
}

}  // namespace

int32_t qvrepview(QV_YHEHDL* yhe, U_SNAME* name, char** errbuf) {
  QVDGCB* gcb = yhe->gcb;
  DA_LIB* lp = yhe->lib;
  int32_t rc = qvmem::CheckName(*name);
  if (rc != 0) return rc;
  const std::string view = Text(*name);
  DA_LOCK* vlid = nullptr;
  rc = Take(yhe, name, kView, &vlid, errbuf);
  if (rc != 0) return rc;
  std::vector<Finding> found;
  PSTOKEN owner;
  memset(&owner, 0, sizeof owner);
  const int32_t vrc = qvexist(lp, name, kView, reinterpret_cast<char*>(owner.tok), nullptr);
  bool any = vrc == 0;
  if (vrc == 0) {
    rc = Alter(yhe, name, kView, owner);
    if (rc == 0) {
      const std::string why = Damage(lp, name);
      if (!why.empty())
        found.push_back({*name, DA_RC_DAMAGED,
                         "View " + view + " is damaged (" + why + "); drop it (DROP VIEW " + view +
                             ") and create it again"});
    }
  } else if (vrc == DA_RC_NOTFOUND && view.size() < U_SNAMELEN) {
    // The view is gone: a table it made stays only when its statement was
    // stopped before the view was put in place.
    U_SNAME table = Named("." + view);
    memset(&owner, 0, sizeof owner);
    if (qvexist(lp, &table, kData, reinterpret_cast<char*>(owner.tok), nullptr) == 0) {
      any = true;
      DA_LOCK* tlid = nullptr;
      rc = Alter(yhe, &table, kData, owner);
      if (rc == 0) rc = Take(yhe, &table, kData, &tlid, errbuf);
      if (rc == 0) {
        const int32_t drc = lp->mt.delete_(lp, &table, kData);
        Give(yhe, tlid);
        if (drc < 0)
          found.push_back({table, drc, "The table ." + view + " of materialized view " + view +
                                           ", whose view is gone, could not be removed: " + hsstrer(drc)});
        else
          found.push_back({table, 0, "The table ." + view + " of materialized view " + view +
                                         ", whose view is gone, is removed with its indexes"});
      }
    }
  } else if (vrc < 0 && vrc != DA_RC_NOTFOUND) {
    // A member that the library cannot even describe.
    any = true;
    found.push_back({*name, DA_RC_DAMAGED,
                     "View " + view + " is damaged (its member cannot be read: " + hsstrer(vrc) +
                         "); drop it (DROP VIEW " + view + ") and create it again"});
  }
  if (rc == 0) {
    for (U_SNAME& s : Strays(lp)) {
      any = true;
      const int32_t drc = RemoveUtility(lp, &s);
      if (drc < 0)
        found.push_back({s, drc, "The temporary view member " + Text(s) +
                                     ", left by a statement that was stopped, could not be removed: " + hsstrer(drc)});
      else
        found.push_back({s, 0, "The temporary view member " + Text(s) +
                                   ", left by a statement that was stopped, is removed"});
    }
    if (!any) rc = DA_RC_NOTFOUND;
  }
  if (rc == 0) rc = Send(gcb, found);
  Give(yhe, vlid);
  return rc;
}
