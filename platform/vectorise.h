// Hot loops over words (byte-order conversion, codecs) are built three times, for the
// baseline x86-64, for AVX2 and for AVX-512 (x86-64-v4), and the build that suits the host
// is chosen when the program loads. All give the same bits: each is the same sequence of
// IEEE operations, and -ffp-contract=off keeps multiply-adds unfused even where the
// instruction set has them.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(KORVAN_NO_CLONES)
#define KORVAN_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define KORVAN_VECTOR_CLONES
#endif
