// codegen: compiling WHERE-style expressions into generated routines and
// running them over rows.
//
// 1,000 distinct expressions of 5 to 20 operators over the four numeric
// columns of rows100 (arithmetic, comparisons, AND and OR) are compiled
// through the code generator (wgopen, declarations, wgemit, wgbind); each
// compile is timed on its own.  Then --evalexprs of them run over the rows
// of the data set (1 million at scale 1), one wgexec per row, the row's
// values in the client variables the routine reads.
//
// Until the arithmetic and compare generators are in, every operator is a
// call of a C routine (FUNC_ with PARM_ arguments): what is measured is
// the compiler and the routine's frame and calls, not inline arithmetic.
// The interpreter to compare with is not built yet: the compiled rate is
// reported alone.  The first rows of every evaluated expression are
// checked against a tree walk of the same expression.
//
// Control: every compile switches its code page from read-write to
// read-execute once (mprotect); the median cost of that switch alone (map,
// write, switch a page) is reported beside the compile times, since on a
// virtual machine it is most of a compile.
//
//   vs_codegen [--scale S] [--exprs N] [--evalexprs N]
#include <algorithm>
#include <cstdint>
#include <vector>

#include "benchdata.h"
#include "hsmem.h"
#include "vsmain.h"
#include "vv.h"
#include "wg.h"

extern "C" {
static double OpAdd(double a, double b) { return a + b; }
static double OpSub(double a, double b) { return a - b; }
static double OpMul(double a, double b) { return a * b; }
static double OpDiv(double a, double b) { return a / b; }
static int OpLt(double a, double b) { return a < b; }
static int OpLe(double a, double b) { return a <= b; }
static int OpGt(double a, double b) { return a > b; }
static int OpGe(double a, double b) { return a >= b; }
static int OpEq(double a, double b) { return a == b; }
static int OpNe(double a, double b) { return a != b; }
static int OpAnd(int a, int b) { return a && b; }
static int OpOr(int a, int b) { return a || b; }
}

namespace {

constexpr int kCols = 4;  // id, grp, amount, qty
constexpr uint64_t kSeed = 0xC0DE6E11;

enum Kind { kCol, kConst, kAdd, kSub, kMul, kDiv, kLt, kLe, kGt, kGe, kEq, kNe, kAnd, kOr, kKinds };

void* const kFuncs[kKinds] = {nullptr,        nullptr,        (void*)OpAdd, (void*)OpSub, (void*)OpMul,
                              (void*)OpDiv,   (void*)OpLt,    (void*)OpLe,  (void*)OpGt,  (void*)OpGe,
                              (void*)OpEq,    (void*)OpNe,    (void*)OpAnd, (void*)OpOr};

struct Node {
  Kind kind;
  int col;
  double k;
  int l, r;
};

struct Expr {
  std::vector<Node> nodes;
  int root = -1;
  int ops = 0;
};

// Expressions drawn from (seed, expression number, draw number).
class Builder {
 public:
  Builder(Expr* e, uint64_t n) : e_(e), n_(n) {}
  uint64_t R() { return benchdata::Rand(kSeed, n_, draw_++); }
  int Add(Node nd) {
    e_->nodes.push_back(nd);
    return (int)e_->nodes.size() - 1;
  }
  // An arithmetic expression of `ops` operators.
  int Arith(int ops) {
    if (ops == 0) {
      if (R() % 10 < 7) return Add({kCol, (int)(R() % kCols), 0, -1, -1});
      return Add({kConst, 0, (double)(int64_t)(R() % 2000) / 4.0 - 100.0, -1, -1});
    }
    Kind k = (Kind)(kAdd + R() % 4);
    int a = (int)(R() % (uint64_t)ops);
    int l = Arith(a);
    int r = Arith(ops - 1 - a);
    ++e_->ops;
    return Add({k, 0, 0, l, r});
  }
  // A truth value of `ops` operators (at least 1).
  int Bool(int ops) {
    if (ops >= 3 && R() % 2 == 0) {
      Kind k = R() % 2 ? kAnd : kOr;
      int a = 1 + (int)(R() % (uint64_t)(ops - 2));
      int l = Bool(a);
      int r = Bool(ops - 1 - a);
      ++e_->ops;
      return Add({k, 0, 0, l, r});
    }
    Kind k = (Kind)(kLt + R() % 6);
    int a = (int)(R() % (uint64_t)ops);
    int l = Arith(a);
    int r = Arith(ops - 1 - a);
    ++e_->ops;
    return Add({k, 0, 0, l, r});
  }

