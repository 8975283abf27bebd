// SPDX-License-Identifier: MIT
// The drone tools' system configuration: a strict reader over yaml-cpp's
// nodes that names the line of every fault, and a writer whose numbers read
// back exactly, in the form the drone tools' Python side writes and reads.
#include <orthopose/formats/system_config.h>

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>

namespace orthopose::formats {
namespace {

// The reader compares against this text and the writer emits it, so changing it changes which
// files are accepted and which are produced together. The same holds for kVersion.
constexpr std::string_view kType = "lighthouse_system_configuration";
constexpr std::string_view kVersion = "1";

// The sweep calibration's keys, in the file's order, with their members.
struct SweepKey {
    const char *name;
    double SweepCalibration::*member;
};
// This one table drives comparison, reading and writing, so a member of SweepCalibration that is
// left out here is neither compared, read nor written. The key list in Reader::calibration spells
// the same names again: a new key has to go into both, or the reader refuses it as unexpected.
constexpr SweepKey kSweepKeys[] = {
    {"curve", &SweepCalibration::curve},         {"gibmag", &SweepCalibration::gibmag},
    {"gibphase", &SweepCalibration::gibphase},   {"ogeemag", &SweepCalibration::ogeemag},
    {"ogeephase", &SweepCalibration::ogeephase}, {"phase", &SweepCalibration::phase},
    {"tilt", &SweepCalibration::tilt},
};

// Plain == on doubles: 0.0 equals -0.0, and a NaN makes two calibrations differ even when one is a
// copy of the other.
bool same(const SweepCalibration &a, const SweepCalibration &b)
{
    for (const SweepKey &k : kSweepKeys)
        if (!(a.*k.member == b.*k.member))
            return false;
    return true;
}

// ---- Reading -------------------------------------------------------------------

// The reader's position: the file, and the path of keys down to a node, for
// messages such as "calibs[0].sweeps[1].tilt".
class Reader {
public:
    explicit Reader(const std::string &source) : source_(source) {}

    [[noreturn]] void fail(const YAML::Node &at, const std::string &path, const std::string &what) const
    {
        const YAML::Mark m = at.Mark();
        throw SystemConfigError(source_, m.line + 1, m.column + 1, (path.empty() ? "" : path + ": ") + what);
    }

    static std::string found(const YAML::Node &n)
    {
        switch (n.Type()) {
        case YAML::NodeType::Map: return "a map";
        case YAML::NodeType::Sequence: return "a sequence";
        // yaml-cpp gives a quoted scalar the tag "!". Saying so in the message explains why '2' in
        // quotes is refused where a plain 2 is taken.
        case YAML::NodeType::Scalar: return (n.Tag() == "!" ? "the quoted '" : "'") + n.Scalar() + "'";
        default: return "nothing";
        }
    }

    // The map's entries, checked against the keys it may hold (any when
    // allowed is empty) and for repeats; a missing key is an error in get.
    void expect_map(const YAML::Node &n, const std::string &path, std::initializer_list<const char *> allowed) const
    {
        if (!n.IsMap())
            fail(n, path, "expected a map, found " + found(n));
        // Repeats are caught here because find stops at the first match, so a second value would
        // otherwise be dropped without a word.
        std::set<std::string> seen;
        for (const auto &entry : n) {
            const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : std::string();
            if (!entry.first.IsScalar())
                fail(entry.first, path, "expected a key, found " + found(entry.first));
            if (!seen.insert(key).second)
                fail(entry.first, path, "the key '" + key + "' appears twice");
            // An empty list starts out as known, which lets the station ids under calibs and geos
            // through; stations checks those itself. The list text is built along the way for the
            // message.
            bool known = allowed.size() == 0;
            std::string list;
            for (const char *a : allowed) {
                known = known || key == a;
                list += (list.empty() ? "" : ", ") + std::string(a);
            }
            if (!known)
                fail(entry.first, path, "unexpected key '" + key + "' (expected " + list + ")");
        }
    }

    // The entry of key in a map that expect_map has checked; undefined nodes
    // when there is none.
    static std::pair<YAML::Node, YAML::Node> find(const YAML::Node &map, const char *key)
    {
        // Returns the key node along with the value, since get needs the key's position for its
        // message. Keys are compared as text, which relies on expect_map having refused keys that
        // are not scalars.
        for (const auto &entry : map)
            if (entry.first.Scalar() == key)
                return {entry.first, entry.second};
        return {YAML::Node(YAML::NodeType::Undefined), YAML::Node(YAML::NodeType::Undefined)};
    }

