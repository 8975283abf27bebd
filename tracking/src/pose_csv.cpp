// SPDX-License-Identifier: MIT
#include <orthopose/tracking/pose_csv.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <system_error>

#include <orthopose/linalg/rotation.h>

namespace orthopose::tracking {

namespace {

// Flattens pose estimates into records and carries those records to and from a twelve-column CSV
// text. FormatPoseCsv builds the whole text in memory and both writers put out that same text;
// reading a file ends in ParsePoseCsv, which stops at the first malformed line with a PoseCsvError
// naming the source and line. The column order is shared knowledge: the field names here, the
// array filled when formatting and the indices used when parsing must all change together.
constexpr const char *kFields[12] = {"time",    "x",       "y",       "z",       "qw",      "qx",
                                     "qy",      "qz",      "sigma_x", "sigma_y", "sigma_z", "status"};

// Appends the shortest decimal that reads back as exactly the same double, independent of the
// locale, so a track survives being written and parsed again.
void append_number(std::string &out, double v)
{
    // The library may print a NaN with a sign or a suffix, so one fixed spelling is written
    // instead.
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "inf" : "-inf";
        return;
    }
    // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308,
    // so the conversion cannot run out of room and ec goes unchecked.
    char buffer[32];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, ptr);
}

} // namespace

bool PoseRecord::has_position() const
{
    return std::isfinite(position[0]) && std::isfinite(position[1]) && std::isfinite(position[2]);
}

// One non-finite component is enough to count as no orientation; ParsePoseCsv relies on this to
// decide whether the norm can be checked.
bool PoseRecord::has_orientation() const
{
    for (double q : orientation)
        if (!std::isfinite(q))
            return false;
    return true;
}

PoseRecord ToRecord(const PoseEstimate &e)
{
    PoseRecord r;
    r.time = e.time;
    r.status = e.status;
    // Without a position whatever the estimate holds as its pose is dropped: the position becomes
    // NaN, and orientation and sigma keep the defaults of a new PoseRecord.
    if (!HasPosition(e.status)) {
        r.position = {PoseEstimate::kNaN, PoseEstimate::kNaN, PoseEstimate::kNaN};
        return r;
    }
    r.position = e.pose.t;
    r.orientation = linalg::QuaternionFromRotation(e.pose.R);
    r.sigma = e.PositionSigma();
    return r;
}

PoseTrack ToTrack(std::span<const PoseEstimate> estimates)
{
    PoseTrack track;
    track.reserve(estimates.size());
    for (const PoseEstimate &e : estimates)
        track.push_back(ToRecord(e));
    return track;
}

PoseCsvError::PoseCsvError(const std::string &file, std::size_t line, const std::string &what)
    : std::runtime_error(file + ": line " + std::to_string(line) + ": " + what), file_(file), line_(line)
{
}

std::string FormatPoseCsv(std::span<const PoseRecord> poses)
{
    std::string out(kPoseCsvHeader);
    out += '\n';
    for (const PoseRecord &r : poses) {
        // Same order as the first eleven names in kFields; ParsePoseCsv picks the values out again
        // by these positions.
        const double values[11] = {r.time,           r.position[0],    r.position[1],    r.position[2],
                                   r.orientation[0], r.orientation[1], r.orientation[2], r.orientation[3],
                                   r.sigma[0],       r.sigma[1],       r.sigma[2]};
        // Every number brings its own trailing comma, so the status word closes the row: eleven
        // commas, twelve fields.
        for (double v : values) {
            append_number(out, v);
            out += ',';
        }
        out += StatusWord(r.status);
        out += '\n';
    }
    return out;
}

void WritePoseCsv(std::ostream &out, std::span<const PoseRecord> poses) { out << FormatPoseCsv(poses); }

// Writes beside the target and renames at the end, so a failure on the way leaves an earlier file
// at path as it was.
void WritePoseCsv(const std::filesystem::path &path, std::span<const PoseRecord> poses)
{
    const std::string text = FormatPoseCsv(poses);
    std::filesystem::path temporary = path;
    // Appending to the name keeps the temporary file in the target's directory, so the rename
    // stays within one directory and never has to copy the data.
    temporary += ".partial";
    {
        // Binary mode keeps the line ends as a bare '\n' on Windows too.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error(path.string() + ": cannot write the poses (cannot create " +
                                     temporary.string() + ")");
        out << text;
        // Buffered data may fail only when it reaches the file; flushing first lets the check
        // below see such an error.
        out.flush();
        if (!out) {
            // The non-throwing overload is used so that a failed removal cannot replace the write
            // error reported next.
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw std::runtime_error(path.string() + ": cannot write the poses");
        }
    }
    // The stream went out of scope above and is closed by now, which Windows needs before the file
    // can be renamed.
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw std::runtime_error(path.string() + ": cannot write the poses: " + ec.message());
    }
}

