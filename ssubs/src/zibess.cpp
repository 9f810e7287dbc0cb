// The modified Bessel function of the first kind I_nu(x): the power series
// for small arguments or large orders, Hankel's expansion for large
// arguments, Debye's uniform expansion for large orders, and otherwise the
// downward recurrence in the order from two values at a higher order.
// Every method gives ln I (or ln(e^-x I)); the requested form is made at
// the end.
#include <cmath>

#include "zspecint.h"

using namespace zspec;

namespace {

constexpr double kLn2 = 0.6931471805599453;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHuge = 1.3407807929943e154;
constexpr double kLogZero = -1.3407807929943e154;  // ln 0
constexpr double kSeriesTol = 1.110223024625157e-17;
constexpr int kSeriesTerms = 100;
constexpr int kHankelTerms = 50;

// Debye's polynomials u_k(t) = t^k (c_k0 + c_k1 t^2 + ... + c_kk t^(2k)),
// k = 1 ... 11, from u_0 = 1 and
//   u_{k+1}(t) = t^2 (1 - t^2) u_k'(t) / 2 + (1/8) int_0^t (1 - 5 s^2) u_k(s) ds;
// each coefficient is that rational number rounded to the nearest double.
constexpr double kDebye[77] = {
    // u_1
    0.125, -0.20833333333333334,
    // u_2
    0.0703125, -0.4010416666666667, 0.3342013888888889,
    // u_3
    0.0732421875, -0.8912109375, 1.8464626736111112, -1.0258125964506173,
    // u_4
    0.112152099609375, -2.3640869140625, 8.78912353515625, -11.207002616222994, 4.669584423426247,
    // u_5
    0.22710800170898438, -7.368794359479632, 42.53499874538846, -91.81824154324002, 84.63621767460073,
    -28.212072558200244,
    // u_6
    0.5725014209747314, -26.491430486951554, 218.1905117442116, -699.5796273761325, 1059.9904525279999,
    -765.2524681411817, 212.57013003921713,
    // u_7
    1.7277275025844574, -108.09091978839466, 1200.9029132163525, -5305.646978613403, 11655.393336864534,
    -13586.550006434138, 8061.722181737309, -1919.457662318407,
    // u_8
    6.074042001273483, -493.915304773088, 7109.514302489364, -41192.65496889755, 122200.46498301746,
    -203400.17728041555, 192547.00123253153, -96980.59838863752, 20204.29133096615,
    // u_9
    24.380529699556064, -2499.8304818112097, 45218.76898136273, -331645.1724845636, 1268365.2733216248,
    -2813563.226586534, 3763271.297656404, -2998015.9185381066, 1311763.6146629772, -242919.18790055133,
    // u_10
    110.01714026924674, -13886.08975371704, 308186.4046126624, -2785618.1280864547, 13288767.166421818,
    -37567176.66076335, 66344512.27472903, -74105148.21153265, 50952602.49266464, -19706819.118432228,
    3284469.853072038,
    // u_11
    551.3358961220206, -84005.43360302408, 2243768.1779224495, -24474062.72573873, 142062907.7975331,
    -495889784.2750303, 1106842816.8230145, -1621080552.1083372, 1553596899.57058, -939462359.6815784,
    325573074.18576574, -49329253.66450996,
};

// The kth term u_k(t) / m^k.
double DebyeTerm(int k, double t, double m) {
  const double* c = kDebye + (k * (k + 1)) / 2 - 1;
  const double t2 = t * t;
  double p = c[k];
  for (int j = k; j-- > 0;) p = p * t2 + c[j];
  return p * std::pow(t / m, k);
}

// ln I at order nua by the power series.
double Series(IBESSEL* q) {
  const double m = q->nua;
  double l;
  if (m < 15.0) {
    l = m * std::log(q->xo2) - LnGamma(m + 1.0);
  } else {
    l = (1.0 + std::log(q->xo2 / (m + 1.0))) * (m + 0.5) - (std::log(q->xo2) - 1.0) / 2.0 - kLnSqrt2Pi -
        Stirling(m + 1.0);
  }
  double sigma = 0.0, term = 1.0;
  int i = 1;
  for (; i <= kSeriesTerms; ++i) {
    if (std::fabs(term) <= kSeriesTol * (sigma + std::fabs(l))) break;
    term = term * q->x2o4 / ((double)i * (m + (double)i));
    sigma = sigma + term;
  }
  if (i > kSeriesTerms - 1) q->perror = 1;
  return l + Ln1px(sigma);
}

// ln(e^-x I_nu(x)) by Hankel's expansion.
double LargeX(IBESSEL* q) {
  const double mu = 4.0 * q->nu * q->nu, qq = 0.125 / q->x;
  double term = -(mu - 1.0) * qq, sigma = 1.0 + term;
  int i = 2;
  for (; i <= kHankelTerms; ++i) {
    const double g = 2.0 * i - 1.0;
    term = term * (-qq) * (mu - g * g) / (double)i;
    sigma = sigma + term;
    if (!(std::fabs(term) > 1e-12 * std::fabs(sigma))) break;
  }
  if (i > kHankelTerms - 1 || !(sigma > 0.0)) q->perror = 1;
  q->expx = 1;
  return std::log(sigma) - kLnSqrt2Pi - 0.5 * std::log(q->x);
}

// ln I at order nua by Debye's expansion.
double LargeN(IBESSEL* q) {
  const double m = q->nua, z = q->x / m;
  const double c = std::sqrt(z * z + 1.0);
  const double eta = c + std::log(z / (1.0 + c));
  const double t = 1.0 / c;
  double sigma = 1.0;
  for (int k = 1; k <= 11; ++k) sigma = sigma + DebyeTerm(k, t, m);
  return m * eta + std::log(sigma) - 0.5 * std::log(kTwoPi * m * c);
}

// ln I_nu from b0 and b1 by I_{n-1} = I_{n+1} + (2n / x) I_n, scaled.
double Recur(IBESSEL* q) {
  double s = q->b0 > q->b1 ? q->b0 : q->b1;
  double cur = std::exp(q->b1 - s), prev = std::exp(q->b0 - s);
  for (int n = q->ntarget; n >= q->intnu + 1; --n) {
    double next = cur * (2.0 * (q->dn + (double)n) / q->x) + prev;
    if (next > kHuge) {
      int k = 0;
      next = std::frexp(next, &k);
      cur = std::ldexp(cur, -k);
      s = s + (double)k * kLn2;
    }
    prev = cur;
    cur = next;
  }
  return std::log(cur) + s;
}

}  // namespace

