// Four-float vectors for the G.729 inner loops (the compiler's portable vector extension).
#pragma once

#include <cmath>

namespace g729 {

typedef float V4 __attribute__((vector_size(16)));

inline V4 splat(float x)
{
    return V4{x, x, x, x};
}

inline V4 load4(const float* p)
{
    V4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, V4 v)
{
    __builtin_memcpy(p, &v, sizeof v);
}

inline float sum4(V4 v)
{
    return (v[0] + v[1]) + (v[2] + v[3]);
}

// x·y summed in two vector partial sums (8 at a time), then the rest: g729VecDot's order.
inline float dot(const float* x, const float* y, int n)
{
    V4 s0 = splat(0.0f);
    V4 s1 = s0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        s0 += load4(x + i) * load4(y + i);
        s1 += load4(x + i + 4) * load4(y + i + 4);
    }
    for (; i + 4 <= n; i += 4)
        s0 += load4(x + i) * load4(y + i);
    float s = sum4(s0 + s1);
    for (; i < n; i++)
        s += x[i] * y[i];
    return s;
}

// The four sums sum4(a), sum4(b), sum4(c), sum4(d) as one vector, each added in sum4's order.
inline V4 sum4x4(V4 a, V4 b, V4 c, V4 d)
{
    V4 ab01 = __builtin_shufflevector(a, b, 0, 4, 1, 5);  // a0 b0 a1 b1
    V4 ab23 = __builtin_shufflevector(a, b, 2, 6, 3, 7);  // a2 b2 a3 b3
    V4 cd01 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    V4 cd23 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    V4 r0 = __builtin_shufflevector(ab01, cd01, 0, 1, 4, 5);  // a0 b0 c0 d0
    V4 r1 = __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7);  // a1 b1 c1 d1
    V4 r2 = __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5);
    V4 r3 = __builtin_shufflevector(ab23, cd23, 2, 3, 6, 7);
    return (r0 + r1) + (r2 + r3);
}

// x·y and z·y over n (a multiple of 8) as their two vector partial sums added, before the
// final sum4 of dot().
inline void dot2Partial(const float* x, const float* z, const float* y, int n, V4* xy, V4* zy)
{
    V4 s0 = splat(0.0f);
    V4 s1 = s0;
    V4 t0 = s0;
    V4 t1 = s0;
    for (int i = 0; i + 8 <= n; i += 8) {
        V4 y0 = load4(y + i);
        V4 y1 = load4(y + i + 4);
        s0 += load4(x + i) * y0;
        s1 += load4(x + i + 4) * y1;
        t0 += load4(z + i) * y0;
        t1 += load4(z + i + 4) * y1;
    }
    *xy = s0 + s1;
    *zy = t0 + t1;
}

// x·y and z·y in one pass, each summed as dot() sums it.
inline void dot2(const float* x, const float* z, const float* y, int n, float* xy, float* zy)
{
    V4 s0 = splat(0.0f);
    V4 s1 = s0;
    V4 t0 = s0;
    V4 t1 = s0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        V4 y0 = load4(y + i);
        V4 y1 = load4(y + i + 4);
        s0 += load4(x + i) * y0;
        s1 += load4(x + i + 4) * y1;
        t0 += load4(z + i) * y0;
        t1 += load4(z + i + 4) * y1;
    }
    for (; i + 4 <= n; i += 4) {
        V4 y0 = load4(y + i);
        s0 += load4(x + i) * y0;
        t0 += load4(z + i) * y0;
    }
    float s = sum4(s0 + s1);
    float t = sum4(t0 + t1);
    for (; i < n; i++) {
        s += x[i] * y[i];
        t += z[i] * y[i];
    }
    *xy = s;
    *zy = t;
}

// Square roots of the four lanes (correctly rounded, as std::sqrt).
inline V4 sqrt4(V4 v)
{
#if defined(__SSE__)
    return __builtin_ia32_sqrtps(v);
#else
    return V4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

// Bit k set when a[k] > b[k].
inline int greaterMask4(V4 a, V4 b)
{
    auto m = a > b;
#if defined(__SSE__)
    return __builtin_ia32_movmskps(__builtin_bit_cast(V4, m));
#else
    return (m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8);
#endif
}

}  // namespace g729
