#include "freqfunct/CXTailConvolution.h"

int CXTailConvolution::FirstReaching(const CXFreqFunct& f, long long t, long long v, int lo, int hi) {
    long long bound;
    if (__builtin_sub_overflow(t, v, &bound)) {
        // t - v lies beyond the 64-bit range: above it when t >= 0 (then v is
        // negative), so no node reaches it; below it otherwise.
        return t >= 0 ? hi + 1 : lo;
    }
    return f.MinIndexNotLessThan(bound, lo, hi);
}

double CXTailConvolution::operator()(const CXFreqFunct& f, const CXFreqFunct& g, long long t) const {
    const int d = FirstReaching(f, t, g[g.Count].Value, 1, f.Count);
    const int e = FirstReaching(g, t, f[f.Count].Value, 1, g.Count);
    if (f.Count - d <= g.Count - e) return helper(f, f.Count, d, g, g.Count, e, t);
    return helper(g, g.Count, e, f, f.Count, d, t);
}

double CXTailConvolution::operator()(const CXFreqFunct& f, long long t) const {
    const int x1 = FirstReaching(f, t, f[f.Count].Value, 1, f.Count);
    return helper(f, f.Count, x1, f, f.Count, x1, t);
}

double CXTailConvolution::helper(const CXFreqFunct& x, int xn, int x1, const CXFreqFunct& y, int yn, int y1,
                                 long long t) const {
    if (x1 > xn) return 0.0;
    double s = 0.0;  // frequency of Y's nodes that reach t with the current node of X
    double r = 0.0;
    int u = yn;
    for (int i = x1; i <= xn; ++i) {
        const int b = FirstReaching(y, t, x[i].Value, y1, u);
        const double p = y.SumFreqs(b, u);
        s = s + p;
        r = r + x[i].Freq * s;
        if (b == y1) {
            const double q = x.SumFreqs(i + 1, xn);
            return r + q * s;
        }
        u = b - 1;
    }
    return r;
}