 private:
  Expr* e_;
  uint64_t n_;
  uint64_t draw_ = 0;
};

double Eval(const Expr& e, int i, const double* cols) {
  const Node& n = e.nodes[(size_t)i];
  switch (n.kind) {
    case kCol: return cols[n.col];
    case kConst: return n.k;
    default: break;
  }
  double a = Eval(e, n.l, cols), b = Eval(e, n.r, cols);
  switch (n.kind) {
    case kAdd: return OpAdd(a, b);
    case kSub: return OpSub(a, b);
    case kMul: return OpMul(a, b);
    case kDiv: return OpDiv(a, b);
    case kLt: return OpLt(a, b);
    case kLe: return OpLe(a, b);
    case kGt: return OpGt(a, b);
    case kGe: return OpGe(a, b);
    case kEq: return OpEq(a, b);
    case kNe: return OpNe(a, b);
    case kAnd: return OpAnd(a != 0, b != 0);
    case kOr: return OpOr(a != 0, b != 0);
    default: return 0;
  }
}

bool Boolean(Kind k) { return k >= kLt; }

// Compiles an expression into a stream reading the client's columns.
class Compiler {
 public:
  Compiler(VGSEGHD* s, double* cols) : s_(s) {
    for (int c = 0; c < kCols; ++c) ok_ &= wgdfobj(s, &cols[c], 0, &col_[c]) == 0;
    ok_ &= wgsegi(s, WG_V_NUM, &tmp_) == 0 && wgsegi(s, WG_C_DOUBLE, &con_) == 0;
    for (int k = kAdd; k < kKinds; ++k) ok_ &= wgintrn(s, kFuncs[k], &fn_[k]) == 0;
  }
  bool Compile(const Expr& e) {
    objloc r = Emit(e, e.root);
    ok_ &= wgemit(s_, TERM_, WG_INT, 0, 0, 0, r) == 0;
    ok_ &= wgclose(s_) == 0;
    return ok_;
  }

 private:
  objloc Emit(const Expr& e, int i) {
    const Node& n = e.nodes[(size_t)i];
    objloc o = 0;
    if (n.kind == kCol) return col_[n.col];
    if (n.kind == kConst) {
      ok_ &= wgsegad(s_, con_, &n.k, 8, WG_DOUBLE, 0, 1, &o) == 0;
      return o;
    }
    objloc a = Emit(e, n.l), b = Emit(e, n.r);
    int argtype = n.kind >= kAnd ? WG_INT : WG_DOUBLE;
    int restype = Boolean(n.kind) ? WG_INT : WG_DOUBLE;
    ok_ &= wgsegal(s_, tmp_, restype, 0, 1, &o) == 0;
    ok_ &= wgemit(s_, PARM_, argtype, 0, 0, 0, a) == 0;
    ok_ &= wgemit(s_, PARM_, argtype, 0, 0, 0, b) == 0;
    ok_ &= wgemit(s_, FUNC_, restype, 0, fn_[n.kind], 0, o) == 0;
    return o;
  }

