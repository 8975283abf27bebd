#include "linmath/linmath.h"