    // The value of key, which must be there and not empty. An empty value is
    // blamed on its key: yaml-cpp places it at the next token.
    YAML::Node get(const YAML::Node &map, const std::string &path, const char *key) const
    {
        const auto [k, value] = find(map, key);
        // Absent and empty are separate faults: a missing key can be blamed only on the map that
        // should hold it, while "uid:" with nothing after it is a defined node holding null and is
        // reported at the key itself.
        if (!value.IsDefined())
            fail(map, path, std::string("missing key '") + key + "'");
        if (value.IsNull())
            fail(k, (path.empty() ? "" : path + ".") + key, "no value");
        return value;
    }

    // A plain (unquoted) scalar's text.
    std::string plain(const YAML::Node &n, const std::string &path, const std::string &expected) const
    {
        // The tag is tested as well as the kind, because Scalar() gives the same text for 2 and
        // '2'.
        if (!n.IsScalar() || n.Tag() == "!")
            fail(n, path, "expected " + expected + ", found " + found(n));
        return n.Scalar();
    }

    double number(const YAML::Node &n, const std::string &path) const
    {
        const std::string s = plain(n, path, "a number");
        const char *first = s.data(), *last = s.data() + s.size();
        // from_chars takes a leading minus but not a plus, so a plus is stepped over first: "+1.5"
        // reads as 1.5.
        if (first != last && *first == '+')
            ++first;
        double v = 0;
        const auto [ptr, ec] = std::from_chars(first, last, v);
        // Three different faults end here: text that is no number or is out of a double's range
        // (ec), text left over after the number as in "1.5x" (ptr), and the words inf and nan,
        // which from_chars accepts but isfinite refuses.
        if (ec != std::errc() || ptr != last || !std::isfinite(v))
            fail(n, path, "expected a finite number, found " + found(n));
        return v;
    }

    // An unsigned integer up to max, in decimal.
    std::uint64_t unsigned_integer(const YAML::Node &n, const std::string &path, std::uint64_t max,
                                   const std::string &expected) const
    {
        const std::string s = plain(n, path, expected);
        std::uint64_t v = 0;
        const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // from_chars takes no sign for an unsigned type, so "-1" and "+1" fail through ec, and
        // "0x10" fails because parsing stops at the x. Leading zeros pass: "007" is 7.
        if (s.empty() || ec != std::errc() || ptr != s.data() + s.size() || v > max)
            fail(n, path, "expected " + expected + ", found " + found(n));
        return v;
    }

    template <std::size_t N>
    std::array<double, N> numbers(const YAML::Node &n, const std::string &path) const
    {
        // The count is added to the message only for a sequence, giving for example "expected a
        // sequence of 3 numbers, found a sequence of 2".
        if (!n.IsSequence() || n.size() != N)
            fail(n, path, "expected a sequence of " + std::to_string(N) + " numbers, found " + found(n) +
                              (n.IsSequence() ? " of " + std::to_string(n.size()) : ""));
        std::array<double, N> out{};
        for (std::size_t i = 0; i < N; ++i)
            out[i] = number(n[i], path + "[" + std::to_string(i) + "]");
        return out;
    }

    // The station maps under calibs and geos: integer ids to entries.
    template <class Entry, class ReadEntry>
    std::map<int, Entry> stations(const YAML::Node &n, const std::string &path, ReadEntry read_entry) const
    {
        expect_map(n, path, {});
        std::map<int, Entry> out;
        for (const auto &entry : n) {
            // The cast to int cannot overflow, because the limit passed is the largest int.
            const int id = int(unsigned_integer(entry.first, path, std::numeric_limits<int>::max(),
                                                "a station id (an integer, 0 or more)"));
            // expect_map compares keys as text, so "1" and "01" get past it as different keys;
            // they are the same station once read as numbers.
            if (out.count(id))
                fail(entry.first, path, "station " + std::to_string(id) + " appears twice");
            out[id] = read_entry(entry.second, path + "[" + std::to_string(id) + "]");
        }
        return out;
    }

