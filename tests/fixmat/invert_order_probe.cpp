// SPDX-License-Identifier: MIT
// Instantiates fixmat_invert<PROBE_ORDER> on a PROBE_X x PROBE_X destination
// and a PROBE_A x PROBE_A source. The build compiles it with combinations
// that the header must refuse at compile time.
#include <orthopose/fixmat.h>

void probe(float (&X)[PROBE_X][PROBE_X], const float (&A)[PROBE_A][PROBE_A])
{
    fixmat_invert<PROBE_ORDER>(X, A);
}
