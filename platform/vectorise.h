// Hot loops over words (byte-order conversion, codecs) are built twice, for the baseline
// x86-64 and for AVX2, and the build that suits the host is chosen when the program loads.
// Both give the same bits: the loops use no fused multiply-add (-ffp-contract=off, and the
// AVX2 build does not enable FMA).
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(KORVAN_NO_CLONES)
#define KORVAN_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define KORVAN_VECTOR_CLONES
#endif
