// The host file layer's questions and changes by name, paths, temporary
// names, environment references, physical-name lists, directories, devices
// and plain descriptors; see hx.h.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "hx.h"
#include "hxint.h"
#include "vvutil.h"

namespace {

// Wraps host calls on names, directories and descriptors, and builds the paths they take. Paths
// are put together through Add, which keeps them within HX_PATHMAX. hxparse2 splits a physical
// name with NextWord and passes each word to ExpandWord, which may go on to hxfpath_new and
// vzosvar. TempName joins counter values to a directory through hxbuild. The three atomic counters
// are the only state shared between calls. Failures come back as an errno value in some routines
// and as a plain -1 in others, so check which kind a caller expects.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0700;
// Temporary names: tries before giving up (the counter has 65536 values).
constexpr int kTmpTries = 65536;

// One counter per temporary-name routine and one for generated filerefs,
// process-wide.
std::atomic<uint32_t> gCreateCount{0};
std::atomic<uint32_t> gMktmpCount{0};
// Only hxlname draws on this counter, so generated filerefs and temporary names do not use up each
// other's values.
std::atomic<uint32_t> gLnameCount{0};

// An empty string counts as blank too.
bool Blank(const char* s) {
  for (; *s; s++)
    if (*s != ' ') return false;
  return true;
}

// Appends n bytes to a path buffer of HX_PATHMAX + 1 bytes; false when they
// do not fit.
bool Add(char* out, size_t* used, const char* s, size_t n) {
  // The buffer's last byte is kept for the NUL, so exactly HX_PATHMAX characters still fit. On
  // false nothing has been written and *used is unchanged.
  if (*used + n > HX_PATHMAX) return false;
  memcpy(out + *used, s, n);
  *used += n;
  out[*used] = 0;
  return true;
}

int32_t Access(const char* path, int mode) {
  // AT_EACCESS tests with the effective user and group ids; plain access() would use the real
  // ones.
  return faccessat(AT_FDCWD, path, mode, AT_EACCESS) == 0 ? 0 : errno;
}

// Finds a counter value whose temporary path is free; with create, makes
// the file exclusively.  0 (mbr filled), or an error number.
int32_t TempName(const char* dir, char* mbr, const char* ext, std::atomic<uint32_t>& counter,
                 bool create) {
  if (!dir || !mbr) return EINVAL;
  char name[8];
  char path[HX_PATHMAX + 1];
  for (int i = 0; i < kTmpTries; i++) {
    // The zeros must be laid down afresh on each try, because vvvalue writes only significant
    // digits and writes nothing for 0. Counter 26 gives "#tf001a" and counter 0 leaves "#tf0000".
    memcpy(name, "#tf0000", 7);
    name[7] = 0;
    vvvalue((int64_t)(counter.fetch_add(1) & 0xffff), name + 3, 4, 16);
    if (hxbuild(path, dir, name, ext, 7) != 0) return ENAMETOOLONG;
    if (create) {
      // O_EXCL makes the test for a free name and the creation one step, so two processes cannot
      // both get the same file. The file is left empty and closed; the caller opens it again by
      // name.
      int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kFileMode);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return errno;
      }
      close(fd);
    } else {
      struct stat st;
      // lstat does not follow links, so a symbolic link whose target is gone still counts as a
      // taken name.
      if (lstat(path, &st) == 0) continue;
      if (errno != ENOENT) return errno;
    }
    // mbr receives exactly 8 bytes, blank-padded and without a NUL. It is filled only on success,
    // so a failed call leaves the caller's name as it was.
    memcpy(mbr, name, 7);
    mbr[7] = ' ';
    return 0;
  }
  return EEXIST;
}

bool Separator(char c) { return c == ' ' || c == '\n' || c == '(' || c == ')' || c == ','; }

// The next word of a physical name from *i: a part in quotes (without
// them, to the matching quote or the end) or a word up to a blank, "," or
// ")".  False at the end.
bool NextWord(const char* s, size_t n, size_t* i, const char** w, size_t* wl, bool* quoted) {
  while (*i < n && Separator(s[*i])) (*i)++;
  if (*i >= n) return false;
  char c = s[*i];
  if (c == '\'' || c == '"') {
    const char* e = (const char*)memchr(s + *i + 1, c, n - *i - 1);
    // With no closing quote the part runs to the end of the name, and *i is set to n so that the
    // next call returns false.
    size_t end = e ? (size_t)(e - s) : n;
    *w = s + *i + 1;
    *wl = end - *i - 1;
    *i = e ? end + 1 : n;
    *quoted = true;
    return true;
  }
  size_t e = *i;
  while (e < n && s[e] != ' ' && s[e] != ',' && s[e] != ')') e++;
  *w = s + *i;
  *wl = e - *i;
  *i = e;
  *quoted = false;
  return true;
}

