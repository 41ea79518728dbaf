#include "tailprob/CXCVMAsymptotic.h"

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

// The limit of the statistic under the null hypothesis is
//   omega^2 = sum over k >= 1 of Z_k^2 / (k^2 pi^2),  Z_k independent N(0, 1),
// the integral of a squared Brownian bridge. Two representations of its
// distribution are used, each where it needs few terms and loses nothing to
// cancellation.
//
// The Bessel series. The Laplace transform of omega^2 is
//   E exp(-s omega^2) = (sqrt(2s) / sinh sqrt(2s))^(1/2)
//                     = 2^(1/2) (2s)^(1/4) exp(-sqrt(2s)/2) (1 - exp(-2 sqrt(2s)))^(-1/2),
// and the binomial series of the last factor, with the coefficients
//   c_j = (-1)^j binom(-1/2, j) = (2j)! / (4^j j!^2),
// turns it into a sum of transforms exp(-(4j+1) sqrt(2s)/2) s^(1/4), each of
// which inverts in closed form in terms of K_{1/4}. Integrating the density
// term by term gives
//   A(x) = 1 / (pi sqrt x) * sum over j >= 0 of
//          c_j sqrt(4j+1) exp(-z_j) K_{1/4}(z_j),   z_j = (4j+1)^2 / (16x).
// Every term is positive. A term with z_j > 40 is below 1e-34 and so is the
// rest of the series, whose z_j grow quadratically; the sum stops there.
// Small x therefore needs no term at all (A = 0 to double precision), and
// x <= Switch at most six. The upper tail 1 - A(x) loses its relative
// accuracy as A approaches 1, which is why large x take the other route.
//
// The eigenvalue integral. Inverting the characteristic function
// prod (1 - 2it/(k^2 pi^2))^(-1/2) = (sin sqrt(2it) / sqrt(2it))^(-1/2) along
// the branch cuts between the squared reciprocal eigenvalues gives
//   1 - A(x) = 1/pi * sum over k >= 1 of (-1)^(k+1) *
//              integral from ((2k-1) pi)^2 to (2k pi)^2 of
//              exp(-x y / 2) / y * sqrt(-sqrt(y) / sin sqrt(y)) dy.
// With y = s^2 and s = (2k-1) pi + d, 0 < d < pi, the k-th integral becomes
//   2 exp(-x a^2 / 2) * integral from 0 to pi of
//   exp(-x d (a + d/2)) / sqrt((a + d) sin d) dd,         a = (2k-1) pi,
// whose only singularities are inverse square roots at both ends. The
// tanh-sinh rule integrates it to full precision with 129 points. The terms
// fall like exp(-x a^2 / 2), so x > Switch needs two, and the first is the
// tail itself up to a relative 1e-12: no cancellation.

namespace {

constexpr double Pi = 3.14159265358979323846;

// exp(-z) K_{1/4}(z) for z > 0.
double ScaledBesselK(double z) { return std::exp(-z) * std::cyl_bessel_k(0.25, z); }

// Integral from 0 to pi of exp(-x d (a + d/2)) / sqrt((a + d) sin d) dd by the
// tanh-sinh rule: d = pi/2 (1 + tanh(pi/2 sinh t)), trapezoidal in t with step
// 1/16 over |t| <= 4, where the distance of the outermost points from the ends
// (about 1e-37) leaves nothing measurable out. Distances from the nearer end
// are formed directly, so sin d keeps its relative accuracy at both ends.
double EigenIntervalIntegral(double x, double a) {
    constexpr double Step = 1.0 / 16.0;
    constexpr int Points = 64;  // on each side of t = 0
    double sum = 0.0;
    for (int i = -Points; i <= Points; ++i) {
        const double t = i * Step;
        const double u = Pi / 2 * std::sinh(std::fabs(t));
        const double e = std::exp(-2.0 * u);        // exp(-2|u|)
        const double nearEnd = Pi * e / (1.0 + e);  // distance to the nearer end
        const double d = i < 0 ? nearEnd : Pi / (1.0 + e);
        const double sech2 = 4.0 * e / ((1.0 + e) * (1.0 + e));
        const double weight = Step * (Pi / 2) * std::cosh(t) * (Pi / 2) * sech2;
        const double f = std::exp(-x * d * (a + d / 2)) / std::sqrt((a + d) * std::sin(nearEnd));
        sum += weight * f;
    }
    return sum;
}

}  // namespace

