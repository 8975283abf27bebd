// SPDX-License-Identifier: MIT
#include <orthopose/driver/pose_report.h>

#include <cstdio>

#include <orthopose/fixmat.h>

PoseReport DerivePoseReport(const float (&T)[4][4])
{
    PoseReport r;
    Mat44 transposed;

    matrix44copy(&r.Rortho[0][0], &T[0][0]);
    r.Rortho[3][0] = r.Rortho[3][1] = r.Rortho[3][2] = 0.0f;

    // The second and third columns of the 3x3 trade places, both negated,
    // which flips the sign of its determinant; the translation is dropped.
    for (int row = 0; row < 3; ++row) {
        r.T2[row][0] = T[row][0];
        r.T2[row][1] = -T[row][2];
        r.T2[row][2] = -T[row][1];
        r.T2[row][3] = 0.0f;
    }
    r.T2[3][0] = r.T2[3][1] = r.T2[3][2] = 0.0f;
    r.T2[3][3] = 1.0f;

    quatfrommatrix(r.Tquat, &T[0][0]);
    matrix44transpose(transposed, &T[0][0]);
    quatfrommatrix(r.TquatTr, transposed);
    quatfrommatrix(r.Rquat, &r.Rortho[0][0]);
    matrix44transpose(transposed, &r.Rortho[0][0]);
    quatfrommatrix(r.RquatTr, transposed);
    quatfrommatrix(r.T2quat, &r.T2[0][0]);
    return r;
}

namespace {

// The labels are padded so that the colons line up.
void print_quat(const char *label, const Quat q)
{
    std::printf("%s: %f %f %f %f = %f\n", label, double(q[0]), double(q[1]), double(q[2]),
                double(q[3]), double(quatmagnitude(q)));
}

} // namespace

void PrintPoseReport(const float (&T)[4][4])
{
    const PoseReport r = DerivePoseReport(T);

    std::printf("POS: %f %f %f\n", double(T[0][3]), double(T[1][3]), double(T[2][3]));
    fixmat_print("Tortho", T, 4, 4);
    fixmat_print("Rortho", r.Rortho, 4, 4);
    print_quat("Tquat  ", r.Tquat);
    print_quat("TquatTr", r.TquatTr);
    print_quat("Rquat  ", r.Rquat);
    print_quat("RquatTr", r.RquatTr);
    fixmat_print("T2", r.T2, 4, 4);
    print_quat("T2quat ", r.T2quat);
}