    StationCalibration calibration(const YAML::Node &n, const std::string &path) const
    {
        // Unknown and repeated keys are reported before missing ones, since the whole map is
        // checked before get asks for its first entry.
        expect_map(n, path, {"sweeps", "uid"});
        StationCalibration c;
        const YAML::Node sweeps = get(n, path, "sweeps");
        const std::string sweeps_path = path + ".sweeps";
        if (!sweeps.IsSequence() || sweeps.size() != 2)
            fail(sweeps, sweeps_path, "expected a sequence of the 2 sweeps, found " + found(sweeps) +
                                          (sweeps.IsSequence() ? " of " + std::to_string(sweeps.size()) : ""));
        for (std::size_t s = 0; s < 2; ++s) {
            const YAML::Node sweep = sweeps[s];
            const std::string sweep_path = sweeps_path + "[" + std::to_string(s) + "]";
            expect_map(sweep, sweep_path, {"curve", "gibmag", "gibphase", "ogeemag", "ogeephase", "phase", "tilt"});
            // The table's member pointer picks the field to fill, so the order of the keys in the
            // file does not matter.
            for (const SweepKey &k : kSweepKeys)
                c.sweeps[s].*k.member = number(get(sweep, sweep_path, k.name), sweep_path + "." + k.name);
        }
        // The limit is the largest 32-bit value, so the narrowing cast keeps the number as read.
        c.uid = std::uint32_t(unsigned_integer(get(n, path, "uid"), path + ".uid", 0xFFFFFFFFu,
                                               "an unsigned 32-bit integer"));
        return c;
    }

    StationGeometry geometry(const YAML::Node &n, const std::string &path) const
    {
        expect_map(n, path, {"origin", "rotation"});
        StationGeometry g;
        g.origin = numbers<3>(get(n, path, "origin"), path + ".origin");
        const YAML::Node rotation = get(n, path, "rotation");
        const std::string rotation_path = path + ".rotation";
        if (!rotation.IsSequence() || rotation.size() != 3)
            fail(rotation, rotation_path, "expected a sequence of 3 rows, found " + found(rotation));
        // Row r of the file goes to rotation[r], and the path gains both indices, so a bad number
        // is named like "geos[0].rotation[2][1]".
        for (std::size_t r = 0; r < 3; ++r)
            g.rotation[r] = numbers<3>(rotation[r], rotation_path + "[" + std::to_string(r) + "]");
        return g;
    }

    SystemConfig config(const YAML::Node &root) const
    {
        expect_map(root, "", {"calibs", "geos", "systemType", "type", "version"});
        SystemConfig c;
        const YAML::Node type = get(root, "", "type");
        // plain refuses a quoted type before the text is compared; both faults give the same
        // wording.
        if (plain(type, "type", "'" + std::string(kType) + "'") != kType)
            fail(type, "type", "expected '" + std::string(kType) + "', found " + found(type));
        const YAML::Node version = get(root, "", "version");
        // Unlike the other scalars, version may be quoted or plain, so '1' and 1 both pass. It is
        // compared as text: 1.0 is refused.
        if (!version.IsScalar() || version.Scalar() != kVersion)
            fail(version, "version", "expected version '" + std::string(kVersion) + "', found " + found(version));
        const YAML::Node system_type = get(root, "", "systemType");
        const std::uint64_t generation =
            unsigned_integer(system_type, "systemType", 2, "1 (LH1) or 2 (LH2)");
        // The limit of 2 still lets 0 through, so 0 is refused here, before the cast to the enum.
        if (generation == 0)
            fail(system_type, "systemType", "expected 1 (LH1) or 2 (LH2), found " + found(system_type));
        c.systemType = StationGeneration(generation);
        c.calibs = stations<StationCalibration>(get(root, "", "calibs"), "calibs",
                                                [this](const YAML::Node &n, const std::string &p) {
                                                    return calibration(n, p);
                                                });
        // Only presence is tested here. Without the key, geos stays an empty map; with the key but
        // no value, get fails with "no value".
        if (find(root, "geos").second.IsDefined())
            c.geos = stations<StationGeometry>(get(root, "", "geos"), "geos",
                                               [this](const YAML::Node &n, const std::string &p) {
                                                   return geometry(n, p);
                                               });
        return c;
    }

private:
    // A reference, so the string given to the constructor must outlive the Reader.
    // ParseSystemConfig keeps to this by using a temporary within one expression.
    const std::string &source_;
};

// ---- Writing -------------------------------------------------------------------

// v with the fewest significant digits that read back to v, laid out as
// Python's repr lays out a float (fixed for exponents -4 to 15, otherwise
// scientific with a signed exponent of at least two digits), with a '.' in
// every number as YAML 1.1 readers need to take it for a float: 0.0, 1.5,
// 1.0e-05, -2.5e+20.
std::string format_number(double v)
{
    if (!std::isfinite(v))
        throw std::invalid_argument("system configuration: the number " + std::to_string(v) + " is not finite");
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that read back to v. The scientific
    // form is asked for whatever the size of v, so that digits and exponent can be taken apart
    // below.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    (void)ec; // 64 characters hold any double
    const std::string s(buf, end);
    const std::size_t e = s.find('e');
    const bool negative = s[0] == '-';
    // The digits without sign or point: 1234.5 arrives as "1.2345e+03" and leaves digits "12345"
    // and exponent 3.
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i)
        if (s[i] != '.')
            digits += s[i];
    const int exponent = std::atoi(s.c_str() + e + 1);

