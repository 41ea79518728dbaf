#include "tailprob/CXKSampleAsymptotic.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace {
// 16-point Gauss-Legendre nodes (positive half) and weights on [-1, 1].
const double kNodes[8] = {0.0950125098376374401853193, 0.2816035507792589132304605, 0.4580167776572273863424194,
                          0.6178762444026437484466718, 0.7554044083550030338951012, 0.8656312023878317438804679,
                          0.9445750230732325760779884, 0.9894009349916499325961542};
const double kWeights[8] = {0.1894506104550684962853967, 0.1826034150449235888667637, 0.1691565193950025381893121,
                            0.1495959888165767320815017, 0.1246289712555338720524763, 0.0951585116824927848099251,
                            0.0622535239386478928628438, 0.0271524594117540948517806};

// ln |sin w / w| and arg(sin w / w) (principal) for w = s (1 + i), s = sqrt(t).
void LogSinc(double t, double& modulus, double& angle) {
    const double s = std::sqrt(t);
    // sin(s + i s) = sin s cosh s + i cos s sinh s; scaled by e^{-s} so that
    // large s does not overflow.
    const double e = std::exp(-2.0 * s);
    const double ch = 0.5 * (1.0 + e), sh = 0.5 * (1.0 - e);
    const std::complex<double> sine(std::sin(s) * ch, std::cos(s) * sh);  // sin(w) e^{-s}
    const std::complex<double> w(s, s);
    const std::complex<double> q = sine / w;
    modulus = std::log(std::abs(q)) + s;
    angle = std::arg(q);
}
}  // namespace

double CXKSampleAsymptotic::UpperTail(int df, double x) {
    if (std::isnan(x) || df < 1) return std::numeric_limits<double>::quiet_NaN();
    if (x <= 0.0) return 1.0;
    if (std::isinf(x)) return 0.0;
    const double half = 0.5 * df;
    const double h = std::min(4.0, 3.0 / (x + df / 6.0));
    const double pi = 3.14159265358979323846;
    double sum = 0.0, unwrapped = 0.0, lastAngle = 0.0;
    for (long long panel = 0;; ++panel) {
        const double a = static_cast<double>(panel) * h, mid = a + 0.5 * h;
        double part = 0.0;
        double largest = 0.0;
        for (int q = 0; q < 16; ++q) {
            // Nodes in ascending order, so the angle is followed along t.
            const int j = q < 8 ? 7 - q : q - 8;
            const double u = q < 8 ? -kNodes[j] : kNodes[j];
            const double t = mid + 0.5 * h * u;
            double modulus, angle;
            LogSinc(t, modulus, angle);
            double step = angle - lastAngle;
            step -= 2.0 * pi * std::floor((step + pi) / (2.0 * pi));
            unwrapped += step;
            lastAngle = angle;
            const double size = std::exp(-half * modulus);
            largest = std::max(largest, size / t);
            part += kWeights[j] * size * std::sin(-t * x - half * unwrapped) / t;
        }
        sum += 0.5 * h * part;
        // |phi| falls like exp(-(df / 2) sqrt(t)); what is left beyond the
        // panel is below largest * 4 sqrt(t) / df.
        const double end = a + h;
        if (largest * 4.0 * std::sqrt(end) / df < 1e-15) break;
    }
    const double p = 0.5 + sum / pi;
    return std::min(1.0, std::max(0.0, p));
}
