// Uses the installed historic layer: a name word and the status banner of a normal end.
#include <cstdio>

#include <korvan/historic/records/label.h>
#include <korvan/historic/termination/xit.h>

int main() {
  std::printf("%016llx\n", static_cast<unsigned long long>(korvan::nc4to8("SPEC")));
  std::printf("%s\n", korvan::status_banner("KORVAN", 0).c_str());
  return 0;
}