    std::string out = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            // The first digit stands at place -exponent after the point, so one zero fewer goes
            // before it: 0.00123 has digits "123" and exponent -3, giving "0." + "00" + "123".
            out += "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
        } else {
            // The number of digits before the point. 1234.5 has 4 and splits into "1234" and "5";
            // 1500 has only the digits "15", so two zeros and ".0" are added. Zero comes out as
            // "0.0", and negative zero keeps its sign.
            const std::size_t whole = std::size_t(exponent) + 1;
            if (digits.size() <= whole)
                out += digits + std::string(whole - digits.size(), '0') + ".0";
            else
                out += digits.substr(0, whole) + "." + digits.substr(whole);
        }
    } else {
        out += digits.substr(0, 1) + "." + (digits.size() > 1 ? digits.substr(1) : "0");
        const int a = std::abs(exponent);
        // Exponents below 10 in size are padded to two digits and larger ones stand as they are:
        // 1.0e-05, 1.0e+16, 1.0e+100.
        out += std::string("e") + (exponent < 0 ? "-" : "+") + (a < 10 ? "0" : "") + std::to_string(a);
    }
    return out;
}

void emit_station_id(YAML::Emitter &out, int id)
{
    // The reader takes ids from 0 up, so a negative one would make a file that cannot be read
    // back.
    if (id < 0)
        throw std::invalid_argument("system configuration: the station id " + std::to_string(id) + " is negative");
    // Leaves the emitter waiting for a value, so the caller must emit the station's map next.
    out << YAML::Key << id << YAML::Value;
}

} // namespace

StationModel SystemConfig::model(int id) const
{
    const auto it = calibs.find(id);
    if (it == calibs.end())
        throw std::out_of_range("the system configuration has no calibration of station " + std::to_string(id));
    // Value-initialised, so members of the model not set below start at zero or their defaults.
    StationModel m{};
    m.generation = systemType;
    m.sweep[0] = it->second.sweeps[0];
    m.sweep[1] = it->second.sweeps[1];
    return m;
}

bool operator==(const StationCalibration &a, const StationCalibration &b)
{
    return a.uid == b.uid && same(a.sweeps[0], b.sweeps[0]) && same(a.sweeps[1], b.sweeps[1]);
}

bool operator==(const StationGeometry &a, const StationGeometry &b)
{
    return a.origin == b.origin && a.rotation == b.rotation;
}

bool operator==(const SystemConfig &a, const SystemConfig &b)
{
    // The maps compare equal when they hold the same ids and the entries match under the two
    // operators above.
    return a.systemType == b.systemType && a.calibs == b.calibs && a.geos == b.geos;
}

SystemConfigError::SystemConfigError(const std::string &file, int line, int column, const std::string &what)
    : std::runtime_error(file + ": " +
                         (line > 0 ? "line " + std::to_string(line) + ", column " + std::to_string(column) + ": "
                                   : std::string()) +
                         what),
      file_(file), line_(line), column_(column)
{
}

