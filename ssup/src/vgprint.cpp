// The instruction listing: one log line per machine instruction record,
// written when a generator emits it (listing bit 2, the encoder's scratch
// bytes) and when it is encoded into code memory (listing bit 1).  The
// line is made from the record and the bytes just encoded, not by decoding
// them; vgdisasm lists ranges of finished code from their bytes instead.
//
// Line: "0x" and the 16-digit address, four blanks, the text padded to 30,
// then "; " and the encoded bytes as "xx " each, written to the process
// log like the driver's own listing lines.  The text is the mnemonic
// in 10 columns, then the destination and the source.
//
// The mnemonic is the row's name as stored in the instruction table (a few
// placeholder rows that no generator emits carry misspelt names; they are
// listed as they stand, since the row texts are the table's).
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vginst.h"
#include "yp.h"

namespace {

// Register names by register number 0-15.  The byte tables have names for
// the four registers that have a byte register without a REX prefix only;
// 8-15 are padded so that every number 0-15 reads inside the table.
const char* const rregname[16] = {"RAX", "RCX", "RDX", "RBX", "RSP", "RBP", "RSI", "RDI",
                                  "R8",  "R9",  "R10", "R11", "R12", "R13", "R14", "R15"};
const char* const regname[16] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI",
                                 "R8",  "R9",  "R10", "R11", "R12", "R13", "R14", "R15"};
const char* const shortregname[16] = {"AX", "CX", "DX", "BX", "SP",  "BP",  "SI",  "DI",
                                      "R8", "R9", "R10", "R11", "R12", "R13", "R14", "R15"};
const char* const byteregname[16] = {"AL", "CL", "DL", "BL", "", "", "", "",
                                     "",   "",   "",   "",   "", "", "", ""};
const char* const hibyteregname[16] = {"AH", "CH", "DH", "BH", "", "", "", "",
                                       "",   "",   "",   "",   "", "", "", ""};
const char* const scalename[4] = {"", "*2", "*4", "*8"};

const char* const jccname[16] = {"JO", "JNO", "JB", "JAE", "JE", "JNE", "JBE", "JA",
                                  "JS", "JNS", "JP", "JNP", "JL", "JGE", "JLE", "JG"};
const char* const fcmovname[16] = {"FCMOVO", "FCMOVNO", "FCMOVB",  "FCMOVAE", "FCMOVE",  "FCMOVNE",
                                   "FCMOVBE", "FCMOVA", "FCMOVS",  "FCMOVNS", "FCMOVP",  "FCMOVNP",
                                   "FCMOVL",  "FCMOVGE", "FCMOVLE", "FCMOVG"};
constexpr int kJcxzCond = 131;
constexpr int kRowFcmovcc = 223;

constexpr int kText = 1024;  // the text area
constexpr int kLine = kText + 128;

// Appends a formatted text at `*n` of buf (size kText); the text stops at
// the end of the area.
__attribute__((format(printf, 3, 4))) void Add(char* buf, int* n, const char* fs, ...) {
  if (*n >= kText - 1) return;
  va_list ap;
  va_start(ap, fs);
  int k = vsnprintf(buf + *n, (size_t)(kText - *n), fs, ap);
  va_end(ap);
  if (k > 0) *n += k < kText - 1 - *n ? k : kText - 1 - *n;
}

const char* Mnemonic(const INST* in) {
  long cc = (long)in->d.imm_data;
  if (in->opcode == I_JCC) {
    if (cc >= 0 && cc < 16) return jccname[cc];
    if (cc == kJcxzCond) return "JCXZ";
  } else if (in->opcode == kRowFcmovcc || in->opcode == I_CMOVCC) {
    int skip = in->opcode == I_CMOVCC ? 1 : 0;
    if (cc >= 0 && cc < 16) return fcmovname[cc] + skip;
    if (cc == kJcxzCond) return &"FCMOVCXZ"[skip];
  }
  return insts[in->opcode].name;
}

// A register operand: x87 and XMM registers by number, general registers
// from the table of the operation's size (or the high byte table).
void Reg(char* buf, int* n, int reg, const char* const* table, bool hibyte) {
  if (reg & 0x10)
    Add(buf, n, "ST(%d)", reg & 15);
  else if (reg & 0x20)
    Add(buf, n, "XMM%d", reg & 15);
  else
    Add(buf, n, "%s", (hibyte ? hibyteregname : table)[reg & 15]);
}

// One operand; true when something that can be followed by a comma was
// written (an immediate is not).
bool Operand(char* buf, int* n, const INST* in, const OPERAND* op, const char* const* table,
             bool hibyte) {
  switch (op->type) {
    case OP_REG:
      Reg(buf, n, op->reg, table, hibyte);
      return true;
    case OP_MEM: {
      char m[96];
      print_mem_type(in, op, m);
      Add(buf, n, "%s", m);
      return true;
    }
    case OP_ACC:
      Add(buf, n, "EAX");
      return true;
    case OP_IMM: {
      char m[24];
      printimm(in, m);
      Add(buf, n, "%s", m);
      return false;
    }
    default:
      return false;
  }
}

}  // namespace