  VGSEGHD* s_;
  objloc col_[kCols];
  objloc fn_[kKinds] = {};
  int tmp_ = -1, con_ = -1;
  bool ok_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  double scale = args.Num("scale", 1);
  int nexpr = (int)args.Num("exprs", 1000);
  int neval = (int)args.Num("evalexprs", 25);
  if (nexpr < 1 || neval < 0) {
    fprintf(stderr, "vs_codegen: --exprs must be at least 1, --evalexprs not negative\n");
    return 2;
  }
  neval = std::min(neval, nexpr);
  if (vvinit() != 0) {
    fprintf(stderr, "vs_codegen: the process block cannot be made\n");
    return 1;
  }
  const benchdata::Dataset& ds = benchdata::kRows100;
  int64_t rows = std::max<int64_t>(1, (int64_t)(1e6 * scale));
  std::vector<double> data((size_t)(rows * kCols));
  for (int64_t r = 0; r < rows; ++r)
    for (int c = 0; c < kCols; ++c) data[(size_t)(r * kCols + c)] = benchdata::NumValue(ds, ds.seed, r + 1, c);

  // Compile.
  double cols[kCols] = {};
  std::vector<Expr> exprs((size_t)nexpr);
  std::vector<VGSEGHD*> kept;
  std::vector<double> times;
  long totalops = 0;
  double compile = 0;
  for (int n = 0; n < nexpr; ++n) {
    Expr& e = exprs[(size_t)n];
    Builder b(&e, (uint64_t)n);
    e.root = b.Bool(5 + (int)(b.R() % 16));
    totalops += e.ops;
    double t0 = vs::Now();
    VGSEGHD* s = nullptr;
    bool ok = wgopen(&s, 67, nullptr, 0) == 0;
    if (ok) {
      Compiler c(s, cols);
      ok = c.Compile(e) && wgbind(s) == 0;
    }
    double t = vs::Now() - t0;
    if (!ok) {
      fprintf(stderr, "vs_codegen: expression %d did not compile\n", n);
      return 1;
    }
    times.push_back(t);
    compile += t;
    if (n < neval)
      kept.push_back(s);
    else
      wgexect(s);
  }
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  double median = sorted[sorted.size() / 2];
  std::vector<double> sw;
  for (int i = 0; i < 201; ++i) {
    double t0 = vs::Now();
    char* page = static_cast<char*>(hscgmalloc(64, nullptr));
    if (!page) break;
    page[0] = (char)0xC3;
    hscgmkexec(page, 64);
    sw.push_back(vs::Now() - t0);
    hscgfree(page, 64);
  }
  std::sort(sw.begin(), sw.end());
  double switchus = sw.empty() ? 0 : sw[sw.size() / 2] * 1e6;
  vs::Result("codegen.compile", compile, nexpr, "exprs=%d ops=%ld median_ms=%.4f switch_us=%.1f", nexpr,
             totalops, median * 1e3, switchus);

  // Run: first a check against the tree walk, then the timed rows.
  long truerows = 0;
  vs::Stopwatch run;
  for (int n = 0; n < neval; ++n) {
    VGSEGHD* s = kept[(size_t)n];
    int64_t check = std::min<int64_t>(rows, 2000);
    for (int64_t r = 0; r < check; ++r) {
      for (int c = 0; c < kCols; ++c) cols[c] = data[(size_t)(r * kCols + c)];
      int got = -1;
      if (wgexec(s, 0, &got) != 0 || got != (Eval(exprs[(size_t)n], exprs[(size_t)n].root, cols) != 0)) {
        fprintf(stderr, "vs_codegen: expression %d gives %d on row %lld\n", n, got, (long long)r + 1);
        return 1;
      }
    }
    run.Start();
    const double* row = data.data();
    for (int64_t r = 0; r < rows; ++r, row += kCols) {
      cols[0] = row[0];
      cols[1] = row[1];
      cols[2] = row[2];
      cols[3] = row[3];
      int got = 0;
      wgexec(s, 0, &got);
      truerows += got;
    }
    run.Stop();
  }
  vs::Result("codegen.eval", run.total, (double)rows * neval, "rows=%lld exprs=%d true_rows=%ld",
             (long long)rows, neval, truerows);
  for (VGSEGHD* s : kept) wgexect(s);
  vvterm();
  return 0;
}
