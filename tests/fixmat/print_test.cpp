// SPDX-License-Identifier: MIT
#include <orthopose/fixmat.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs fixmat_print while gtest captures standard output and returns the text, so that the test
// compares whole outputs, tabs and empty lines included, with literals.
std::string printed(const char *label, const float (&M)[3][4], int r, int c)
{
    testing::internal::CaptureStdout();
    fixmat_print(label, M, r, c);
    return testing::internal::GetCapturedStdout();
}

TEST(FixmatPrint, WritesLabelRowsOfTabTerminatedValuesAndAnEmptyLine)
{
    // Row length 4; the 9s lie outside every block printed.
    const float M[3][4] = {
        {1.0f, -2.5f, 0.125f, 9},
        {1234.5678f, -0.0004f, 3.14159f, 9},
        {0.0f, 10.0f, -7.0f, 9},
    };
    // With no columns each row is still a bare line break, so 2 x 0 gives the label line, two
    // empty lines and the closing one. -0.0004 rounds to zero at three decimals but keeps its
    // sign.
    const struct {
        const char *label;
        int r, c;
        const char *expected;
    } cases[] = {
        {"M", 2, 3, "M\n1.000\t-2.500\t0.125\t\n1234.568\t-0.000\t3.142\t\n\n"},
        {"Whole 3x3", 3, 3,
         "Whole 3x3\n1.000\t-2.500\t0.125\t\n1234.568\t-0.000\t3.142\t\n0.000\t10.000\t-7.000\t\n\n"},
        {"one", 1, 1, "one\n1.000\t\n\n"},
        {"no rows", 0, 3, "no rows\n\n"},
        {"no columns", 2, 0, "no columns\n\n\n\n"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.label);
        EXPECT_EQ(printed(t.label, M, t.r, t.c), t.expected);
    }
}

} // namespace
