// A header of the consumer's own that shares a name with one of the library's: the
// library's installed headers include each other under their prefix and never reach it.
#error "the consumer's own records/label.h was taken for the library's"
