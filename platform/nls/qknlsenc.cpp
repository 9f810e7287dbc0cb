// The encodings the NLS library stand-in serves, their descriptions, and
// the questions about pairs of them.
#include <cstring>

#include "qknlsint.h"

namespace qknls {

namespace {

// Shift sequences a modal encoding may need to return to its initial state.
const size_t kModalReset = 3;

const EncDef kEncodings[] = {
    {U_UTF8_CE, QKNLS_METHOD_UTF8, 1, 4, 1, "utf-8", "UTF-8"},
    {U_UTF16LE_CE, QKNLS_METHOD_WIDE2, 2, 4, 0, "utf-16le", "UTF-16LE"},
    {U_UTF16BE_CE, QKNLS_METHOD_WIDE2, 2, 4, 0, "utf-16be", "UTF-16BE"},
    {U_UTF32LE_CE, QKNLS_METHOD_WIDE4, 4, 4, 0, "utf-32le", "UTF-32LE"},
    {U_UTF32BE_CE, QKNLS_METHOD_WIDE4, 4, 4, 0, "utf-32be", "UTF-32BE"},
    {U_ASCII_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "us-ascii", "ANSI_X3.4-1968"},
    {U_LATIN1_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "latin1", "ISO-8859-1"},
    {U_LATIN2_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "latin2", "ISO-8859-2"},
    {U_LATIN3_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "latin3", "ISO-8859-3"},
    {U_LATIN4_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "latin4", "ISO-8859-4"},
    {U_CYRILLIC_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "cyrillic", "ISO-8859-5"},
    {U_ARABIC_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "arabic", "ISO-8859-6"},
    {U_GREEK_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "greek", "ISO-8859-7"},
    {U_HEBREW_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "hebrew", "ISO-8859-8"},
    {U_LATIN5_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "latin5", "ISO-8859-9"},
    {U_LATIN6_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "latin6", "ISO-8859-10"},
    {U_LATIN7_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "latin7", "ISO-8859-13"},
    {U_LATIN9_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "latin9", "ISO-8859-15"},
    {U_WLATIN2_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "wlatin2", "CP1250"},
    {U_WCYRILLIC_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "wcyrillic", "CP1251"},
    {U_WLATIN1_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "wlatin1", "CP1252"},
    {U_WGREEK_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "wgreek", "CP1253"},
    {U_WTURKISH_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "wturkish", "CP1254"},
    {U_WHEBREW_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "whebrew", "CP1255"},
    {U_WARABIC_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "warabic", "CP1256"},
    {U_WBALTIC_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "wbaltic", "CP1257"},
    {U_WVIETNAMESE_CE, QKNLS_METHOD_SBCS, 1, 1, 1, "wvietnamese", "CP1258"},
    {U_SJIS_CE, QKNLS_METHOD_MBCS, 1, 2, 0, "shift-jis", "SHIFT_JIS"},
    {U_EUCJP_CE, QKNLS_METHOD_MBCS, 1, 3, 1, "euc-jp", "EUC-JP"},
    {U_ISO2022JP_CE, QKNLS_METHOD_MODAL, 1, 5, 1, "iso-2022-jp", "ISO-2022-JP"},
    {U_GBK_CE, QKNLS_METHOD_MBCS, 1, 2, 1, "gbk", "GBK"},
    {U_BIG5_CE, QKNLS_METHOD_MBCS, 1, 2, 1, "big5", "BIG5"},
    {U_EUCKR_CE, QKNLS_METHOD_MBCS, 1, 2, 1, "euc-kr", "EUC-KR"},
};

// The default encoding, which identifier 0 stands for.
const QKNLScei kDefault = U_ASCII_CE;

}  // namespace

const EncDef* FindEncoding(QKNLScei cei) {
  if (cei == U_DEFAULT_CE) cei = kDefault;
  for (const EncDef& e : kEncodings)
    if (e.cei == cei) return &e;
  return nullptr;
}

QKStatus DescribeEncoding(QK_EXT_S*, QKNLScei cei, QKNLS_ENCODING_ATTRIB* attr) {
  if (!attr) return QK_RC_BADARG;
  const EncDef* e = FindEncoding(cei);
  if (!e) return QK_RC_UNKENC;
  memset(attr, 0, sizeof *attr);
  attr->cei = e->cei;
  attr->method = e->method;
  attr->minbytes = e->minbytes;
  attr->maxbytes = e->maxbytes;
  attr->asciicompat = e->asciicompat;
  strncpy(attr->name, e->name, sizeof attr->name - 1);
  return 0;
}

// Bytes pass unchanged between equal encodings, from or to "no encoding",
// and from ASCII into an encoding whose first 128 bytes are ASCII.
int32_t TranscodeNeeded(QK_EXT_S*, QKNLScei src, QKNLScei targ) {
  if (src == U_INVALID_CE || targ == U_INVALID_CE) return 0;
  const EncDef* s = FindEncoding(src);
  const EncDef* t = FindEncoding(targ);
  if (!s || !t) return 1;
  if (s == t) return 0;
  if (s->cei == U_ASCII_CE && t->asciicompat) return 0;
  return 1;
}

// Every input character, or every byte a pipeline substitutes, becomes at
// most the target's widest character; a modal target may also need its
// shift back to the initial state.  Identifier 0 is library characters.
QKStatus MaxOutputLength(QK_EXT_S*, QKNLScei src, uint32_t, size_t inlen, QKNLScei targ, size_t* outlen) {
  if (!outlen) return QK_RC_BADARG;
  *outlen = 0;
  size_t minin = sizeof(QKChar);
  if (src != 0) {
    const EncDef* s = FindEncoding(src);
    if (!s) return QK_RC_UNKENC;
    minin = (size_t)s->minbytes;
  }
  size_t maxout = sizeof(QKChar);
  size_t extra = 0;
  if (targ != 0) {
    const EncDef* t = FindEncoding(targ);
    if (!t) return QK_RC_UNKENC;
    maxout = (size_t)t->maxbytes;
    if (t->method == QKNLS_METHOD_MODAL) extra = kModalReset;
  }
  size_t chars = (inlen + minin - 1) / minin;
  if (chars > (SIZE_MAX - extra) / maxout) return QK_RC_BADARG;
  *outlen = chars * maxout + (chars ? extra : 0);
  return 0;
}

}  // namespace qknls
