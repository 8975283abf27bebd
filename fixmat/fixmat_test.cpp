// SPDX-License-Identifier: MIT
// fixmat_test: inverts a pseudo-random 3x3 matrix 10000 times, then prints
// the matrix, its inverse and their product A * Ainv (the identity up to
// rounding). The matrices are declared at the library's full capacity, of
// which only the top-left 3x3 block is used.
#include <cstdlib>

#include <orthopose/fixmat.h>

int main()
{
    float A[FIXMAT_ORDER][FIXMAT_ORDER];
    float Ainv[FIXMAT_ORDER][FIXMAT_ORDER];
    float Prod[FIXMAT_ORDER][FIXMAT_ORDER];

    // rand() lies in 0 .. 2^31 - 1; the factor is exactly 2^-31.
    std::srand(7779);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            A[i][j] = static_cast<float>(std::rand()) * 4.656613e-10f;

    for (int pass = 0; pass < 10000; ++pass)
        fixmat_invert<3>(Ainv, A);

    fixmat_print("A", A, 3, 3);
    fixmat_print("Ainv", Ainv, 3, 3);
    fixmat_multiply(Prod, A, Ainv, 3, 3, 3);
    fixmat_print("Prod", Prod, 3, 3);
    return 0;
}