PoseTrack ParsePoseCsv(std::string_view text, const std::string &source)
{
    PoseTrack track;
    std::size_t line_number = 0;
    bool header_seen = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // The last line may lack its newline. Setting at to end + 1 then steps past the text and
        // ends the loop.
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++line_number;
        // Accepts files with CRLF line ends; only one '\r' is dropped.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The very first line must equal the header exactly; even a blank line before it is
        // refused.
        if (!header_seen) {
            if (line != kPoseCsvHeader)
                throw PoseCsvError(source, line_number,
                                   "expected the header \"" + std::string(kPoseCsvHeader) + "\", found \"" +
                                       std::string(line) + "\"");
            header_seen = true;
            continue;
        }
        // Blank lines are skipped after they were counted, so line numbers in errors still match
        // an editor's.
        if (line.empty())
            continue;
        PoseRecord r;
        double values[11];
        std::size_t field = 0, start = 0;
        // field is the index of the current field and is not advanced on leaving the loop: a row
        // "1,2,3" ends with field at 2 and is reported as 3 fields, a complete row ends at 11.
        for (;; ++field) {
            const std::size_t comma = line.find(',', start);
            const std::string_view value =
                line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
            if (field >= 12)
                throw PoseCsvError(source, line_number, "more than 12 fields");
            if (field < 11) {
                double v = 0;
                // from_chars takes "nan" and "inf" as append_number writes them, but no leading
                // blank or plus sign. Comparing ptr with the end refuses leftovers such as "1.5x";
                // an empty field fails through ec.
                const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
                if (ec != std::errc() || ptr != value.data() + value.size())
                    throw PoseCsvError(source, line_number,
                                       std::string("field ") + kFields[field] + ": expected a number, found \"" +
                                           std::string(value) + "\"");
                values[field] = v;
            } else {
                const auto status = StatusFromWord(value);
                if (!status)
                    throw PoseCsvError(source, line_number,
                                       "field status: expected ok, position_only, too_few, degenerate or "
                                       "no_convergence, found \"" +
                                           std::string(value) + "\"");
                r.status = *status;
            }
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
        if (field != 11)
            throw PoseCsvError(source, line_number,
                               "expected 12 fields, found " + std::to_string(field + 1));
        // Only the time has to be finite; the other numbers may be NaN, which is how a record
        // without a pose is stored.
        if (!std::isfinite(values[0]))
            throw PoseCsvError(source, line_number, "field time: the time must be finite");
        r.time = values[0];
        r.position = {values[1], values[2], values[3]};
        r.orientation = {values[4], values[5], values[6], values[7]};
        r.sigma = {values[8], values[9], values[10]};
        if (r.has_orientation()) {
            const double n = std::sqrt(r.orientation[0] * r.orientation[0] + r.orientation[1] * r.orientation[1] +
                                       r.orientation[2] * r.orientation[2] + r.orientation[3] * r.orientation[3]);
            // The quaternion is checked, not rescaled. (1, 0, 0, 0.001) has norm 1.0000005 and
            // passes; (1, 0, 0, 0.01) has norm 1.00005 and is refused.
            if (std::fabs(n - 1) > 1e-6)
                throw PoseCsvError(source, line_number,
                                   "fields qw..qz: not a unit quaternion (norm " + std::to_string(n) + ")");
        }
        track.push_back(r);
    }
    // Reached without a header only when the text has no characters at all, since any first line
    // either matches or throws.
    if (!header_seen)
        throw PoseCsvError(source, 1, "empty file: expected the header \"" + std::string(kPoseCsvHeader) + "\"");
    return track;
}

PoseTrack ReadPoseCsv(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path.string() + ": cannot open the poses");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error(path.string() + ": cannot read the poses");
    return ParsePoseCsv(text, path.string());
}

} // namespace orthopose::tracking
