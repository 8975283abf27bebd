#include "posers/ortho_solve.h"
