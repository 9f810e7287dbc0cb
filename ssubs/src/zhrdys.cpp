// Adaptive integration: the range is mapped onto the real line (t for the
// real line, a + t for [a, inf), (a + b t) / (1 + t) for [a, b], t on a
// geometric grid for the last two), the mapped integrand is summed by the
// trapezoid rule on a grid centred on the peak, and the step is halved
// until two estimates agree.  Integrands may give their values scaled by
// base^-nshft and raise nshft as they go: the sums are rescaled to follow.
#include <cmath>

#include "zspecint.h"

using namespace zspec;

namespace {

constexpr double kHuge = 1.3407807929943e154;
constexpr double kThird = 0.33333333333333;
constexpr double kNearB = 1.053671212772351e-08;
constexpr int kStartNodes = 10000;
constexpr int kMostNodes = 32767;

// One node at grid value *t: its contribution into *v, *t advanced by step
// (added on the real line, multiplied otherwise).  A node that falls onto a
// range end is empty: it contributes 0, leaves *t alone and answers cntnu
// when the last contribution was not negligible.
int Node(shrdarg* s, double* t, double step, double* v) {
  *v = 0.0;
  double x;
  bool empty = false;
  switch (s->i_type) {
    case 1:
      x = *t;
      break;
    case 2:
      x = s->a + *t;
      empty = x == s->a;
      break;
    case 3:
      x = (s->a + s->b * *t) / (1.0 + *t);
      empty = x == s->a || x == s->b;
      break;
    default:
      x = 0.0;
      empty = true;
      break;
  }
  if (empty) return std::fabs(s->eserr) > s->eps * std::fabs(s->esprob) ? s->cntnu : 0;
  double f = 0.0;
  if (s->quit == 0 && s->fentry(x, s->userptr, &f) != 0) return 1;
  double w, nt;
  if (s->i_type == 1) {
    w = f;
    nt = *t + step;
  } else if (s->i_type == 2) {
    w = *t * f;
    nt = *t * step;
  } else {
    const double u = 1.0 + *t;
    w = *t / (u * u) * f;
    nt = *t * step;
  }
  *t = nt;
  if (std::fabs(nt) > kHuge) return 1;
  s->eserr = w;
  *v = w;
  return 0;
}

// One side: up to n + 1 nodes from the peak moved by offset, by step.  In
// stop mode the sweep ends once three successive contributions are
// negligible against the sum, with the nodes used in *used.
int Sweep(shrdarg* s, int n, double step, double offset, bool stop, int* used) {
  double r1 = kHuge, r2 = kHuge;  // the two contributions before this one
  double t = s->i_type == 1 ? s->peak + offset : s->peak * offset;
  for (int i = 1; i <= n + 1; ++i) {
    double v;
    const int rc = Node(s, &t, step, &v);
    if (rc != 0) return rc;
    if (s->quit) return 1;
    if (s->fscale && s->nshft != s->oshft) {
      const double f = std::pow(s->base, -((double)s->nshft - (double)s->oshft));
      s->updt *= f;
      s->w1 *= f;
      r1 *= f;
      r2 *= f;
      s->oshft = s->nshft;
    }
    s->updt += v;
    if (stop) {
      const double av = std::fabs(v);
      if (av + r1 + r2 <= std::fabs(s->eps3 * s->updt)) {
        *used = i;
        return 0;
      }
      r2 = r1;
      r1 = av;
    }
    if (std::fabs(s->updt) > kHuge) {
      s->quit = 1;
      return 1;
    }
  }
  return 0;
}

double Shift(const shrdarg* s) { return s->fscale ? (double)s->nshft : 0.0; }

// The first sweep: the peak, then each side until it becomes negligible.
int Accumulate(shrdarg* s) {
  s->h = s->h0;
  if (s->i_type == 2) {
    s->peak = s->peak - s->a;
    if (!(s->peak > 0.0)) s->peak = s->sigma;
  } else if (s->i_type == 3) {
    s->bma = s->b - s->a;
    if (std::fabs(s->peak - s->b) >= std::fabs(s->b) * kNearB && s->peak != s->b) {
      s->peak = (s->peak - s->a) / (s->b - s->peak);
      if (s->peak < 0.0) s->peak = 1.0;
    } else {
      s->peak = 1.0;
    }
  }
  double t = s->peak, v;
  int rc = Node(s, &t, 1.0, &v);
  if (rc != 0) return rc;
  s->w1 = v;
  if (s->fscale) s->oshft = s->nshft;
  if (!(std::fabs(s->w1) >= 1.0 / (s->eps * kBig)) || s->quit) return 1;
  s->updt = 0.0;
  s->esprob = 1.0 + Shift(s);
  const bool line = s->i_type == 1;
  int used = s->nright;
  rc = Sweep(s, s->nright, line ? s->h : std::exp(s->h), line ? s->h : std::exp(s->h), true, &used);
  if (rc != 0) return rc;
  s->nright = used;
  s->esprob = s->updt + Shift(s);
  used = s->nleft;
  rc = Sweep(s, s->nleft, line ? -s->h : std::exp(-s->h), line ? -s->h : std::exp(-s->h), true, &used);
  if (rc != 0) return rc;
  s->nleft = used;
  s->w1 = s->h0 * (s->updt + s->w1);
  s->esprob = s->w1 + Shift(s);
  if (s->i_type == 3) s->w1 = s->w1 * s->bma;
  return 0;
}

// The estimate as the agreement test sees it: itself, or its logarithm to
// the base plus the scale exponent.
double Seen(const shrdarg* s) {
  if (!s->fscale) return s->w1;
  return std::log(std::fabs(s->w1)) * s->rlogb + (double)s->nshft;
}

}  // namespace

