// SPDX-License-Identifier: MIT
// The .npy reader: the header variants NumPy writes, the data, and an error
// that names the byte and what was expected for every way a file can break.
#include <orthopose/formats/npy.h>

#include <gtest/gtest.h>
#include <test_support/scratch_dir.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fmt = orthopose::formats;

// A file of the given version and header dict, padded as NumPy pads, with
// `count` doubles 0.5, 1.5, 2.5, ... after it.
std::vector<std::uint8_t> File(int major, const std::string &dict, std::size_t count)
{
    // Version 1 keeps the header length in 2 bytes and the later versions in 4, so the header text
    // starts at byte 10 or at byte 12.
    const int length_size = major == 1 ? 2 : 4;
    std::string header = dict;
    // The 1 counts the newline added after the loop, so that the data start on a multiple of 64.
    // The 59 characters of the dict with shape (2, 4) give 8 + 2 + 59 + 1 = 70 in version 1, so 58
    // blanks bring the data to byte 128.
    while ((8 + length_size + header.size() + 1) % 64 != 0)
        header += ' ';
    header += '\n';
    std::vector<std::uint8_t> bytes = {0x93, 'N', 'U', 'M', 'P', 'Y', std::uint8_t(major), 0};
    // The length goes in low byte first and counts the blanks and the newline: 118 for that dict
    // becomes 0x76, 0x00.
    for (int i = 0; i < length_size; ++i)
        bytes.push_back(std::uint8_t(header.size() >> (8 * i)));
    bytes.insert(bytes.end(), header.begin(), header.end());
    for (std::size_t i = 0; i < count; ++i) {
        const double v = 0.5 + double(i);
        std::uint8_t b[8];
        // The copy keeps the byte order of the machine, which is the one '<f8' names on a
        // little-endian host.
        std::memcpy(b, &v, 8);
        bytes.insert(bytes.end(), b, b + 8);
    }
    return bytes;
}