// Expands one path of a physical name into out (HX_PATHMAX + 1 bytes): an
// unquoted word that names a set environment variable stands for its
// value (unless HXP_NOENVWORD); then the environment references (with
// HXP_NOREFS a "!" fails instead).  0, or -1.
int32_t ExpandWord(const char* w, size_t wl, bool quoted, int32_t flags, char* out, int32_t* ol) {
  char word[HX_PATHMAX + 1];
  if (wl > HX_PATHMAX) return -1;
  // getenv needs a terminated string, while w points into the middle of the caller's name.
  memcpy(word, w, wl);
  word[wl] = 0;
  const char* src = word;
  if (!quoted && !(flags & HXP_NOENVWORD)) {
    const char* v = getenv(word);
    if (v) src = v;
  }
  // An empty word or an empty variable value gives an empty path, which is a success and not an
  // error.
  if (!*src) {
    out[0] = 0;
    *ol = 0;
    return 0;
  }
  if (flags & HXP_NOREFS) {
    size_t n = strlen(src);
    if (memchr(src, '!', n) || n > HX_PATHMAX) return -1;
    // n + 1 copies the NUL as well; the length test above leaves room for it.
    memcpy(out, src, n + 1);
    *ol = (int32_t)n;
    return 0;
  }
  return hxfpath_new(src, 0, out, ol);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- by name

int32_t hxexist(const char* path, int32_t flag) {
  if (!path) return EINVAL;
  // Flag 8 asks for a directory. Any other flag goes to the access test as its mode bits, so 0
  // asks for existence and 4 for read permission.
  if (flag == 8) {
    struct stat st;
    if (stat(path, &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  }
  return Access(path, flag);
}

int32_t hxlexist(int32_t argc, char* const* argv, int32_t flag) {
  // Stops at the first path that fails and returns its error. An empty list returns 0.
  for (int32_t i = 0; i < argc; i++) {
    int32_t rc = hxexist(argv[i], flag);
    if (rc) return rc;
  }
  return 0;
}

int32_t hxexistf(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return -1;
  // The bits add up: a file that can be read and written but not run gives 6, a directory with all
  // rights gives 15. An existing file without any rights gives 0, which differs from the -1 for a
  // missing one.
  int32_t bits = S_ISDIR(st.st_mode) ? 8 : 0;
  if (Access(path, R_OK) == 0) bits |= 4;
  if (Access(path, W_OK) == 0) bits |= 2;
  if (Access(path, X_OK) == 0) bits |= 1;
  return bits;
}

int32_t hxdel(const char* filename) {
  if (!filename) return EINVAL;
  // unlink removes the name itself, so for a symbolic link the target stays.
  return unlink(filename) == 0 ? 0 : errno;
}

int32_t hxren(const char* oldfn, const char* newfn) {
  if (!oldfn || !newfn) return -1;
  // A second name keeps the old target reachable until the rename is done.
  // It is removed afterwards only when it was made here: a file of that
  // name that was there before is not ours to remove.
  char second[HX_PATHMAX + 16];
  bool linked = false;
  // A name cut short by snprintf is not used. link also fails, leaving linked false, when newfn
  // does not exist yet or the second name is already taken.
  if ((size_t)snprintf(second, sizeof second, "%s.temporary", newfn) < sizeof second)
    linked = link(newfn, second) == 0;
  int rc = rename(oldfn, newfn);
  if (rc != 0 && errno == EEXIST) {
    unlink(newfn);
    rc = rename(oldfn, newfn);
  }
  if (linked) unlink(second);
  return rc == 0 ? 0 : -1;
}

int32_t hxstat(const char* path, HX_INFO* info) {
  struct stat st;
  if (!path || !info || stat(path, &st) != 0) return -1;
  memset(info, 0, sizeof *info);
  info->fsize = (int64_t)st.st_size;
  info->access = (int64_t)st.st_atime;
  time_t t = st.st_atime;
  // ctime_r writes 26 bytes, including a newline before the NUL, so adate must have room for them
  // and its text ends in that newline.
  if (!ctime_r(&t, info->adate)) info->adate[0] = 0;
  info->dev = (int32_t)st.st_dev;
  info->ino = (int32_t)st.st_ino;
  return 0;
}

int32_t hxmkdir(const char* path) {
  if (!path) return EINVAL;
  // Creates just the last directory of the path; a missing parent gives ENOENT and an existing
  // name gives EEXIST.
  return mkdir(path, kDirMode) == 0 ? 0 : errno;
}

// ------------------------------------------------------------------ paths

int32_t hxbuild(char* fpn, const char* dir, const char* mbr, const char* ext, int32_t len) {
  // Builds dir/mbr.ext in a buffer of HX_PATHMAX + 1 bytes. A negative len takes mbr up to its
  // NUL, and trailing blanks are dropped: "/tmp", "ABC     " and "LOG" give "/tmp/ABC.LOG". The
  // slash is added even when dir already ends in one.
  fpn[0] = 0;
  size_t used = 0;
  size_t n = !mbr ? 0 : len < 0 ? strlen(mbr) : strnlen(mbr, (size_t)len);
  while (n > 0 && mbr[n - 1] == ' ') n--;
  bool ok = Add(fpn, &used, dir ? dir : "", dir ? strlen(dir) : 0) && Add(fpn, &used, "/", 1) &&
            Add(fpn, &used, mbr ? mbr : "", n);
  if (ok && ext && *ext) ok = Add(fpn, &used, ".", 1) && Add(fpn, &used, ext, strlen(ext));
  if (!ok) {
    // Add may have written part of the path by now; emptying it keeps a caller from using the
    // fragment.
    fpn[0] = 0;
    return -1;
  }
  return 0;
}

int32_t hxlbuild(int32_t start, int32_t argc, char* const* argv, const char* filename,
                 int32_t flen, const char* ext, char* path) {
  if (!argv || !filename || !path) return -1;
  size_t fn = flen < 0 ? strlen(filename) : strnlen(filename, (size_t)flen);
  while (fn > 0 && filename[fn - 1] == ' ') fn--;
  bool addext = ext && *ext && !Blank(ext);
  // Searches the directories in order and returns the index of the first that holds the file, so
  // earlier entries hide later ones. A null entry or one whose path would be too long is passed
  // over without ending the search.
  for (int32_t i = start < 0 ? 0 : start; i < argc; i++) {
    const char* d = argv[i];
    if (!d) continue;
    char p[HX_PATHMAX + 1];
    p[0] = 0;
    size_t used = 0, dl = strlen(d);
    // Unlike hxbuild, a directory that already ends in "/" gets no second slash.
    bool ok = Add(p, &used, d, dl) && (dl > 0 && d[dl - 1] == '/' ? true : Add(p, &used, "/", 1)) &&
              Add(p, &used, filename, fn);
    if (ok && addext) ok = Add(p, &used, ".", 1) && Add(p, &used, ext, strlen(ext));
    if (!ok) continue;
    if (access(p, F_OK) == 0) {
      // path is written only on a match, and used + 1 takes the NUL along.
      memcpy(path, p, used + 1);
      return i;
    }
  }
  return -1;
}

int32_t hxcreate(const char* dir, char* mbr, const char* ext) {
  return TempName(dir, mbr, ext, gCreateCount, true);
}

int32_t hxmktmp(const char* dir, char* mbr, const char* ext) {
  return TempName(dir, mbr, ext, gMktmpCount, false);
}

void hxlname(char* name) {
  memcpy(name, "#LN00000", 8);
  // Five hexadecimal digits, so the names repeat after 1048576 calls. Exactly 8 bytes are written,
  // without a NUL.
  vvvalue((int64_t)(gLnameCount.fetch_add(1) & 0xfffff), name + 3, 5, 16);
}

int32_t hxfpath_new(const char* ppath, int32_t plen, char* fpath, int32_t* flen) {
  if (flen) *flen = 0;
  if (!ppath || !fpath) return -1;
  fpath[0] = 0;
  size_t n = plen <= 0 ? strlen(ppath) : strnlen(ppath, (size_t)plen);
  size_t used = 0;
  char var[HX_PATHMAX + 1];
  char val[HX_PATHMAX + 2];
  // Copies characters until a "!", whose name runs to the next "/" or the end and is upper-cased
  // for the lookup. With HOME set to /u/a, "!home/x" becomes "/u/a/x".
  for (size_t i = 0; i < n;) {
    if (ppath[i] != '!') {
      if (!Add(fpath, &used, ppath + i, 1)) return -1;
      i++;
      continue;
    }
    size_t j = i + 1;
    while (j < n && ppath[j] != '/') j++;
    size_t vn = j - i - 1;
    if (vn > HX_PATHMAX) return -1;
    for (size_t k = 0; k < vn; k++) var[k] = (char)toupper((unsigned char)ppath[i + 1 + k]);
    var[vn] = 0;
    int32_t vl;
    // Both an unset variable (2) and a value cut to fit (1) fail the whole expansion. val has one
    // byte more than the length passed, because vzosvar adds a NUL after that many characters.
    if (vzosvar(var, val, HX_PATHMAX + 1, &vl) != 0) return -1;
    if (!Add(fpath, &used, val, (size_t)vl)) return -1;
    // j rests on the "/" that ended the name, so the next pass copies it as an ordinary character.
    i = j;
  }
  if (flen) *flen = (int32_t)used;
  return 0;
}

int32_t hxfpath(const char* ppath, char* fpath) {
  return hxfpath_new(ppath, 0, fpath, nullptr);
}

int32_t hxparse(const char* pname, int32_t plen, int32_t* argc, char*** argv, char** string) {
  return hxparse2(pname, plen, 0, argc, argv, string);
}

int32_t hxparse2(const char* pname, int32_t plen, int32_t flags, int32_t* argc, char*** argv,
                 char** string) {
  *argc = 0;
  *argv = nullptr;
  *string = nullptr;
  HX_GCB* g = hxgcbget();
  if (!g || !pname) return -1;
  size_t n = plen < 0 ? strlen(pname) : strnlen(pname, (size_t)plen);
  // First the sizes: every path expanded once to measure it.
  char out[HX_PATHMAX + 1];
  int32_t ol;
  int32_t count = 0;
  size_t total = 0, i = 0, wl;
  const char* w;
  bool quoted;
  // Works in two passes: the first measures, the second fills storage of exactly that size. Both
  // must split and expand the words in the same way.
  while (NextWord(pname, n, &i, &w, &wl, &quoted)) {
    if (ExpandWord(w, wl, quoted, flags, out, &ol) != 0) return -1;
    count++;
    total += (size_t)ol + 1;
  }
  bool whole = count == 0;  // no word: the whole name is the path
  // Happens for a name made of separators only, such as blanks. Passing quoted as true keeps the
  // text from being looked up as an environment variable.
  if (whole) {
    if (ExpandWord(pname, n, true, flags, out, &ol) != 0) return -1;
    count = 1;
    total = (size_t)ol + 1;
  }
  // The string has no NULs between paths but gains blanks and two parentheses. For /a and /bc,
  // total is 3 + 4 = 7 and "(/a /bc)" has 8 characters. A single path has no parentheses, so it is
  // one less than total.
  size_t slen = count == 1 ? total - 1 : total + 1;
  XMPOOL* pool = hxint::Pool(g);
  long veclen = (long)count * (long)sizeof(char*);
  char** vec = (char**)xmalloc(pool, veclen, 0);
  char* block = (char*)xmalloc(pool, (long)total, 0);
  char* str = (char*)xmalloc(pool, (long)slen + 1, 0);
  // Then the paths, expanded again into their block.
  bool ok = vec && block && str;
  size_t used = 0, sused = 0;
  int32_t k = 0;
  i = 0;
  if (ok && count > 1) str[sused++] = '(';
  while (ok && k < count) {
    if (whole) {
      w = pname, wl = n, quoted = true;
    } else if (!NextWord(pname, n, &i, &w, &wl, &quoted)) {
      ok = false;
      break;
    }
    // A value that changed since the sizes were taken may not fit.
    if (ExpandWord(w, wl, quoted, flags, out, &ol) != 0 || used + (size_t)ol + 1 > total) {
      ok = false;
      break;
    }
    // vec[0] is also the start of block, which is the only way a caller can reach that allocation.
    vec[k] = block + used;
    memcpy(block + used, out, (size_t)ol + 1);
    used += (size_t)ol + 1;
    if (k > 0) str[sused++] = ' ';
    memcpy(str + sused, out, (size_t)ol);
    sused += (size_t)ol;
    k++;
  }
  if (!ok) {
    // xmfree takes the size of the allocation, so these must stay equal to the sizes given to
    // xmalloc above.
    if (vec) xmfree(pool, vec, veclen);
    if (block) xmfree(pool, block, (long)total);
    if (str) xmfree(pool, str, (long)slen + 1);
    return -1;
  }
  if (count > 1) str[sused++] = ')';
  str[sused] = 0;
  *argc = count;
  *argv = vec;
  *string = str;
  return 0;
}

// ------------------------------------------------------------ directories

int32_t hxdopen(int64_t* fh, const char* path, void*) {
  *fh = 0;
  // The DIR pointer itself is the handle, carried as an integer, with 0 for none. The last
  // argument is not used.
  if (!path) return EINVAL;
  DIR* d = opendir(path);
  if (!d) return errno;
  *fh = (int64_t)(intptr_t)d;
  return 0;
}

int32_t hxdread(int64_t fh, char* name, int32_t* len) {
  DIR* d = (DIR*)(intptr_t)fh;
  if (!d) return -1;
  struct dirent* e = readdir(d);
  // The end of the directory and a read error both return -1, so a caller cannot tell them apart.
  if (!e) return -1;
  size_t n = strnlen(e->d_name, 255);
  // Up to 255 characters and a NUL are written, so name needs 256 bytes.
  memcpy(name, e->d_name, n);
  name[n] = 0;
  *len = (int32_t)n;
  return 0;
}

int32_t hxdclos(int64_t fh) {
  DIR* d = (DIR*)(intptr_t)fh;
  // Only 0 is taken as no handle. The member code marks a closed directory with -1 and must test
  // for that before calling.
  if (d) closedir(d);
  return 0;
}

// ---------------------------------------------------------------- devices

int32_t hxdevid(const char* dtype) {
  if (!dtype || dtype[0] == 0) return HX_DEV_DISK;
  size_t n = strnlen(dtype, 8);
  char t[8];
  // Padding to 8 blanks lets a short name such as "disk" match the table form; case does not
  // matter. No name or a blank one means disk, and an unknown one gives -1.
  memset(t, ' ', 8);
  memcpy(t, dtype, n);
  if (memcmp(t, "        ", 8) == 0) return HX_DEV_DISK;
  if (vzbcup(t, "DUMMY   ", 8) == 0) return HX_DEV_DUMMY;
  if (vzbcup(t, "DISK    ", 8) == 0) return HX_DEV_DISK;
  return -1;
}

const char* hxdtype(int32_t devid) {
  switch (devid) {
    case HX_DEV_DISK: return "DISK    ";
    case HX_DEV_DUMMY: return "DUMMY   ";
    default: return "";
  }
}

// ------------------------------------------------------ plain descriptors

int32_t hxosopen(int32_t* fd, const char* path, int32_t flags) {
  *fd = -1;
  if (!path || !*path) return ENOENT;
  // The mode matters only when flags ask for the file to be created, and the process umask can
  // still narrow it.
  int d = open(path, flags, kFileMode);
  if (d < 0) return errno;
  *fd = d;
  return 0;
}

int32_t hxosclos(int32_t fd) {
  // Standard input, output and error stay open, and the call reports success.
  if (fd >= 0 && fd <= 2) return 0;
  return close(fd) == 0 ? 0 : errno;
}

int32_t hxosread(int32_t fd, void* buf, int32_t nbytes, int32_t* nchar) {
  *nchar = 0;
  if (nbytes < 0) return EINVAL;
  ssize_t n;
  // A signal that arrives before any data restarts the read. A return of 0 with *nchar at 0 means
  // the end of the file when bytes were asked for.
  do n = read(fd, buf, (size_t)nbytes);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  *nchar = (int32_t)n;
  return 0;
}

int32_t hxoswrit(int32_t fd, const void* buf, int32_t nbytes, int32_t* nchar) {
  *nchar = 0;
  if (nbytes < 0) return EINVAL;
  ssize_t n;
  // Only an interrupted call is repeated. A partial write returns 0 with the smaller count in
  // *nchar, so the caller must compare it with nbytes.
  do n = write(fd, buf, (size_t)nbytes);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  *nchar = (int32_t)n;
  return 0;
}

int32_t hxosseek(int32_t fd, int64_t where, int32_t from, int64_t* pos) {
  off_t p = lseek(fd, (off_t)where, from);
  // On failure *pos keeps its earlier value. from is handed to lseek unchanged as its SEEK_ value.
  if (p < 0) return errno;
  *pos = p;
  return 0;
}

int64_t hxossize(int32_t fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? (int64_t)st.st_size : -1;
}

}  // extern "C"