namespace zspec {

int Bessel(IBESSEL* q) {
  q->expx = 0;
  q->perror = 0;
  q->xo2 = q->x / 2.0;
  q->x2o4 = q->xo2 * q->xo2;
  const double x = q->x, nu = q->nu;
  if (IsNotFinite(x) || IsNotFinite(nu) || nu < 0.0 || x < 0.0) {
    q->pbessel = -kBig;
    q->perror = 1;
    return 1;
  }
  double l;
  if (x == 0.0) {
    l = nu == 0.0 ? 0.0 : kLogZero;
  } else {
    q->intnu = (int)std::trunc(nu < 2147483647.0 ? nu : 2147483647.0);
    q->dn = nu - std::trunc(nu);
    if (x < 2.0 || q->x2o4 < nu + 1.0) {
      q->nua = nu;
      l = Series(q);
    } else if (x >= 17.0 && nu < 1.348 * std::sqrt(x)) {
      l = LargeX(q);
    } else if (nu > 35.0) {
      q->nua = nu;
      l = LargeN(q);
    } else {
      if (x > 12.0) {
        q->nua = q->dn + 36.0;
        q->b0 = LargeN(q);
        q->nua = q->dn + 35.0;
        q->b1 = LargeN(q);
        q->ntarget = 35;
      } else {
        q->ntarget = (int)std::ceil(q->x2o4 + 1.0);
        q->nua = q->ntarget + q->dn + 1.0;
        q->b0 = Series(q);
        q->nua = q->ntarget + q->dn;
        q->b1 = Series(q);
      }
      q->xa = 2.0 / x;
      l = Recur(q);
    }
  }
  if (q->expx == 1) {
    if (q->kode != 1) l = l + x;
  } else if (q->kode == 1) {
    l = l - x;
  }
  if (q->kode == 2) {
    q->pbessel = l;
  } else if (l >= kExpMax) {
    q->perror = 1;
    q->pbessel = l;
  } else {
    q->pbessel = std::exp(l);
  }
  return q->perror;
}

int BesselLog(IBESSEL* q) {
  const double nu = q->nu;
  if (!(nu < 0.0)) return Bessel(q);
  // I_nu = I_{nu+2} + (2 (nu + 1) / x) I_{nu+1}, in logarithms; both
  // orders are taken as logarithms whatever form is asked for.
  const int kode = q->kode;
  q->kode = 2;
  q->nu = nu + 1.0;
  int rc = Bessel(q);
  const double e = q->pbessel;
  if (rc == 0) {
    q->nu = nu + 2.0;
    rc = Bessel(q);
  }
  q->nu = nu;
  q->kode = kode;
  if (rc != 0) return rc;
  const double f = q->pbessel, x = q->x;
  double l;
  if (nu + 1.0 == 0.0) {
    l = f;  // I_-1 = I_1
  } else if (x == 0.0) {
    q->perror = 1;
    q->pbessel = kBig;
    return 1;
  } else {
    const double g = e + std::log(2.0 * (nu + 1.0)) - std::log(x);
    l = f > g ? f + Ln1px(std::exp(g - f)) : g + Ln1px(std::exp(f - g));
  }
  if (kode == 1) l = l - x;
  if (kode == 2) {
    q->pbessel = l;
  } else if (l >= kExpMax) {
    q->perror = 1;
    q->pbessel = l;
  } else {
    q->pbessel = std::exp(l);
  }
  return q->perror;
}

}  // namespace zspec

extern "C" {

int zibess(IBESSEL* q) {
  return zfpmasked(Bessel, q);
}

int zbess(IBESSEL* q) {
  return zfpmasked(BesselLog, q);
}

}  // extern "C"
