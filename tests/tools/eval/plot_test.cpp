/*
 * Checks the plot of errors against distance at two levels: the gnuplot script as text, and the
 * SVG or PNG file that gnuplot makes of it. The results are made up and the adapters give names,
 * flags and colours, so no pose is solved. Tests that need gnuplot use the Plot fixture, which
 * skips them where the build did not find it. The others run anywhere, and those about a missing
 * gnuplot point PATH at an empty directory for a while and then put it back.
 */
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orthopose/eval/mle_adapter.h>
#include <orthopose/eval/ortho_adapter.h>
#include <orthopose/eval/plot.h>
#ifdef ORTHOPOSE_EVAL_OPENCV
#include <orthopose/eval/opencv_adapters.h>
#endif

#include "test_files.h"

namespace {

using namespace orthopose;
namespace fs = std::filesystem;

// Fills the solver slot of an adapter; the errors to plot come from Results() instead.
eval::Estimate NoAnswer(const eval::Problem&) { return {eval::NoPose(), 0}; }

// Neither adapter names a colour, so both take theirs from the palette. The apostrophe is there to
// test the quoting of titles in the script.
const eval::SolverAdapter kSolvers[] = {{"it's mine", false, NoAnswer}, {"peer", true, NoAnswer}};

// Two distances times two noise levels, three scenes each. The first solver's position errors at 1
// m are 100, 101 and 102 mm, the second's 1e-4 mm, so the two lie far apart.
std::vector<eval::SettingResult> Results() {
    std::vector<eval::SettingResult> results;
    for (double distance : {1.0, 2.0})
        for (double noise : {0.0, 1e-4}) {
            eval::SettingResult r{{distance, noise}, {}};
            for (int i = 0; i < 3; ++i)
                r.scenes.push_back(
                    {0.1, 10, {{100 * distance + i, 40, 0, 0, false}, {1e-4 * distance, 1e-5, 0, 0, false}}});
            results.push_back(r);
        }
    return results;
}

// Default draw options, 3 scenes per setting and seed 1, as the plot's subtitle states them. The 3
// matches the scenes per setting in Results().
const eval::RunInfo kInfo{{}, 3, 1};

using eval_test::Entries;
using eval_test::FreshDirectory;
using eval_test::Read;

// Runs body with PATH set to an empty directory, so that no gnuplot is found.
template <class Body>
void WithoutGnuplot(const std::string& name, Body body) {
    const char* saved = std::getenv("PATH");
    // Copied before setenv, because changing the variable may invalidate the pointer that getenv
    // returned.
    const std::string path = saved ? saved : "";
    // setenv keeps a copy of the string, so the temporary path may end with this statement.
    setenv("PATH", FreshDirectory(name).c_str(), 1);
    body();
    setenv("PATH", path.c_str(), 1);
}

// ---- Without gnuplot ----------------------------------------------------------

TEST(PlotFormatOf, KnowsSvgAndPngInAnyCase) {
    // Just the last extension of the file name counts: "eval.svg.gz" is no SVG. A bare ".png" is a
    // name without an extension, and a path that ends in a slash has no file name at all.
    const struct {
        const char* path;
        std::optional<eval::PlotFormat> format;
    } cases[] = {
        {"eval.svg", eval::PlotFormat::kSvg}, {"dir/eval.SVG", eval::PlotFormat::kSvg},
        {"eval.png", eval::PlotFormat::kPng}, {"a.b/eval.Png", eval::PlotFormat::kPng},
        {"eval.pdf", std::nullopt},           {"eval.svg.gz", std::nullopt},
        {"eval", std::nullopt},               {"svg", std::nullopt},
        {".png", std::nullopt},               {"eval.png/", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(eval::PlotFormatOf(c.path), c.format) << c.path;
}

TEST(WritePlot, RefusesAnExtensionItCannotDrawBeforeDrawing) {
    const fs::path dir = FreshDirectory("plot_pdf");
    WithoutGnuplot("empty_path_pdf", [&] {
        // With no gnuplot to be found, invalid_argument instead of runtime_error shows that the
        // extension is judged first.
        EXPECT_THROW(eval::WritePlot((dir / "eval.pdf").string(), kInfo, Results(), kSolvers), std::invalid_argument);
    });
    EXPECT_EQ(Entries(dir), 0);
}

TEST(CheckPlotter, SaysThatGnuplotIsMissing) {
    WithoutGnuplot("empty_path_check", [] {
        for (const eval::PlotFormat format : {eval::PlotFormat::kSvg, eval::PlotFormat::kPng}) {
            // Caught by hand, not with EXPECT_THROW, so that the message can be searched as well.
            try {
                eval::CheckPlotter(format);
                ADD_FAILURE() << "no error without gnuplot";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find("cannot run gnuplot"), std::string::npos) << e.what();
            }
        }
    });
}

TEST(PlotScript, DrawsMedianAndPercentileOfEachSolverInItsColourOnWhite) {
    // One solver brings its colour and two leave it open, which covers both ways a colour is
    // chosen.
    const eval::SolverAdapter solvers[] = {
        {"own colour", true, NoAnswer, "#123456"}, {"first free", true, NoAnswer}, {"second free", true, NoAnswer}};
    const std::vector<double> noises{0, 1e-4};
    const std::string script = eval::PlotScript(kInfo, noises, solvers, eval::PlotFormat::kSvg);
    EXPECT_NE(script.find("set terminal svg"), std::string::npos) << script;
    EXPECT_NE(script.find("background rgb 'white'"), std::string::npos) << script;
    EXPECT_NE(script.find("'Pose error against distance: median (solid) and 95th percentile (dashed)'"),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("'3 scenes per setting, field of view 60°, seed 1'"), std::string::npos) << script;
    EXPECT_NE(eval::PlotScript(kInfo, noises, solvers, eval::PlotFormat::kPng).find("set terminal pngcairo"),
              std::string::npos);

    // Each solver's colour, taken from its median line, is that of its
    // percentile line too, in every panel; the median comes from the data
    // file's column 2 + 4 j (+1 for rotation), the percentile two columns on.
    std::vector<std::string> colours;
    for (std::size_t j = 0; j < std::size(solvers); ++j) {
        const std::string title = solvers[j].name;
        // Column 1 holds the distance. Solver j = 1 has its medians in columns 6 and 7 and its
        // percentiles in 8 and 9. Plot elements are separated by commas, so [^,]* keeps a match
        // within one element and cannot pair one solver's column with another's colour.
        const std::regex median("'noise0\\.dat' using 1:" + std::to_string(2 + 4 * j) +
                                " with linespoints[^,]* dt 1 lc rgb ('#[0-9a-f]{6}')[^,]* title '" + title + "'");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(script, m, median)) << title << "\n" << script;
        // The captured group includes the quotes, so it can be pasted into the patterns below as
        // it is.
        colours.push_back(m[1]);
        for (std::size_t k = 0; k < noises.size(); ++k)
            for (int row = 0; row < 2; ++row) {
                // The script names one data file per noise level, by its index in `noises`; row 0
                // is position and row 1 rotation.
                const std::string file = "'noise" + std::to_string(k) + "\\.dat'";
                const std::string colour = " lc rgb " + colours.back();
                EXPECT_TRUE(std::regex_search(script, std::regex(file + " using 1:" + std::to_string(2 + 4 * j + row) +
                                                                 " with linespoints[^,]* dt 1" + colour)))
                    << title << " median, noise " << k << ", row " << row;
                // The percentile line must say notitle, so that a solver appears once in the key.
                EXPECT_TRUE(std::regex_search(script, std::regex(file + " using 1:" + std::to_string(4 + 4 * j + row) +
                                                                 " with lines[^,]* dt 2" + colour + " notitle")))
                    << title << " 95th percentile, noise " << k << ", row " << row;
            }
    }
    EXPECT_EQ(colours[0], "'#123456'");
    EXPECT_NE(colours[1], colours[2]);
    // A palette colour must also avoid the one that a solver brought along.
    EXPECT_NE(colours[1], colours[0]);
    EXPECT_NE(colours[2], colours[0]);
    EXPECT_NE(script.find("title 'median'"), std::string::npos);
    EXPECT_NE(script.find("title '95th percentile'"), std::string::npos);
}

// The colours of the evaluated solvers differ, and those of the two that
// come closest to the bound (MleSolve and EPnP + solvePnPRefineLM), whose
// lines run side by side, lie far apart.
TEST(PlotColours, OfTheEvaluatedSolversDifferAndTheBestTwoStandApart) {
    std::vector<eval::SolverAdapter> solvers{eval::kOrthoSolveAdapter, eval::kMleSolveAdapter};
#ifdef ORTHOPOSE_EVAL_OPENCV
    // The OpenCV solvers join the comparison when the build has them, and their order matters
    // below, where the last one is taken by position.
    for (const eval::SolverAdapter& a : eval::OpenCvAdapters()) solvers.push_back(a);
#endif
    const auto rgb = [](const char* colour) {
        unsigned r = 0, g = 0, b = 0;
        // sscanf returns the number of fields it converted, so 3 means that all of red, green and
        // blue were read. EXPECT is used since ASSERT cannot stand in a function that returns a
        // value.
        EXPECT_EQ(std::sscanf(colour, "#%2x%2x%2x", &r, &g, &b), 3) << colour;
        return std::array<double, 3>{double(r), double(g), double(b)};
    };
    for (std::size_t a = 0; a < solvers.size(); ++a) {
        // Has to stop the test, since building a std::string from a null pointer is undefined.
        ASSERT_NE(solvers[a].colour, nullptr) << solvers[a].name;
        for (std::size_t b = 0; b < a; ++b)
            EXPECT_NE(std::string(solvers[a].colour), solvers[b].colour) << solvers[a].name << ", " << solvers[b].name;
    }
#ifdef ORTHOPOSE_EVAL_OPENCV
    const auto mle = rgb(eval::kMleSolveAdapter.colour), lm = rgb(solvers.back().colour);
    // Makes sure that the last adapter is the one meant, in case the list is ever reordered or
    // extended.
    ASSERT_EQ(std::string(solvers.back().name), "EPnP + solvePnPRefineLM");
    // The straight-line distance in RGB, where black and white are about 442 apart.
    EXPECT_GT(std::hypot(mle[0] - lm[0], mle[1] - lm[1], mle[2] - lm[2]), 200);
#endif
}

// ---- With gnuplot -------------------------------------------------------------

class Plot : public testing::Test {
protected:
    void SetUp() override {
#ifndef ORTHOPOSE_HAVE_GNUPLOT
        // A skip in SetUp keeps the test body from running, so the tests below may take gnuplot
        // for granted.
        GTEST_SKIP() << "gnuplot was not found when this was built";
#endif
    }
};

TEST_F(Plot, DrawsAnSvgWithEverySolver) {
    const fs::path path = FreshDirectory("plot_svg") / "eval.svg";
    eval::WritePlot(path.string(), kInfo, Results(), kSolvers);
    const std::string svg = Read(path);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("it's mine"), std::string::npos) << "the quote survives gnuplot's quoting";
    EXPECT_NE(svg.find("peer"), std::string::npos);
}

