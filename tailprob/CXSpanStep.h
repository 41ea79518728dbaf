// Bounds on the open values of a point, from those of its sources, for the
// byte plan of a one-statistic tabulation.
#ifndef QUORVANE_CXSPANSTEP_H
#define QUORVANE_CXSPANSTEP_H

// At most Count open values of a point, all in [Lo, Hi] (none when Count is 0).
struct CXSpan {
    long long Count = 0;
    long long Lo = 0, Hi = -1;
};

// The open values of a point: its own window [WLo, WHi] (values after its
// term H is added), the lattice Base and Stride of its values, and the spans
// of its sources with their own lattices. A value there is a source's open
// value plus H: a source's span, moved by H and cut to the window, adds no
// more than its count and the values of its lattice there to the span of the
// point where it begins; a span of the point holds no more values than its
// lattice has between its ends.
struct CXSpanStep {
    __int128 WLo, WHi, H;
    __int128 Base;
    long long Stride;
    int Spans;
    CXSpan* Out;  // Spans of them, empty on entry
    void Add(const CXSpan* spans, __int128 sourceBase, long long sourceStride);
    // The nodes of a list, at most `cap`, and the slots of a dense window
    // over the spans, at most `denseCap`; merged, the sources' values that
    // land in the window, at most `cap` too (a merge buffer holds them all
    // before equal values are gathered).
    void Finish(long long cap, long long denseCap, long long& nodes, long long& slots, long long& merged);

    // Values base + x stride (x any integer; stride 0: base alone) in [lo, hi].
    static __int128 LatticeCount(__int128 lo, __int128 hi, __int128 base, long long stride);
};

#endif