namespace zspec {

int Hrdys(shrdarg* s, double* result) {
  s->w1 = 0.0;
  s->nleft = s->nright = kStartNodes;
  s->eps3 = s->eps * kThird;
  s->eserr = 0.0;
  s->esprob = 1.0;
  const double r = std::sqrt(s->eps);
  if (s->fscale) s->rlogb = 1.0 / std::log(s->base);
  s->h0 = s->sigma;
  int rc = Accumulate(s);
  if (rc != 0) return rc;
  double sold = kHuge;
  s->h0 = s->h / 2.0;
  s->acycles = 0;
  int passr = s->nright, passl = s->nleft;
  double snew = Seen(s);
  const bool line = s->i_type == 1;
  for (;;) {
    double tau = std::fabs(r * snew);
    if (s->c_type == 0 && tau < s->eps) tau = s->eps;
    if (std::fabs(sold - snew) < tau) {
      *result = s->w1;
      return 0;
    }
    s->acycles = s->acycles + 1;
    if (s->acycles > s->cycles || s->quit) return 1;
    s->updt = 0.0;
    int used = 0;
    rc = Sweep(s, passr, line ? s->h : std::exp(s->h), line ? s->h0 : std::exp(s->h0), false, &used);
    if (rc != 0) return rc;
    if (s->quit) return 1;
    rc = Sweep(s, passl, line ? -s->h : std::exp(-s->h), line ? -s->h0 : std::exp(-s->h0), false, &used);
    if (rc != 0) return rc;
    if (s->quit) return 1;
    s->updt = s->updt * s->h;
    if (s->i_type == 3) s->updt = s->updt * s->bma;
    sold = snew;
    s->w1 = (s->updt + s->w1) / 2.0;
    snew = Seen(s);
    s->h = s->h0;
    s->h0 = s->h0 / 2.0;
    passr *= 2;
    passl *= 2;
    if (s->nleft > kMostNodes || s->nright > kMostNodes) return 1;
    s->nleft += passl;
    s->nright += passr;
    s->crit = std::fabs(sold - snew) / std::fabs(snew);
  }
}

}  // namespace zspec

extern "C" {

int zhrdys(shrdarg* qs, double* result) {
  return zfpmasked(Hrdys, qs, result);
}

}  // extern "C"