TEST_F(Plot, DrawsAPngByExtension) {
    const fs::path path = FreshDirectory("plot_png") / "eval.png";
    eval::WritePlot(path.string(), kInfo, Results(), kSolvers);
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    // A PNG file starts with the byte 0x89 followed by the letters PNG, so the comparison begins
    // at the second byte.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

TEST_F(Plot, TakesAnyFileNameLiterally) {
    // Were the name pasted into the script or a shell command, this would
    // end the string and run a command that makes "pwned".
    const fs::path dir = FreshDirectory("plot_name");
    // The first quote would close a gnuplot string, and $(...) would be expanded by a shell even
    // within double quotes. The name still ends in .svg, so the format is recognised.
    const std::string name = "a'; system('touch pwned'); print '$(touch pwned2) \".svg";
    eval::WritePlot((dir / name).string(), kInfo, Results(), kSolvers);
    EXPECT_TRUE(fs::exists(dir / name));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    // A command could run in the test's working directory as well as beside the plot, so both
    // places are searched.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
}

TEST_F(Plot, ReplacesAnOldPlotWholeAndLeavesNothingElse) {
    const fs::path dir = FreshDirectory("plot_replace");
    const fs::path path = dir / "eval.svg";
    // Gives the plot something to replace; a single entry afterwards means that no script, data or
    // temporary file stayed beside it.
    std::ofstream(path) << "old";
    eval::WritePlot(path.string(), kInfo, Results(), kSolvers);
    const std::string svg = Read(path);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_EQ(Entries(dir), 1);
    // Opaque white behind everything, the title, and each solver's colour
    // (the palette's first two) in solid and dashed strokes.
    EXPECT_NE(svg.find("fill=\"#ffffff\""), std::string::npos);
    EXPECT_NE(svg.find("Pose error against distance"), std::string::npos);
    // Written with the padding that gnuplot puts into its SVG, which a plain text search has to
    // match blank for blank.
    EXPECT_NE(svg.find("stroke='rgb(230, 159,   0)'"), std::string::npos);
    EXPECT_NE(svg.find("stroke='rgb( 86, 180, 233)'"), std::string::npos);
    EXPECT_NE(svg.find("stroke-dasharray"), std::string::npos);
}

TEST_F(Plot, CheckPlotterFindsBothTerminals) {
    EXPECT_NO_THROW(eval::CheckPlotter(eval::PlotFormat::kSvg));
    EXPECT_NO_THROW(eval::CheckPlotter(eval::PlotFormat::kPng));
}

// Uses TEST without the fixture, since it hides gnuplot anyway and so also runs where none is
// installed.
TEST(PlotWithoutGnuplot, IsAnError) {
    const char* saved = std::getenv("PATH");
    const std::string path = saved ? saved : "";
    setenv("PATH", FreshDirectory("empty_path").c_str(), 1);
    const fs::path out = FreshDirectory("plot_none") / "eval.svg";
    EXPECT_THROW(eval::WritePlot(out.string(), kInfo, Results(), kSolvers), std::runtime_error);
    setenv("PATH", path.c_str(), 1);
    // The failed attempt must not leave an empty or partial file under the target's name.
    EXPECT_FALSE(fs::exists(out));

    // An old plot stays as it was.
    std::ofstream(out) << "old";
    WithoutGnuplot("empty_path_old", [&] {
        EXPECT_THROW(eval::WritePlot(out.string(), kInfo, Results(), kSolvers), std::runtime_error);
    });
    EXPECT_EQ(Read(out), "old");
}

TEST(PlotWithoutGnuplot, LeavesNoTemporaryFilesBehind) {
    const fs::path tmp = FreshDirectory("tmpdir");
    const fs::path empty = FreshDirectory("empty_path2");
    const char* saved_path = std::getenv("PATH");
    const std::string path = saved_path ? saved_path : "";
    // Temporary files are led into `tmp`, which is also where the plot would go, so one look at
    // that directory covers both.
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("PATH", empty.c_str(), 1);
    EXPECT_THROW(eval::WritePlot((tmp / "x.svg").string(), kInfo, Results(), kSolvers), std::runtime_error);
    setenv("PATH", path.c_str(), 1);
    unsetenv("TMPDIR");
    // Holds after a failure, so the clean-up must also happen when WritePlot leaves by an
    // exception.
    EXPECT_TRUE(fs::is_empty(tmp));
}

} // namespace