CXCVMAsymptotic::CXCVMAsymptotic(int m, int n) : SizeM(m), SizeN(n), Mean(0.0), Variance(0.0) {
    if (m < 1 || n < 1 || m > INT_MAX - n) throw std::invalid_argument("sample sizes below 1 or beyond 32 bits");
    // 4mnN - 3(m^2 + n^2) - 2mn exactly: at most about 2^95.
    const __int128 mm = m, nn = n, total = mm + nn;
    const __int128 q = 4 * mm * nn * total - 3 * (mm * mm + nn * nn) - 2 * mm * nn;
    const double big = static_cast<double>(total);
    Mean = 1.0 / 6.0 + 1.0 / (6.0 * big);
    Variance = (big + 1.0) * static_cast<double>(q) / (45.0 * big * big * (4.0 * static_cast<double>(mm * nn)));
}

double CXCVMAsymptotic::Standardise(double t) const { return (t - Mean) / std::sqrt(45.0 * Variance) + 1.0 / 6.0; }

double CXCVMAsymptotic::operator()(double t) const {
    if (std::isnan(t)) return std::numeric_limits<double>::quiet_NaN();
    if (t == std::numeric_limits<double>::infinity()) return 0.0;
    if (t == -std::numeric_limits<double>::infinity()) return 1.0;
    // Sizes 1 and 1: both interleavings give T = 1/4, the mean.
    if (!(Variance > 0.0)) return t <= Mean ? 1.0 : 0.0;
    return UpperTail(Standardise(t));
}

double CXCVMAsymptotic::UpperTail(double x) {
    if (std::isnan(x)) return x;
    if (x <= 0.0) return 1.0;
    if (x <= Switch) {
        const double tail = 1.0 - BesselDistribution(x);
        return tail < 0.0 ? 0.0 : (tail > 1.0 ? 1.0 : tail);
    }
    const double tail = EigenUpperTail(x);
    return tail < 0.0 ? 0.0 : (tail > 1.0 ? 1.0 : tail);
}

double CXCVMAsymptotic::BesselDistribution(double x) {
    if (std::isnan(x)) return x;
    if (x <= 0.0) return 0.0;
    // Beyond 200 the tail is below exp(-980), far under the double range; the
    // series would need more than a hundred terms to say so.
    if (x >= 200.0) return 1.0;
    double sum = 0.0;
    double c = 1.0;  // c_j
    for (int j = 0;; ++j) {
        if (j > 0) c *= (j - 0.5) / j;
        const double r = 4.0 * j + 1.0;
        const double z = r * r / (16.0 * x);
        if (z > 40.0) break;
        sum += c * std::sqrt(r) * ScaledBesselK(z);
    }
    const double a = sum / (Pi * std::sqrt(x));
    return a > 1.0 ? 1.0 : a;
}

double CXCVMAsymptotic::EigenUpperTail(double x) {
    if (std::isnan(x)) return x;
    if (x <= 0.0) return 1.0;
    const double half = x * Pi * Pi / 2;  // exp(-half) is the decay of the first term
    if (half > 750.0) return 0.0;         // below the smallest double
    double sum = 0.0;
    for (int k = 1;; ++k) {
        const double a = (2.0 * k - 1.0) * Pi;
        const double lead = x * a * a / 2;
        // Relative to the first term, the k-th is below exp(-(lead - half)).
        if (k > 1 && lead - half > 45.0) break;
        const double term = std::exp(-lead) * EigenIntervalIntegral(x, a);
        sum += (k % 2 == 1) ? term : -term;
    }
    return 2.0 / Pi * sum;
}
