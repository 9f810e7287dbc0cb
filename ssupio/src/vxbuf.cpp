// Record buffer I/O: the byte-level layer under the base access method's
// records, the file-type map and the record-format masks; see vx.h.
//
// The buffer keeps fpos == file_pos + (cur - buf) while it holds read or
// written bytes; the end of the data read is eobuf + rclen.
#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "vvutil.h"
#include "vx.h"

namespace {

const EXTTBL kExt[] = {
    {{'D', 'A', 'T', 'A', ' ', ' ', ' ', ' '}, "DAT"},
    {{'Z', 'U', 'L', ' ', ' ', ' ', ' ', ' '}, "ZUL"},
    {{'L', 'O', 'G', ' ', ' ', ' ', ' ', ' '}, "LOG"},
    {{'L', 'I', 'S', 'T', 'I', 'N', 'G', ' '}, "LST"},
    {{'D', 'I', 'F', ' ', ' ', ' ', ' ', ' '}, "DIF"},
    {{'D', 'B', 'F', ' ', ' ', ' ', ' ', ' '}, "DBF"},
    {{'M', 'E', 'S', 'S', 'A', 'G', 'E', ' '}, "MSG"},
    {{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, ""},
};

char* End(VX_FCB* f) { return f->eobuf + f->rclen; }

// A pending write goes out before a read; the buffer then holds nothing.
int32_t FlushForRead(VX_FCB* f) {
  if (!(f->flags & VX_BUFWRITE)) return 0;
  int32_t n;
  int32_t rc = vx_write_buffer(f, &n);
  if (rc) return rc;
  f->flags = 0;
  return 0;
}

// Whether a reader must refill before handing out bytes.
bool NeedRefill(VX_FCB* f) {
  return !(f->flags & VX_BUFREAD) || f->cur >= f->eobuf || f->cur < f->buf;
}

// A writer coming from reading (or from nothing) starts the buffer at the
// current position.
void StartWrite(VX_FCB* f) {
  if (f->flags & VX_BUFWRITE) return;
  f->file_pos = f->fpos;
  f->cur = f->buf;
  f->eobuf = f->buf + (f->bufsiz - f->rclen);
  f->flags &= ~(VX_BUFREAD | VX_LONGLINE);
}

bool BadFcb(const VX_FCB* f) {
  return !f || !f->buf || f->rclen < 0 || f->bufsiz < f->rclen || f->bufsiz <= 0;
}

// Whether a line of the data read that fills the data to its end goes on
// in the file: looks at the byte after the data.  1 a byte that is not
// `stop1`/`stop2` follows, 0 the line ends there (a terminator follows, or
// the file ends), or an error number (negated).
int32_t Continues(VX_FCB* f, char stop1, char stop2, bool* sawstop) {
  *sawstop = false;
  int64_t dataend = f->file_pos + (End(f) - f->buf);
  // A short refill means the data read ends where the file ends.
  if (End(f) - f->buf < f->bufsiz) return 0;
  int64_t np;
  int32_t rc = hxlseek(f->fh, dataend, SEEK_SET, &np);
  if (rc) return -rc;
  char c;
  int32_t got;
  rc = hxread(f->fh, &c, 1, &got);
  if (rc == HX_RC_EOF) return 0;
  if (rc) return -rc;
  if (c == stop1 || c == stop2) {
    *sawstop = true;
    return 0;
  }
  return 1;
}

int32_t PutBytes(VX_FCB* f, const char* p, int32_t n) {
  int32_t len;
  return vxputb(f, p, n, &len);
}

}  // namespace

extern "C" {

int32_t read_buffer(VX_FCB* f, int32_t* nbytes) {
  *nbytes = 0;
  if (BadFcb(f)) return EINVAL;
  int64_t np;
  int32_t rc = hxlseek(f->fh, f->fpos, SEEK_SET, &np);
  if (rc) return rc;
  f->file_pos = f->fpos;
  int32_t got = 0;
  rc = hxread(f->fh, f->buf, f->bufsiz, &got);
  if (rc == 0 || rc == HX_RC_SHORT) {
    f->cur = f->buf;
    f->eobuf = f->buf + (got - f->rclen);
    *nbytes = got;
  }
  return rc;
}

int32_t vx_write_buffer(VX_FCB* f, int32_t* nbytes) {
  *nbytes = 0;
  if (BadFcb(f)) return EINVAL;
  int32_t n = (int32_t)(f->cur - f->buf);
  int64_t np;
  int32_t rc = hxlseek(f->fh, f->file_pos, SEEK_SET, &np);
  if (rc) return rc;
  int32_t w = 0;
  rc = hxwrite(f->fh, f->buf, n, &w);
  f->file_pos += w;
  if (rc == 0 && w < n) {
    // A short write: keep what did not go out at the buffer's start.
    memmove(f->buf, f->buf + w, (size_t)(n - w));
    f->cur = f->buf + (n - w);
    *nbytes = w;
    return ENOSPC;
  }
  if (rc) return rc;
  f->cur = f->buf;
  f->eobuf = f->buf + (f->bufsiz - f->rclen);
  *nbytes = w;
  return 0;
}

int32_t vxgetb(VX_FCB* f, char** buf, int32_t nbytes, int32_t* bytesread) {
  *bytesread = 0;
  if (BadFcb(f) || nbytes < 0 || nbytes > f->rclen) return EINVAL;
  int32_t rc = FlushForRead(f);
  if (rc) return rc;
  int32_t status = 0;
  if (NeedRefill(f)) {
    int32_t got;
    rc = read_buffer(f, &got);
    if (rc && rc != HX_RC_SHORT) return rc;
    f->flags |= VX_BUFREAD;
  }
  // The data read may end before a whole request (the last refill was short).
  int64_t left = End(f) - f->cur;
  if (nbytes > left) {
    nbytes = left < 0 ? 0 : (int32_t)left;
    status = HX_RC_SHORT;
  }
  *buf = f->cur;
  f->cur += nbytes;
  f->fpos += nbytes;
  *bytesread = nbytes;
  f->flags |= VX_BUFREAD;
  return status;
}

int32_t vxputb(VX_FCB* f, const char* buf, int32_t nbytes, int32_t* len) {
  *len = 0;
  if (BadFcb(f) || nbytes < 0 || nbytes > f->rclen) return EINVAL;
  StartWrite(f);
  memcpy(f->cur, buf, (size_t)nbytes);
  f->cur += nbytes;
  f->fpos += nbytes;
  if (f->fpos > f->fsize) f->fsize = f->fpos;
  f->flags |= VX_BUFWRITE;
  *len = nbytes;
  if (f->cur > f->eobuf) {
    int32_t n;
    int32_t rc = vx_write_buffer(f, &n);
    if (rc) {
      *len = 0;
      return rc;
    }
  }
  return 0;
}

int32_t vxgetv(VX_FCB* f, char** buf, int32_t* bread) {
  *bread = 0;
  if (BadFcb(f)) return EINVAL;
  int32_t rc = FlushForRead(f);
  if (rc) return rc;
  int32_t got;
  // The rest of a line that was cut.
  if (f->flags & VX_LONGLINE) {
    for (;;) {
      if (NeedRefill(f) || f->cur >= End(f)) {
        rc = read_buffer(f, &got);
        if (rc && rc != HX_RC_SHORT) return rc;
        f->flags |= VX_BUFREAD;
      }
      char* e = End(f);
      char* nl = (char*)memchr(f->cur, '\n', (size_t)(e - f->cur));
      char* to = nl ? nl + 1 : e;
      f->fpos += to - f->cur;
      f->cur = to;
      if (nl) break;
    }
    f->flags &= ~VX_LONGLINE;
  }
  if (NeedRefill(f)) {
    rc = read_buffer(f, &got);
    if (rc && rc != HX_RC_SHORT) return rc;
    f->flags |= VX_BUFREAD;
  }
  char* e = End(f);
  if (f->cur >= e) return HX_RC_EOF;
  int32_t avail = (int32_t)(e - f->cur);
  int32_t lim = avail < f->rclen ? avail : f->rclen;
  char* nl = (char*)memchr(f->cur, '\n', (size_t)lim);
  int32_t n = nl ? (int32_t)(nl - f->cur) : lim;
  int32_t status = 0;
  int32_t step = n;
  if (nl) {
    step = n + 1;
  } else if (n == f->rclen) {
    // Cut at rclen unless a new line or the end of the file follows.
    bool sawnl = false;
    int32_t more = 0;
    if (n < avail) {
      more = f->cur[n] == '\n' ? 0 : 1;
      sawnl = f->cur[n] == '\n';
    } else {
      more = Continues(f, '\n', '\n', &sawnl);
      if (more < 0) return -more;
    }
    if (sawnl) {
      step = n + 1;
    } else if (more) {
      status = HX_RC_SHORT;
      f->flags |= VX_LONGLINE;
    }
  }
  *buf = f->cur;
  *bread = n;
  if (f->cur + step > e) {
    // The new line lies past the data read: the next read refills there.
    f->cur = e;
  } else {
    f->cur += step;
  }
  f->fpos += step;
  f->flags |= VX_BUFREAD;
  return status;
}

int32_t vxgetcc(VX_FCB* f, char** buf, int32_t nbytes, char* cc, int32_t* bread) {
  (void)nbytes;
  *bread = 0;
  if (BadFcb(f)) return EINVAL;
  char control = f->cc == '\r' ? '+' : ' ';
  int32_t rc = FlushForRead(f);
  if (rc) return rc;
  if (NeedRefill(f)) {
    int32_t got;
    rc = read_buffer(f, &got);
    if (rc && rc != HX_RC_SHORT) return rc;
    f->flags |= VX_BUFREAD;
  }
  char* e = End(f);
  if (f->cur >= e) return HX_RC_EOF;
  char* start = f->cur;
  if (*start == '\f') {
    control = '1';
    start++;
  }
  int32_t avail = (int32_t)(e - start);
  int32_t lim = avail < f->rclen ? avail : f->rclen;
  int32_t n = 0;
  while (n < lim && start[n] != '\n' && start[n] != '\r') n++;
  int32_t status = 0;
  int32_t step = (int32_t)(start - f->cur) + n;
  if (n < avail) {
    char t = start[n];
    if (t == '\n' || t == '\r') {
      f->cc = t;
    } else {
      status = HX_RC_SHORT;  // reached rclen without a terminator
      f->flags |= VX_LONGLINE;
    }
    step += 1;
  } else if (n == f->rclen) {
    bool sawstop = false;
    int32_t more = Continues(f, '\n', '\r', &sawstop);
    if (more < 0) return -more;
    if (more) {
      status = HX_RC_SHORT;
      f->flags |= VX_LONGLINE;
    }
    if (more || sawstop) step += 1;
    f->cc = '\n';
  } else {
    f->cc = '\n';  // the data ends without a terminator
  }
  *buf = start;
  *bread = n;
  if (cc) *cc = control;
  f->cur = f->cur + step > e ? e : f->cur + step;
  f->fpos += step;
  f->flags |= VX_BUFREAD;
  return status;
}

int32_t vxputcc(VX_FCB* f, const char* pb, int32_t cb, char icc, int32_t* len) {
  *len = 0;
  if (BadFcb(f) || cb < 0 || cb > f->rclen) return EINVAL;
  bool later = f->cc != 0;
  const char* sep;
  switch (icc) {
    case '+':
    case 'P':
    case 'p': sep = "\r"; break;
    case '-': sep = "\n\n\n"; break;
    case '0': sep = "\n\n"; break;
    case '1': sep = later ? "\n\f" : "\f"; break;
    default: sep = later ? "\n" : ""; break;
  }
  for (const char* s = sep; *s; s++)
    if (PutBytes(f, s, 1) != 0) return -1;
  f->cc = *sep ? (unsigned char)sep[strlen(sep) - 1] : '\n';
  int32_t rc = vxputb(f, pb, cb, len);
  return rc;
}

int32_t vxvalft(int32_t, const char*) { return 0; }

char* vxextq(char* name, const char* ext) {
  if (!name || !ext) return nullptr;
  for (char* p = strchr(name, '.'); p; p = strchr(p + 1, '.'))
    if (strnlen(p + 1, 3) == 3 && memcmp(p + 1, ext, 3) == 0) return p;
  return nullptr;
}

char* vxtrim(char* string) {
  size_t n = strlen(string);
  while (n > 0 && string[n - 1] == ' ') string[--n] = 0;
  while (*string == ' ') string++;
  return string;
}

int32_t vx_rcfmt(int32_t rcfmt) { return rcfmt & ~0x3D0; }
int32_t vx_rcfmt_mod(int32_t rcfmt) { return rcfmt & ~0x2B; }

int32_t vxftype_to_ext(const char* ftype, char* ext) {
  for (const EXTTBL& r : kExt)
    if (vzbcup(ftype, r.type, 8) == 0) {
      memcpy(ext, r.ext, 4);
      return 0;
    }
  return -1;
}

int32_t vxext_to_ftype(const char* ext, char* ftype) {
  size_t n = strnlen(ext, 3);
  char e[3] = {0, 0, 0};
  memcpy(e, ext, n);
  for (const EXTTBL& r : kExt)
    if (vzbcup(e, r.ext, 3) == 0) {
      memcpy(ftype, r.type, 8);
      return 0;
    }
  return -1;
}

int32_t vxftype(char* ftype, char* ext) {
  if (ftype[0] != 0 && memcmp(ftype, "        ", 8) != 0) return vxftype_to_ext(ftype, ext);
  return vxext_to_ftype(ext, ftype);
}

}  // extern "C"
