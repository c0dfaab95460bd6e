// The codec loops use the build choice of the platform layer: baseline x86-64 and AVX2.
#pragma once
#include "platform/vectorise.h"
