// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orthopose/eval/report.h>

namespace {

using namespace orthopose;
using eval::kDegree;

eval::Estimate NoAnswer(const eval::Problem&) { return {eval::NoPose(), 0}; }

const eval::SolverAdapter kSolvers[] = {{"first", false, NoAnswer}, {"second", true, NoAnswer}};

// Two settings; scene i lies 10 i + 5 degrees off axis, solver k is k + i mm
// off. The noisy setting's scenes have a bound of 1 mm and 0.1 degrees.
std::vector<eval::SettingResult> Results() {
    std::vector<eval::SettingResult> results;
    for (double noise : {0.0, 1e-4}) {
        eval::SettingResult r{{2, noise}, {}};
        const double mm2 = noise > 0 ? 1 : 0, deg2 = noise > 0 ? 0.01 : 0;
        for (int i = 0; i < 6; ++i)
            r.scenes.push_back({(10 * i + 5) * kDegree,
                                8 + i,
                                {{double(i), 0.5, 1e-4, 3e-6, i == 5, mm2, deg2},
                                 {1.0 + i, 0.25, 2e-4, 5e-6, false, mm2, deg2}}});
        results.push_back(r);
    }
    return results;
}

const eval::RunInfo kInfo{{}, 6, 2};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(FormatNumber, GivesThreeDigitsAndNamesNonFiniteValues) {
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {0, "0"},         {0.123456, "0.123"}, {1.5e-7, "1.5e-07"}, {45.46, "45.5"},  {812.4, "812"},
        {4385.2, "4385"}, {-2.5, "-2.5"},      {std::numeric_limits<double>::infinity(), "inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval::FormatNumber(c.v), c.text) << c.v;
}

TEST(WriteMarkdown, GivesEveryRowAsManyCellsAsItsHeader) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    eval::WriteMarkdown(out, kInfo, Results(), kSolvers);
    std::fclose(out);
    const std::string text(buffer, size);
    std::free(buffer);

    // Two tables; each row a setting and solver, with the header's cell count.
    std::vector<std::vector<std::string>> tables;
    std::size_t header_cells = 0;
    bool in_table = false;
    for (const std::string& line : Lines(text)) {
        if (line.empty() || line[0] != '|') {
            in_table = false;
            continue;
        }
        const std::size_t cells = std::count(line.begin(), line.end(), '|') - 1;
        if (!in_table) {
            tables.emplace_back();
            header_cells = cells;
            in_table = true;
        } else {
            EXPECT_EQ(cells, header_cells) << line;
        }
        tables.back().push_back(line);
    }
    ASSERT_EQ(tables.size(), 2u) << text;
    for (const auto& table : tables) {
        ASSERT_EQ(table.size(), 2 + 2 * 2u) << "header, rule, 2 settings x 2 solvers";
        EXPECT_EQ(table[2].rfind("| 2 | 0 | first |", 0), 0u) << table[2];
        EXPECT_EQ(table[5].rfind("| 2 | 0.0001 | second |", 0), 0u) << table[5];
    }
    // Solver "first" fails on one scene of six.
    EXPECT_NE(tables[0][2].find("| 16.7 |"), std::string::npos) << tables[0][2];
    // The bound and the efficiencies close the row, "-" without noise:
    // "second" is 1 to 6 mm off, RMS sqrt(91 / 6) = 3.89 mm against 1 mm,
    // and 0.25 degrees against 0.1.
    EXPECT_NE(tables[0][0].find("| position bound (mm) | rotation bound (°) | position efficiency | "
                                "rotation efficiency |"),
              std::string::npos)
        << tables[0][0];
    EXPECT_NE(tables[0][3].find("| - | - | - | - |"), std::string::npos) << tables[0][3];
    EXPECT_NE(tables[0][5].find("| 1 | 0.1 | 3.89 | 2.5 |"), std::string::npos) << tables[0][5];
    EXPECT_NE(text.find("6 scenes per setting"), std::string::npos);
}

TEST(WriteCsv, WritesALinePerSettingSolverAndBand) {
    const std::string path = testing::TempDir() + "report_test.csv";
    eval::WriteCsv(path, kInfo, Results(), kSolvers);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<std::string> lines = Lines(text.str());
    ASSERT_EQ(lines.size(), 1 + 2 * 2 * 4u) << "header, then settings x solvers x (all and three bands)";
    EXPECT_EQ(lines[0].rfind("distance_m,noise_rad,fov_deg,band_deg,solver,scenes,", 0), 0u);
    // Setting 1, solver "first", all scenes: 6 scenes, mean 10.5 sensors,
    // one failure, median position 2.5 mm.
    EXPECT_EQ(lines[1].rfind("2,0,60,all,first,6,10.5,1,0.166666667,2.5,", 0), 0u) << lines[1];
    // Its band 20-40 holds the scenes at 25 and 35 degrees.
    EXPECT_EQ(lines[3].rfind("2,0,60,20-40,first,2,10.5,0,0,2.5,", 0), 0u) << lines[3];
    // The noisy setting's "second", all scenes, ends in its RMS errors, the
    // bound and the efficiencies.
    EXPECT_NE(lines[0].find(",us_per_solve,position_rms_mm,rotation_rms_deg,bound_position_mm,bound_rotation_deg,"
                            "position_efficiency,rotation_efficiency"),
              std::string::npos);
    const std::string tail = ",3.89444048,0.25,1,0.1,3.89444048,2.5";
    ASSERT_EQ(lines[13].rfind("2,0.0001,60,all,second,", 0), 0u) << lines[13];
    EXPECT_EQ(lines[13].substr(lines[13].size() - tail.size()), tail) << lines[13];
    std::filesystem::remove(path);
}

// Results of real stations begin every row and line with the station, and
// say what each solver read; those of the ideal station do not.
TEST(WriteMarkdown, NamesTheStationOfEachRowOfARealStationsRun) {
    std::vector<eval::SettingResult> results = Results();
    results[0].setting.station = STATION_LH1;
    results[1].setting.station = STATION_LH2;
    eval::RunInfo info = kInfo;
    info.options.axis_dropout = 0.25;
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    eval::WriteMarkdown(out, info, results, kSolvers);
    std::fclose(out);
    const std::string text(buffer, size);
    std::free(buffer);
    EXPECT_NE(text.find("| station | distance (m) | noise (rad) | solver |"), std::string::npos) << text;
    EXPECT_NE(text.find("| LH1 | 2 | 0 | first |"), std::string::npos) << text;
    EXPECT_NE(text.find("| LH2 | 2 | 0.0001 | second |"), std::string::npos) << text;
    EXPECT_NE(text.find("lost with probability 0.25"), std::string::npos) << text;

    const std::string path = testing::TempDir() + "report_stations_test.csv";
    eval::WriteCsv(path, info, results, kSolvers);
    std::ifstream in(path);
    std::stringstream csv;
    csv << in.rdbuf();
    const std::vector<std::string> lines = Lines(csv.str());
    EXPECT_EQ(lines.at(0).rfind("station,distance_m,noise_rad,", 0), 0u) << lines[0];
    EXPECT_EQ(lines.at(1).rfind("LH1,2,0,60,all,first,", 0), 0u) << lines[1];
    EXPECT_EQ(lines.at(13).rfind("LH2,2,0.0001,60,all,second,", 0), 0u) << lines[13];
    std::filesystem::remove(path);

    out = open_memstream(&buffer, &size);
    eval::WriteMarkdown(out, kInfo, Results(), kSolvers);
    std::fclose(out);
    const std::string ideal(buffer, size);
    std::free(buffer);
    EXPECT_EQ(ideal.find("| station |"), std::string::npos);
    EXPECT_EQ(ideal.find("Real stations"), std::string::npos);
}

TEST(WriteCsv, ThrowsWhenTheFileCannotBeWritten) {
    EXPECT_THROW(eval::WriteCsv(testing::TempDir() + "no/such/dir/x.csv", kInfo, Results(), kSolvers),
                 std::runtime_error);
}

} // namespace
