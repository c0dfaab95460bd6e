// The label of a record pair as the API hands it out and takes it (format/label.h): the 8
// words as a record buffer holds them, with names for the words, and the name words.
#pragma once
#include "format/kinds.h"
#include "format/label.h"

namespace korvan::recfile {

using korvan::Label;
using korvan::name_chars;
using korvan::name_word;
using korvan::value_kind;
using korvan::ValueKind;
using korvan::Word;

}  // namespace korvan::recfile
