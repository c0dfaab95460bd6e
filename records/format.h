// The record format as the record routines name it: the layout of a pair and the kinds
// (format/layout.h, format/kinds.h) and the label check (format/measure.h).
#pragma once
#include "format/kinds.h"
#include "format/layout.h"
#include "format/measure.h"
