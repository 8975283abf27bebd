// SPDX-License-Identifier: MIT
// Runs the built fixmat_test (its path comes from the build) and checks the
// text it prints.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <test_support/text.h>

namespace {

using orthopose::test::lines_of;

struct Output {
    std::string text;
    std::vector<std::string> lines;
    // Stays -1 when popen fails, leaving the text and lines empty as well.
    int status = -1;
};

Output run_program()
{
    Output run;
    // popen hands the command to a shell; the quotes keep a path with spaces in one piece.
    const std::string command = std::string("'") + FIXMAT_TEST_PROGRAM + "'";
    // The pipe carries standard output only; anything the program writes to standard error is not
    // captured.
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[256];
    // fread returns 0 at the end of the output, which ends the loop. Appending by count matters
    // because the buffer is not null-terminated.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.text.append(buffer, n);
    // pclose waits for the program and returns a wait status, not the exit code itself, so the
    // test decodes it with WIFEXITED and WEXITSTATUS.
    run.status = pclose(pipe);
    run.lines = lines_of(run.text);
    return run;
}

// The three values of one printed matrix row.
std::vector<double> values_of(const std::string &line)
{
    std::vector<double> values;
    std::istringstream in(line);
    // Tabs are skipped as white space, and reading stops at the first field that is not a number.
    // A short row therefore gives fewer values, which is why callers check for three before
    // indexing.
    for (double v; in >> v;)
        values.push_back(v);
    return values;
}

// The program runs once for the suite, and the tests share that result read-only, so they can run
// in any order.
class FixmatTestProgram : public testing::Test {
protected:
    static void SetUpTestSuite() { output = new Output(run_program()); }
    static void TearDownTestSuite() { delete output; }

    // Row i (0..2) of the block that starts at line first.
    static std::vector<double> row(int first, int i) { return values_of(output->lines.at(first + 1 + i)); }

    static Output *output;
};

Output *FixmatTestProgram::output = nullptr;

TEST_F(FixmatTestProgram, PrintsThreeLabelledBlocksAndExitsZero)
{
    ASSERT_TRUE(WIFEXITED(output->status));
    EXPECT_EQ(WEXITSTATUS(output->status), 0);

    const std::vector<std::string> &lines = output->lines;
    ASSERT_EQ(lines.size(), 15u) << output->text;
    EXPECT_EQ(output->text.back(), '\n');
    // Each value ends in a tab, including the last one of a row.
    const std::regex value_row(R"((-?[0-9]+\.[0-9]{3}\t){3})");
    const char *labels[] = {"A", "Ainv", "Prod"};
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(labels[b]);
        EXPECT_EQ(lines[5 * b], labels[b]);
        for (int i = 1; i <= 3; ++i)
            EXPECT_TRUE(std::regex_match(lines[5 * b + i], value_row)) << '"' << lines[5 * b + i] << '"';
        EXPECT_EQ(lines[5 * b + 4], "");
    }
}

TEST_F(FixmatTestProgram, AIsTheSeededGeneratorRowByRow)
{
    // Reseeding restarts the sequence, so nine rand() calls in row order reproduce A. This relies
    // on the test and the program using the same rand().
    std::srand(7779);
    for (int i = 0; i < 3; ++i) {
        std::string expected;
        for (int j = 0; j < 3; ++j) {
            char field[32];
            // The scaling happens in float and is widened only for printing, because another
            // rounding order could change the last printed digit.
            std::snprintf(field, sizeof field, "%4.3f\t", double(float(std::rand()) * 0x1p-31f));
            expected += field;
        }
        EXPECT_EQ(output->lines.at(1 + i), expected) << "row " << i;
    }
}

TEST_F(FixmatTestProgram, AinvIsTheInverseOfA)
{
    // The inverse of the generator's matrix by cofactors in double, against
    // the printed three decimals.
    std::srand(7779);
    // The matrix is regenerated instead of read from the output, since inversion could magnify the
    // rounding to three decimals.
    double a[3][3];
    for (auto &r : a)
        for (double &e : r)
            e = double(float(std::rand()) * 0x1p-31f);
    // The cofactors are stored already transposed, so cof[i][j] / det is directly element (i, j)
    // of the inverse.
    const double cof[3][3] = {
        {a[1][1] * a[2][2] - a[1][2] * a[2][1], a[0][2] * a[2][1] - a[0][1] * a[2][2],
         a[0][1] * a[1][2] - a[0][2] * a[1][1]},
        {a[1][2] * a[2][0] - a[1][0] * a[2][2], a[0][0] * a[2][2] - a[0][2] * a[2][0],
         a[0][2] * a[1][0] - a[0][0] * a[1][2]},
        {a[1][0] * a[2][1] - a[1][1] * a[2][0], a[0][1] * a[2][0] - a[0][0] * a[2][1],
         a[0][0] * a[1][1] - a[0][1] * a[1][0]},
    };
    // Expansion along row 0 of a; because of the transposition its cofactors lie in column 0 of
    // cof.
    const double det = a[0][0] * cof[0][0] + a[0][1] * cof[1][0] + a[0][2] * cof[2][0];
    for (int i = 0; i < 3; ++i) {
        const std::vector<double> printed = row(5, i);
        ASSERT_EQ(printed.size(), 3u);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(printed[j], cof[i][j] / det, 1e-3) << "Ainv[" << i << "][" << j << "]";
    }
}

TEST_F(FixmatTestProgram, ProdIsNearTheIdentity)
{
    for (int i = 0; i < 3; ++i) {
        const std::vector<double> printed = row(10, i);
        ASSERT_EQ(printed.size(), 3u);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(printed[j], i == j ? 1.0 : 0.0, 1e-3) << "Prod[" << i << "][" << j << "]";
    }
}

TEST_F(FixmatTestProgram, TwoRunsPrintTheSameText)
{
    // A separate process starts afresh, so equal text shows that the output does not vary from run
    // to run.
    const Output again = run_program();
    EXPECT_EQ(again.text, output->text);
}

} // namespace