TEST(Npy, ReadsTheHeadersNumPyWrites)
{
    struct Case {
        const char *name;
        int major;
        std::string dict;
        std::vector<std::size_t> shape;
    };
    const Case cases[] = {
        {"version 1.0, N x 4", 1, "{'descr': '<f8', 'fortran_order': False, 'shape': (3, 4), }", {3, 4}},
        {"version 2.0", 2, "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 4), }", {2, 4}},
        {"version 3.0", 3, "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 4), }", {2, 4}},
        {"keys in another order, no trailing comma", 1, "{'shape': (5,), 'fortran_order': False, 'descr': '<f8'}",
         {5}},
        {"a scalar", 1, "{'descr': '<f8', 'fortran_order': False, 'shape': (), }", {}},
        {"double quotes and no blanks", 1, "{\"descr\":\"<f8\",\"fortran_order\":False,\"shape\":(2,3)}", {2, 3}},
        {"the byte order left to the machine", 1, "{'descr': '|f8', 'fortran_order': False, 'shape': (1, 1), }",
         {1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from 1 gives the scalar shape () its one value; (3, 4) gives 12.
        std::size_t count = 1;
        for (std::size_t d : c.shape)
            count *= d;
        const fmt::NpyArray a = fmt::ParseNpy(File(c.major, c.dict, count), "test.npy");
        EXPECT_EQ(a.shape, c.shape);
        // A wrong size has to end the test here, because the loop below indexes up to count.
        ASSERT_EQ(a.values.size(), count);
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(a.values[i], 0.5 + double(i));
    }
}

// The values run from 0.5 to 5.5 in file order. With 3 columns, at(1, 0) is element 1 * 3 + 0 = 3,
// which holds 3.5, and at(0, 2) is element 2. Taken by columns they would be 1.5 and 4.5, so
// swapped axes fail.
TEST(Npy, RowsAndColumnsAreCOrder)
{
    const fmt::NpyArray a =
        fmt::ParseNpy(File(1, "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }", 6), "m.npy");
    EXPECT_EQ(a.rows(), 2u);
    EXPECT_EQ(a.columns(), 3u);
    EXPECT_EQ(a.at(1, 0), 3.5);
    EXPECT_EQ(a.at(0, 2), 2.5);
}

TEST(Npy, WritesWhatItReadsBackBitForBit)
{
    fmt::NpyArray a;
    a.shape = {3, 4};
    // Values such as (8/7)/2 for i = 1 have no finite binary form and fill the whole mantissa, so
    // a loss of low bits on the way would show.
    for (int i = 0; i < 12; ++i)
        a.values.push_back(i == 5 ? std::numeric_limits<double>::quiet_NaN() : std::ldexp(1.0 + i / 7.0, -i));
    const std::vector<std::uint8_t> bytes = fmt::EncodeNpy(a);
    // The 12 values take 96 bytes, which is 0 modulo 16, so this holds when the bytes before them
    // fill whole blocks of 16.
    EXPECT_EQ(bytes.size() % 16, (12 * 8) % 16) << "the data start on a multiple of 64 bytes";
    const fmt::NpyArray b = fmt::ParseNpy(bytes, "round.npy");
    EXPECT_EQ(b.shape, a.shape);
    // A NaN is unequal even to itself, so element 5 is tested with isnan. The others are finite
    // and not zero, so equal means the same bits.
    for (int i = 0; i < 12; ++i)
        if (i == 5)
            EXPECT_TRUE(std::isnan(b.values[i]));
        else
            EXPECT_EQ(b.values[i], a.values[i]);
    // Now 11 values stand against a shape that needs 3 * 4 = 12, which the encoder must refuse.
    a.values.pop_back();
    EXPECT_THROW(fmt::EncodeNpy(a), std::invalid_argument);
}

TEST(Npy, EveryBrokenFileIsAnErrorThatSaysWhereAndWhat)
{
    // In version 1 this dict puts the header text at byte 10 and the data at byte 128, the offsets
    // that the cases below expect.
    const std::string good = "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 4), }";
    std::vector<std::uint8_t> truncated_length = File(1, good, 8);
    // 9 bytes leave the 8 of magic and version and just one of the two length bytes.
    truncated_length.resize(9);
    std::vector<std::uint8_t> long_header = File(1, good, 8);
    // The header now claims 65535 bytes in a file of 128 + 64 = 192.
    long_header[8] = 0xff, long_header[9] = 0xff;
    std::vector<std::uint8_t> not_npy = File(1, good, 8);
    not_npy[1] = 'X';
    std::vector<std::uint8_t> version = File(1, good, 8);
    version[6] = 4;
    // An offset of 0 leaves the reported offset unchecked; the message is compared in each case.
    struct Case {
        const char *name;
        std::vector<std::uint8_t> bytes;
        std::size_t offset;
        const char *what;
    };
    // The float32 file carries 4 doubles, the 32 bytes that 8 float32 values need, so its size
    // fits and the type alone is wrong. Some header cases have no data at all: the fault in the
    // header must be reported before the missing data.
    const Case cases[] = {
        {"not the magic", not_npy, 0, "not a .npy file"},
        {"an unknown version", version, 6, "format version 4.0"},
        {"the file ends in the length", truncated_length, 8, "ends inside the header length"},
        {"a header past the end", long_header, 8, "runs past the end"},
        {"float32", File(1, "{'descr': '<f4', 'fortran_order': False, 'shape': (2, 4), }", 4), 10, "'<f4'"},
        {"big-endian", File(1, "{'descr': '>f8', 'fortran_order': False, 'shape': (2, 4), }", 8), 10, "'>f8'"},
        {"Fortran order", File(1, "{'descr': '<f8', 'fortran_order': True, 'shape': (2, 4), }", 8), 10,
         "Fortran order"},
        {"data short by one value", File(1, good, 7), 128, "the shape holds 8 values (64 bytes), the file has 56"},
        {"data long by one value", File(1, good, 9), 128, "the file has 72"},
        {"no shape", File(1, "{'descr': '<f8', 'fortran_order': False, }", 0), 10, "no 'shape'"},
        {"a key twice", File(1, "{'descr': '<f8', 'descr': '<f8', 'fortran_order': False, 'shape': (1,)}", 1), 0,
         "'descr' twice"},
        {"an unknown key", File(1, "{'descr': '<f8', 'fortran_order': False, 'shape': (1,), 'x': 1}", 1), 0,
         "unknown key 'x'"},
        {"a negative dimension", File(1, "{'descr': '<f8', 'fortran_order': False, 'shape': (-1, 4)}", 0), 0,
         "expected a dimension"},
        {"a shape not closed", File(1, "{'descr': '<f8', 'fortran_order': False, 'shape': (2 4)}", 0), 0,
         "',' or ')' in the shape"},
        {"not a boolean", File(1, "{'descr': '<f8', 'fortran_order': 0, 'shape': (2,)}", 0), 0,
         "expected True or False"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            fmt::ParseNpy(c.bytes, "bad.npy");
            // Reached when the parser accepts the bytes. It records a failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const fmt::NpyError &e) {
            EXPECT_EQ(e.file(), "bad.npy");
            if (c.offset) {
                EXPECT_EQ(e.offset(), c.offset);
            }
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
            // rfind from position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(std::string(e.what()).rfind("bad.npy: byte ", 0), 0u) << e.what();
        }
    }
}

TEST(Npy, ReadsAFileAndNamesAMissingOne)
{
    orthopose::test::ScratchDir dir("npy_test");
    fmt::NpyArray a;
    a.shape = {1, 4};
    a.values = {1000, 1, 2, 3};
    const std::vector<std::uint8_t> bytes = fmt::EncodeNpy(a);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before ReadNpy opens it. Binary mode keeps bytes equal to a newline from being
    // translated.
    std::ofstream(dir / "m.npy", std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                         std::streamsize(bytes.size()));
    EXPECT_EQ(fmt::ReadNpy(dir / "m.npy").values, a.values);
    try {
        fmt::ReadNpy(dir / "missing.npy");
        ADD_FAILURE() << "no error";
    } catch (const fmt::NpyError &e) {
        // The directory comes before the file name in the message, so this looks for a part of it
        // and not for a prefix.
        EXPECT_NE(std::string(e.what()).find("missing.npy: byte 0: cannot open"), std::string::npos) << e.what();
    }
}

} // namespace
