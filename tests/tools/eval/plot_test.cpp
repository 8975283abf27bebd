#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <orthopose/eval/plot.h>

namespace {

using namespace orthopose;
namespace fs = std::filesystem;

eval::Estimate NoAnswer(const eval::Problem&) { return {eval::NoPose(), 0}; }

const eval::SolverAdapter kSolvers[] = {{"it's mine", false, NoAnswer}, {"peer", true, NoAnswer}};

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

const eval::RunInfo kInfo{{}, 3, 1};

fs::path FreshDirectory(const std::string& name) {
    const fs::path dir = fs::path(testing::TempDir()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

class Plot : public testing::Test {
protected:
    void SetUp() override {
#ifndef ORTHOPOSE_HAVE_GNUPLOT
        GTEST_SKIP() << "gnuplot was not found when this was built";
#endif
    }
};

TEST_F(Plot, DrawsAnSvgWithEverySolver) {
    const fs::path path = FreshDirectory("plot_svg") / "eval.svg";
    eval::WritePlot(path.string(), kInfo, Results(), kSolvers);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("<svg"), std::string::npos);
    EXPECT_NE(text.str().find("it's mine"), std::string::npos) << "the quote survives gnuplot's quoting";
    EXPECT_NE(text.str().find("peer"), std::string::npos);
}

TEST_F(Plot, DrawsAPngByExtension) {
    const fs::path path = FreshDirectory("plot_png") / "eval.png";
    eval::WritePlot(path.string(), kInfo, Results(), kSolvers);
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

TEST_F(Plot, TakesAnyFileNameLiterally) {
    // Were the name pasted into the script or a shell command, this would
    // end the string and run a command that makes "pwned".
    const fs::path dir = FreshDirectory("plot_name");
    const std::string name = "a'; system('touch pwned'); print '$(touch pwned2) \".svg";
    eval::WritePlot((dir / name).string(), kInfo, Results(), kSolvers);
    EXPECT_TRUE(fs::exists(dir / name));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
}

TEST(PlotWithoutGnuplot, IsAnError) {
    const char* saved = std::getenv("PATH");
    const std::string path = saved ? saved : "";
    setenv("PATH", FreshDirectory("empty_path").c_str(), 1);
    const fs::path out = FreshDirectory("plot_none") / "eval.svg";
    EXPECT_THROW(eval::WritePlot(out.string(), kInfo, Results(), kSolvers), std::runtime_error);
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(fs::exists(out));
}

TEST(PlotWithoutGnuplot, LeavesNoTemporaryFilesBehind) {
    const fs::path tmp = FreshDirectory("tmpdir");
    const fs::path empty = FreshDirectory("empty_path2");
    const char* saved_path = std::getenv("PATH");
    const std::string path = saved_path ? saved_path : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("PATH", empty.c_str(), 1);
    EXPECT_THROW(eval::WritePlot((tmp / "x.svg").string(), kInfo, Results(), kSolvers), std::runtime_error);
    setenv("PATH", path.c_str(), 1);
    unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(tmp));
}

} // namespace
