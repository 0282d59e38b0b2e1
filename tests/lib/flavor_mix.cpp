// Built only by the flavor-mixing check: a lean-flavored unit linked against
// the full core must not link.
#include "flavor/flavor.h"

int main() { return kavri::flavor::lean ? 0 : 1; }
