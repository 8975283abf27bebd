/*
 * Checks that a file is replaced in one step or left alone, and that a path which cannot be
 * written is reported with its reason. Each test works in a fresh directory of its own and counts
 * the entries afterwards, which shows up any temporary file left behind. WriteAtomically hands an
 * open stream to a callback, and the tests look at the target during the callback, after it
 * returns and after it throws.
 */
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <orthopose/eval/output_file.h>

#include "test_files.h"

namespace {

using namespace orthopose;
namespace fs = std::filesystem;

using eval_test::Entries;
using eval_test::FreshDirectory;
using eval_test::Read;

// Returns the text of the runtime_error that the call throws, or an empty string if it throws
// nothing. An exception of another type passes through and fails the test.
std::string Message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(WriteAtomically, ReplacesTheFileWholeOrNotAtAllAndLeavesNothingElse) {
    const fs::path dir = FreshDirectory("atomic_replace");
    const fs::path file = dir / "out.csv";
    std::ofstream(file) << "old\n";
    eval::WriteAtomically(file.string(), [&](std::FILE* out) {
        std::fputs("new\n", out);
        // Until the write is done the old file stays as it was.
        EXPECT_EQ(Read(file), "old\n");
    });
    EXPECT_EQ(Read(file), "new\n");
    EXPECT_EQ(Entries(dir), 1);

    // A writer that throws leaves the file as it was.
    const auto interrupted = [](std::FILE* out) {
        std::fputs("half a fi", out);
        // A logic_error differs from the runtime_error used for unwritable paths, so this also
        // shows that the writer's own exception reaches the caller.
        throw std::logic_error("interrupted");
    };
    EXPECT_THROW(eval::WriteAtomically(file.string(), interrupted), std::logic_error);
    EXPECT_EQ(Read(file), "new\n");
    EXPECT_EQ(Entries(dir), 1);
}

TEST(WriteAtomically, KeepsThePermissionsOfTheFileItReplaces) {
    const fs::path dir = FreshDirectory("atomic_mode");
    const fs::path file = dir / "out.csv";
    std::ofstream(file) << "old\n";
    // Mode 0640 is not what a new file would get under the common umask 022, so a match means the
    // mode was carried over.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    eval::WriteAtomically(file.string(), [](std::FILE* out) { std::fputs("new\n", out); });
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A new file gets what the umask leaves, as one that fopen makes would.
    const mode_t mask = umask(022);
    const fs::path fresh = dir / "fresh.csv";
    eval::WriteAtomically(fresh.string(), [](std::FILE* out) { std::fputs("new\n", out); });
    umask(mask);
    EXPECT_EQ(fs::status(fresh).permissions(), static_cast<fs::perms>(0644));
}

TEST(OutputFile, AFileThatCannotBeWrittenIsNamedWithTheReason) {
    const fs::path dir = FreshDirectory("atomic_fail");
    const struct {
        const char* what;
        std::string path;
        std::string reason;
    } cases[] = {
        {"no such folder", (dir / "missing" / "out.csv").string(), "No such file or directory"},
        {"a folder", dir.string(), "it is a directory"},
        {"a name ending in a slash", dir.string() + "/", "the name ends in a slash"},
    };
    for (const auto& c : cases) {
        // The check made beforehand and the write itself must give the same message.
        const std::string expected = "cannot write " + c.path + ": " + c.reason;
        EXPECT_EQ(Message([&] { eval::CheckWritable(c.path); }), expected) << c.what;
        EXPECT_EQ(Message([&] { eval::WriteAtomically(c.path, [](std::FILE*) {}); }), expected) << c.what;
    }
    EXPECT_EQ(Entries(dir), 0);

    // A folder that can be written passes the check and keeps no trace of it.
    EXPECT_NO_THROW(eval::CheckWritable((dir / "out.csv").string()));
    EXPECT_EQ(Entries(dir), 0);
}

} // namespace