extern "C" {

int print_mem_type(const INST* in, const OPERAND* op, char* buf) {
  const INSTINFO* row = &insts[in->opcode];
  int f = in->flags;
  const char* kw;
  if (row->flags & II_NOSIZE)
    kw = "";
  else if (f & IF_WORD)
    kw = "WORD PTR ";
  else if (f & (IF_QWORD | IF_M64))
    kw = "QWORD PTR ";
  else if (f & IF_DWORD)
    kw = "DWORD PTR ";
  else if (f & IF_M80)
    kw = "TBYTE PTR ";
  else
    kw = "BYTE PTR ";
  int mod = op->mod_r_m >> 6 & 3, rm = op->mod_r_m & 7;
  bool sib = mod != 3 && rm == 4;
  int sbase = op->sib & 7, sindex = op->sib >> 3 & 7, scale = op->sib >> 6 & 3;
  const char* base = rregname[(sib ? sbase : rm) + ((op->reg & OPX_B) ? 8 : 0)];
  int index = sib ? sindex + ((op->reg & OPX_X) ? 8 : 0) : 4;
  bool hasindex = index != 4;
  const char* iname = rregname[index & 15];
  const char* sname = scalename[scale];
  uint32_t d32 = (uint32_t)in->add_disp;
  unsigned d8 = d32 & 0xFF;
  // 96 bytes hold the longest form: keyword, 8 digits, two bracketed names.
  constexpr size_t kMem = 96;
  int k = 0;
  switch (mod) {
    case 0:
      if (rm == 5)
        k = snprintf(buf, kMem, "%s[%08x]", kw, d32);
      else if (sib && sbase == 5)
        k = hasindex ? snprintf(buf, kMem, "%s%08x[%s%s]", kw, d32, iname, sname)
                     : snprintf(buf, kMem, "%s[%08x]", kw, d32);
      else if (hasindex)
        k = snprintf(buf, kMem, "%s[%s][%s%s]", kw, base, iname, sname);
      else
        k = snprintf(buf, kMem, "%s[%s]", kw, base);
      break;
    case 1:
      k = hasindex ? snprintf(buf, kMem, "%s%02x[%s][%s%s]", kw, d8, base, iname, sname)
                   : snprintf(buf, kMem, "%s%02x[%s]", kw, d8, base);
      break;
    case 2:
      k = hasindex ? snprintf(buf, kMem, "%s%08x[%s][%s%s]", kw, d32, base, iname, sname)
                   : snprintf(buf, kMem, "%s%08x[%s]", kw, d32, base);
      break;
    default:
      k = snprintf(buf, kMem, "%s", rregname[rm + ((op->reg & OPX_B) ? 8 : 0)]);
      break;
  }
  return k;
}

int printimm(const INST* in, char* buf) {
  uint64_t d = (uint64_t)in->d.imm_data;
  int f = in->flags;
  if (f & IF_IMM8) return snprintf(buf, 24, "%02x", (unsigned)(d & 0xFF));
  if (f & IF_WORD) return snprintf(buf, 24, "%04x", (unsigned)(d & 0xFFFF));
  if (f & IF_DWORD) return snprintf(buf, 24, "%08x", (unsigned)(d & 0xFFFFFFFFu));
  return snprintf(buf, 24, "%02x", (unsigned)(d & 0xFF));
}

int disasm(VGSEGHD*, INST* in, unsigned char* bytes, int len) {
  if (!in || in->opcode < 1 || in->opcode >= VG_NINSTS) return 0;
  const INSTINFO* row = &insts[in->opcode];
  int f = in->flags;
  // 1. The register table of the operation's size.
  const char* const* table;
  if (f & (IF_QWORD | IF_M64))
    table = rregname;
  else if (f & IF_WORD)
    table = shortregname;
  else if ((f & IF_DWORD) || in->opcode == I_MOVSX || in->opcode == I_MOVZX)
    table = regname;
  else
    table = byteregname;
  // 2. The mnemonic.
  char text[kText];
  int n = 0;
  text[0] = 0;
  Add(text, &n, "%-10s", Mnemonic(in));
  // 3. The destination; a comma when a source follows.
  if (row->flags & II_DST) {
    if (Operand(text, &n, in, &in->dest, table, (f & IF_DSTHI) != 0) && (row->flags & II_SRC))
      Add(text, &n, ",");
  } else if (f & (IF_DWORD | IF_WORD)) {
    // 4. RET imm16 and the like.
    char m[24];
    printimm(in, m);
    Add(text, &n, "%s", m);
  }
  // 5. The source.
  if (row->flags & II_SRC)
    Operand(text, &n, in, &in->source, table, (f & IF_SRCHI) != 0);
  else if (f & IF_STIDEST)
    Add(text, &n, ",ST(0)");
  // 6. Address, text and bytes.
  char line[kLine];
  int k = snprintf(line, sizeof line, "0x%016" PRIxPTR "    %-30s", (uintptr_t)bytes, text);
  if (k < 0) return 0;
  if (k > (int)sizeof line - 1) k = (int)sizeof line - 1;
  if (len > 0 && bytes) {
    k += snprintf(line + k, sizeof line - (size_t)k, "; ");
    for (int i = 0; i < len && k + 4 < (int)sizeof line; ++i)
      k += snprintf(line + k, sizeof line - (size_t)k, "%02x ", bytes[i]);
  }
  xpslog("%s", line);
  return 0;
}

}  // extern "C"
