#include "statistic/CXCVM.h"

#include <climits>
#include <cmath>
#include <stdexcept>

CXCVM::CXCVM(int m, int n) : SizeM(m), SizeN(n) {
    if (m < 1 || n < 1 || m > INT_MAX - n)
        throw std::invalid_argument("sample sizes must be at least 1 and their sum must fit in 32 bits");
    const int g = Euclid(m, n);
    Lcm = static_cast<long long>(m / g) * n;
    StepM = Lcm / m;
    StepN = Lcm / n;
    // The order of these double operations is fixed so that every build
    // agrees to the last bit: two reciprocals, their product, then two
    // successive divisions by the total size.
    const double a = 1.0 / static_cast<double>(StepM);
    const double b = 1.0 / static_cast<double>(StepN);
    const double p = a * b;
    const double s = static_cast<double>(SizeM + SizeN);
    Unit = (p / s) / s;
}

CXCVM::~CXCVM() {}

// Euclid on remainders, stopping at the first zero remainder.
int CXCVM::Euclid(int m, int n) {
    int a = m, b = n;
    for (;;) {
        a %= b;
        if (a == 0) return b;
        b %= a;
        if (b == 0) return a;
    }
}

long long CXCVM::ToInt(double x) const {
    const double y = x / Unit;
    if (std::isnan(y)) return 0;
    if (y >= 0x1p63) return LLONG_MAX;
    if (y < -0x1p63) return LLONG_MIN;
    const double down = std::floor(y);
    const double up = std::ceil(y);
    const double chosen = (y + y > down + up) ? up : down;
    return static_cast<long long>(chosen);
}

double CXCVM::ToDouble(long long v) const { return static_cast<double>(v) * Unit; }

int CXCVM::GCD() { return Euclid(SizeM, SizeN); }
