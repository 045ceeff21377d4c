#pragma once

// The engine's filter step, written once over a lane type: `double` for one
// channel, `Double2` for both channels in one SSE2 register. Every operation is
// the same in the same order in every lane type, so a lane's result never
// depends on which type computed it.

#include <cfloat>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #define DUNMERE_SSE2 1
 #include <emmintrin.h>
#endif

#if defined(__GNUC__)
 #define DUNMERE_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
 #define DUNMERE_ALWAYS_INLINE inline
#endif

namespace dunmere::filter
{
// State this small is flushed to zero: denormals would cost far more than they add.
constexpr double flushThreshold = 1.0e-30;

// One lane. Masks are bools.
DUNMERE_ALWAYS_INLINE bool isBelow (double v, double limit) { return std::abs (v) < limit; }
// Beyond the limit in magnitude, NaN included.
DUNMERE_ALWAYS_INLINE bool isBeyond (double v, double limit) { return ! (std::abs (v) <= limit); }
DUNMERE_ALWAYS_INLINE double zeroWhere (bool mask, double v) { return mask ? 0.0 : v; }
DUNMERE_ALWAYS_INLINE double select (bool mask, double ifSet, double otherwise) { return mask ? ifSet : otherwise; }

#if DUNMERE_SSE2
// Two lanes, lane 0 the left channel. Masks are lanes of all ones.
struct Double2
{
    Double2() = default;
    Double2 (__m128d lanes) : v (lanes) {}
    explicit Double2 (double both) : v (_mm_set1_pd (both)) {}
    operator __m128d() const { return v; }

    __m128d v;
};

DUNMERE_ALWAYS_INLINE Double2 operator+ (Double2 a, Double2 b) { return _mm_add_pd (a, b); }
DUNMERE_ALWAYS_INLINE Double2 operator- (Double2 a, Double2 b) { return _mm_sub_pd (a, b); }
DUNMERE_ALWAYS_INLINE Double2 operator* (Double2 a, Double2 b) { return _mm_mul_pd (a, b); }
DUNMERE_ALWAYS_INLINE Double2 operator| (Double2 a, Double2 b) { return _mm_or_pd (a, b); }

DUNMERE_ALWAYS_INLINE Double2 magnitude (Double2 v)
{
    return _mm_and_pd (v, _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL)));
}
DUNMERE_ALWAYS_INLINE Double2 isBelow (Double2 v, double limit) { return _mm_cmplt_pd (magnitude (v), _mm_set1_pd (limit)); }
DUNMERE_ALWAYS_INLINE Double2 isBeyond (Double2 v, double limit) { return _mm_cmpnle_pd (magnitude (v), _mm_set1_pd (limit)); }
DUNMERE_ALWAYS_INLINE Double2 zeroWhere (Double2 mask, Double2 v) { return _mm_andnot_pd (mask, v); }
DUNMERE_ALWAYS_INLINE Double2 select (Double2 mask, Double2 ifSet, Double2 otherwise)
{
    return _mm_or_pd (_mm_and_pd (mask, ifSet), _mm_andnot_pd (mask, otherwise));
}
DUNMERE_ALWAYS_INLINE bool any (Double2 mask) { return _mm_movemask_pd (mask) != 0; }
#endif

// One second-order section's coefficients, spread over the lanes.
template <typename Lanes>
struct Coefficients
{
    template <typename Section>
    explicit Coefficients (const Section& s) : b0 (s.b0), b1 (s.b1), b2 (s.b2), a1 (s.a1), a2 (s.a2) {}

    Lanes b0, b1, b2, a1, a2;
};

template <typename Lanes>
DUNMERE_ALWAYS_INLINE Lanes flushTiny (Lanes v)
{
    return zeroWhere (isBelow (v, flushThreshold), v);
}

// One transposed-direct-form-II step: the output, and the state it leaves unflushed.
template <typename Lanes>
DUNMERE_ALWAYS_INLINE Lanes advance (const Coefficients<Lanes>& c, Lanes s1, Lanes s2, Lanes x, Lanes& nextS1, Lanes& nextS2)
{
    const Lanes y = c.b0 * x + s1;
    nextS1 = (c.b1 * x - c.a1 * y) + s2;
    nextS2 = c.b2 * x - c.a2 * y;
    return y;
}

// The step with its guards: tiny state is flushed, and a non-finite output clears
// the state and hands the input on, so one bad sample cannot latch the filter.
template <typename Lanes>
DUNMERE_ALWAYS_INLINE Lanes tick (const Coefficients<Lanes>& c, Lanes& s1, Lanes& s2, Lanes x)
{
    Lanes nextS1, nextS2;
    const Lanes y = advance (c, s1, s2, x, nextS1, nextS2);
    const auto failed = isBeyond (y, DBL_MAX);
    s1 = zeroWhere (failed, flushTiny (nextS1));
    s2 = zeroWhere (failed, flushTiny (nextS2));
    return select (failed, x, y);
}
} // namespace dunmere::filter