SystemConfig ParseSystemConfig(std::string_view text, const std::string &source)
{
    YAML::Node root;
    try {
        root = YAML::Load(std::string(text));
    } catch (const YAML::Exception &e) {
        // Takes e.msg rather than what(), which already carries yaml-cpp's own position text. The
        // marks count from 0 here too.
        throw SystemConfigError(source, e.mark.line + 1, e.mark.column + 1, "not valid YAML: " + e.msg);
    }
    // Empty text, or text of comments alone, loads as null without an error. There is no place to
    // point at, so line and column are 0.
    if (!root.IsDefined() || root.IsNull())
        throw SystemConfigError(source, 0, 0, "empty, expected a system configuration");
    return Reader(source).config(root);
}

SystemConfig ReadSystemConfig(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw SystemConfigError(path.string(), 0, 0, "cannot open");
    // The braces matter: with parentheses this line would declare a function instead of reading
    // the stream.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw SystemConfigError(path.string(), 0, 0, "cannot read");
    return ParseSystemConfig(text, path.string());
}

std::string FormatSystemConfig(const SystemConfig &config)
{
    // An enum can hold other values through a cast, and the reader would refuse them.
    if (config.systemType != STATION_LH1 && config.systemType != STATION_LH2)
        throw std::invalid_argument("system configuration: systemType " + std::to_string(int(config.systemType)) +
                                    ", expected 1 or 2");
    YAML::Emitter out;
    out << YAML::BeginMap;
    out << YAML::Key << "calibs" << YAML::Value << YAML::BeginMap;
    // std::map walks its ids in ascending order, so equal configurations give their stations in
    // the same order however they were filled.
    for (const auto &[id, c] : config.calibs) {
        emit_station_id(out, id);
        out << YAML::BeginMap << YAML::Key << "sweeps" << YAML::Value << YAML::BeginSeq;
        for (const SweepCalibration &s : c.sweeps) {
            out << YAML::BeginMap;
            // Numbers go to the emitter as ready text, so its own precision setting for doubles
            // does not apply.
            for (const SweepKey &k : kSweepKeys)
                out << YAML::Key << k.name << YAML::Value << format_number(s.*k.member);
            out << YAML::EndMap;
        }
        out << YAML::EndSeq << YAML::Key << "uid" << YAML::Value << c.uid << YAML::EndMap;
    }
    out << YAML::EndMap;
    // An empty geos is left out altogether, and the reader turns the absent key back into an empty
    // map.
    if (!config.geos.empty()) {
        out << YAML::Key << "geos" << YAML::Value << YAML::BeginMap;
        for (const auto &[id, g] : config.geos) {
            emit_station_id(out, id);
            out << YAML::BeginMap << YAML::Key << "origin" << YAML::Value << YAML::BeginSeq;
            for (double v : g.origin)
                out << format_number(v);
            out << YAML::EndSeq << YAML::Key << "rotation" << YAML::Value << YAML::BeginSeq;
            for (const auto &row : g.rotation) {
                out << YAML::BeginSeq;
                for (double v : row)
                    out << format_number(v);
                out << YAML::EndSeq;
            }
            out << YAML::EndSeq << YAML::EndMap;
        }
        out << YAML::EndMap;
    }
    out << YAML::Key << "systemType" << YAML::Value << int(config.systemType);
    out << YAML::Key << "type" << YAML::Value << std::string(kType);
    // The quotes make version a string for YAML readers that would take a plain 1 as an integer.
    out << YAML::Key << "version" << YAML::Value << YAML::SingleQuoted << std::string(kVersion);
    out << YAML::EndMap;
    // The emitter records a misuse, such as a group closed out of turn, instead of throwing, so
    // its state is checked once at the end. This is a logic_error because it would come from the
    // sequence of calls above.
    if (!out.good())
        throw std::logic_error("system configuration: YAML emitter: " + out.GetLastError());
    return std::string(out.c_str()) + "\n";
}

void WriteSystemConfig(const std::filesystem::path &path, const SystemConfig &config)
{
    // Formatting comes before the file is opened: opening truncates it, so a configuration that is
    // refused leaves an existing file as it was.
    const std::string text = FormatSystemConfig(config);
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing flushes what is still buffered, so testing the stream afterwards also catches a
    // write that fails only then, as on a full disk.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace orthopose::formats
