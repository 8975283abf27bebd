// SPDX-License-Identifier: MIT
// The outputs of a calibration: the system configuration, the stations
// table, the markdown report and the picture.
#include <orthopose/room/room_report.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <orthopose/formats/system_config.h>
#include <orthopose/testing/room_sim.h>

namespace {

using namespace orthopose;

// A room of three stations, one of the system's never seen, one weak.
const room::RoomResult &calibrated()
{
    // A function-local static: the simulation and calibration run once, at the first call, and the
    // tests share the result. It is const, so no test can change what another sees.
    static const room::RoomResult result = [] {
        sim::RoomSimOptions o;
        o.stations = 3;
        o.samples = 300;
        // Five samples against the 300 of the whole room are what make station 1 come out weak in
        // the tests below.
        o.sparse_station = 1;
        o.sparse_samples = 5;
        o.seed = 21;
        room::RoomInput input = sim::RoomInputOf(sim::SimulateRoom(o));
        // Station 9 gets a calibration, so the system knows it, but no measurement. It must appear
        // in the reports as unseen and have no pose in the configuration.
        input.system.calibs[9] = input.system.calibs[0];
        return room::CalibrateRoom(input);
    }();
    return result;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // A final line break does not yield an extra empty line, so the size is the number of written
    // lines.
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(RoomOutputs, SystemConfigurationRoundTripsWithEveryPlacedStation)
{
    const room::RoomResult &r = calibrated();
    const formats::SystemConfig back = formats::ParseSystemConfig(formats::FormatSystemConfig(r.system), "room");
    // Exact equality, so the numbers must be written with enough digits to read back as the same
    // doubles.
    EXPECT_EQ(back, r.system);
    // Only placed stations have a pose: 0, 1 and the third simulated one, but not 9, although its
    // calibration is in the system.
    ASSERT_EQ(back.geos.size(), 3u);
    EXPECT_EQ(back.geos.count(9), 0u);
    for (const room::StationReport &s : r.stations) {
        if (s.status == room::StationStatus::kUnseen)
            continue;
        EXPECT_EQ(back.geos.at(s.id).origin, s.position);
        EXPECT_EQ(back.geos.at(s.id).rotation, s.rotation);
    }
    // And through a file.
    const auto path = std::filesystem::temp_directory_path() / "orthopose_room_test_system.yaml";
    formats::WriteSystemConfig(path, r.system);
    EXPECT_EQ(formats::ReadSystemConfig(path), r.system);
    std::filesystem::remove(path);
}

TEST(RoomOutputs, StationsTableHasTheHeaderAndOneExactLinePerStation)
{
    const room::RoomResult &r = calibrated();
    const std::vector<std::string> lines = lines_of(room::FormatStationsCsv(r));
    ASSERT_EQ(lines.size(), 1 + r.stations.size());
    EXPECT_EQ(lines[0], "station,x,y,z,sigma_x,sigma_y,sigma_z,sigma_rotation_deg,residual_rms_rad,samples,status");
    for (std::size_t i = 0; i < r.stations.size(); ++i) {
        const room::StationReport &s = r.stations[i];
        std::vector<std::string> fields;
        std::istringstream in(lines[1 + i]);
        for (std::string f; std::getline(in, f, ',');)
            fields.push_back(f);
        ASSERT_EQ(fields.size(), 11u) << lines[1 + i];
        EXPECT_EQ(fields[0], std::to_string(s.id));
        // In the order of the header's columns 1 to 8, from x to residual_rms_rad, so values[k]
        // belongs to fields[1 + k].
        const double values[] = {s.position[0],       s.position[1],       s.position[2],
                                 s.position_sigma[0], s.position_sigma[1], s.position_sigma[2],
                                 s.rotation_sigma_deg, s.residual_rms};
        for (int k = 0; k < 8; ++k) {
            // NaN never compares equal to itself, so an unknown value is checked by its text. All
            // other values must parse back to the exact double.
            if (std::isnan(values[k]))
                EXPECT_EQ(fields[1 + k], "nan");
            else
                EXPECT_EQ(std::strtod(fields[1 + k].c_str(), nullptr), values[k]) << "field " << 1 + k;
        }
        EXPECT_EQ(fields[9], std::to_string(s.samples));
        EXPECT_EQ(fields[10], room::StationStatusName(s.status));
    }
    EXPECT_EQ(lines[2].substr(lines[2].rfind(',') + 1), "weak");
    EXPECT_EQ(lines[4], "9,nan,nan,nan,nan,nan,nan,nan,nan,0,unseen");
}

TEST(RoomOutputs, ReportNamesTheWeakAndUnseenStations)
{
    const std::string text = room::FormatRoomReport(calibrated());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("# Room calibration\n", 0), 0u);
    EXPECT_NE(text.find("- Station 1 is weak"), std::string::npos) << text;
    EXPECT_NE(text.find("- Station 9 is unseen"), std::string::npos) << text;
    EXPECT_NE(text.find("| 0 | ok |"), std::string::npos) << text;
    // Matches the leading digits only; whatever digits follow are left open.
    EXPECT_NE(text.find("Layout scale: 1.03"), std::string::npos) << text;
}

TEST(RoomOutputs, PictureDrawsBothViewsAndEveryPlacedStation)
{
    const room::RoomResult &r = calibrated();
    const std::string svg = room::FormatRoomPicture(r);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    // The closing tag and its line break are seven characters, so nothing may follow them.
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_NE(svg.find(">Top view<"), std::string::npos);
    EXPECT_NE(svg.find(">Side view<"), std::string::npos);
    EXPECT_NE(svg.find(">1 unseen, not drawn<"), std::string::npos);
    // Each placed station: one ring per view, labelled.
    std::size_t rings = 0;
    // Each search starts one past the last match, so every ring is counted once: three placed
    // stations in two views give six.
    for (std::size_t at = svg.find("<ellipse"); at != std::string::npos; at = svg.find("<ellipse", at + 1))
        ++rings;
    EXPECT_EQ(rings, 2 * 3u);
    // The unseen station has NaN for its position; had it been drawn, its coordinates would show
    // up as this text.
    EXPECT_EQ(svg.find("nan"), std::string::npos);
}

TEST(RoomOutputs, WritersReplaceTheFileOrNameIt)
{
    const room::RoomResult &r = calibrated();
    const auto dir = std::filesystem::temp_directory_path() / "orthopose_room_writers";
    std::filesystem::create_directories(dir);
    const auto csv = dir / "stations.csv";
    {
        // The unnamed stream closes at the end of the statement, so the old text is on disk before
        // the writer runs. The comparison below covers the whole file, so none of it may remain.
        std::ofstream(csv) << "old content that is longer than the new one would be, surely, "
                              "because it goes on and on and on and on and on and on and on\n";
    }
    room::WriteStationsCsv(csv, r);
    std::ifstream in(csv);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), room::FormatStationsCsv(r));
    // Nothing left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    // The parent folder does not exist, so the writer has to throw, and the message must carry the
    // file's name for the user to act on. ADD_FAILURE does not leave the test, so the folder is
    // still removed below.
    try {
        room::WriteRoomReport(dir / "no such folder" / "report.md", r);
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("report.md"), std::string::npos) << e.what();
    }
    std::filesystem::remove_all(dir);
}

} // namespace
