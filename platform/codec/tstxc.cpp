// A codec plug-in for the tests: blocks are stored with every byte XORed
// with 0x5a; the bag records "CREATED" at creation and "CLOSED" at each
// close.  It counts its calls, which <name>_counts reports.
#include <cstdlib>
#include <cstring>

#define XC_CAT2(a, b) a##b
#define XC_CAT(a, b) XC_CAT2(a, b)
#define XC_FN(suffix) XC_CAT(XC_NAME, suffix)

namespace {

int gInits, gTerms, gOpens, gCloses;
int gHandle;  // the codec handle given by init

struct Table {
  int rawmax;
};

void SetBag(int* baglen, void* bagbuf, const char* text) {
  *baglen = (int)strlen(text);
  memcpy(bagbuf, text, (size_t)*baglen);
}

}  // namespace

extern "C" {

// The hooks the table store finds by name, and the counts the tests read.
int XC_FN(_init)(unsigned* flags, void** xchdl);
void XC_FN(_term)(void* xchdl);
int XC_FN(_open_hook)(void* xchdl, char* libpath, char* table, int mode, double cretime, int keylen, char* keybuf,
                      int* baglen, void* bagbuf, int rawmaxbuf, int* iomaxbuf, void** xcthdl);
void XC_FN(_close_hook)(void* xcthdl, int* baglen, void* bagbuf);
int XC_FN(_convert)(void* xcthdl, int blockno, void* rawbuf, int rawlen, void* iobuf, int* iolen);
int XC_FN(_unconvert)(void* xcthdl, int blockno, void* iobuf, int iolen, void* rawbuf, int* rawlen);
void XC_FN(_counts)(int* inits, int* terms, int* opens, int* closes);

int XC_FN(_init)(unsigned* flags, void** xchdl) {
  gInits++;
  *flags = 0x4 | 0x2;  // compress, keeps a record
  *xchdl = &gHandle;
  return 0;
}

void XC_FN(_term)(void* xchdl) {
  if (xchdl == &gHandle) gTerms++;
}

int XC_FN(_open_hook)(void* xchdl, char*, char*, int mode, double, int, char*, int* baglen,
                      void* bagbuf, int rawmaxbuf, int* iomaxbuf, void** xcthdl) {
  if (xchdl != &gHandle) return -1;
  Table* t = (Table*)calloc(1, sizeof(Table));
  if (!t) return -1;
  t->rawmax = rawmaxbuf;
  if (mode & 2) SetBag(baglen, bagbuf, "CREATED");
  gOpens++;
  *iomaxbuf = rawmaxbuf;
  *xcthdl = t;
  return 0;
}

#ifndef XC_NO_CLOSE_HOOK
void XC_FN(_close_hook)(void* xcthdl, int* baglen, void* bagbuf) {
  gCloses++;
  SetBag(baglen, bagbuf, "CLOSED");
  free(xcthdl);
}
#endif

int XC_FN(_convert)(void*, int, void* rawbuf, int rawlen, void* iobuf, int* iolen) {
  if (rawlen > *iolen) return -1;
  for (int i = 0; i < rawlen; i++) ((unsigned char*)iobuf)[i] = ((unsigned char*)rawbuf)[i] ^ 0x5a;
  *iolen = rawlen;
  return 0;
}

int XC_FN(_unconvert)(void*, int, void* iobuf, int iolen, void* rawbuf, int* rawlen) {
  if (iolen > *rawlen) return -1;
  for (int i = 0; i < iolen; i++) ((unsigned char*)rawbuf)[i] = ((unsigned char*)iobuf)[i] ^ 0x5a;
  *rawlen = iolen;
  return 0;
}

void XC_FN(_counts)(int* inits, int* terms, int* opens, int* closes) {
  *inits = gInits;
  *terms = gTerms;
  *opens = gOpens;
  *closes = gCloses;
}

}  // extern "C"
