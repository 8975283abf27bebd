#include "fixmat/fixmat.h"

int main() { return 0; }
