// The codec loops use the build choice of the platform layer: the baseline x86-64, AVX2 and
// AVX-512 (x86-64-v4) builds of each loop, chosen when the program loads.
#pragma once
#include "platform/vectorise.h"
