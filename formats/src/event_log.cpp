// SPDX-License-Identifier: MIT
// The SD-card event log: reading with checks that say where a file breaks,
// writing, and the lhAngle events.
#include <orthopose/formats/event_log.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <unordered_map>

namespace orthopose::formats {
namespace {

constexpr std::uint8_t kMagic = 0xBC;
// Used for the message in field(); code_size() decides which codes are accepted, so the two must
// list the same letters.
constexpr std::string_view kTypeCodes = "BbHhIiQqfd";

// Bytes of a value of the type code, or 0 for an unknown code.
std::size_t code_size(char code)
{
    // The 0 for an unknown code doubles as the validity test in field() and EncodeEventLog. A new
    // code needs a size here, a place in is_signed_code or is_float_code if it belongs there, and
    // a letter in kTypeCodes.
    switch (code) {
    case 'B': case 'b': return 1;
    case 'H': case 'h': return 2;
    case 'I': case 'i': case 'f': return 4;
    case 'Q': case 'q': case 'd': return 8;
    default: return 0;
    }
}

bool is_signed_code(char code) { return code == 'b' || code == 'h' || code == 'i' || code == 'q'; }
bool is_float_code(char code) { return code == 'f' || code == 'd'; }

// Prints exactly the given number of digits, highest first, keeping leading zeros: hex(0xBC, 2)
// gives "0xBC" and hex(0xBC, 8) gives "0x000000BC".
std::string hex(std::uint64_t v, int digits)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s = "0x";
    for (int i = digits - 1; i >= 0; --i)
        s += kDigits[(v >> (4 * i)) & 0xF];
    return s;
}

// Assembles the value by shifts, so the result does not depend on the byte order of the host: the
// bytes 34 12 give 0x1234. The caller must have made sure that n bytes, at most 8, are there.
std::uint64_t load_le(const std::uint8_t *p, std::size_t n)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

void store_le(std::vector<std::uint8_t> &out, std::uint64_t v, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

// Turns the little-endian bytes at p into one of the three alternatives of EventValue: double for
// f and d, signed 64-bit for b, h, i and q, unsigned 64-bit for the rest. EncodeEventLog expects
// the same alternative for the same code. There is no bounds check here; read_records makes one
// for the whole payload.
EventValue decode(const std::uint8_t *p, char code)
{
    const std::size_t n = code_size(code);
    const std::uint64_t bits = load_le(p, n);
    // Widening float32 to double is exact, which lets EncodeEventLog narrow the value again
    // without loss.
    if (code == 'f')
        return double(std::bit_cast<float>(std::uint32_t(bits)));
    if (code == 'd')
        return std::bit_cast<double>(bits);
    if (is_signed_code(code)) {
        // Moves the value's sign bit up to bit 63, and the signed right shift then copies it
        // downwards. For the byte 0xFF of code b the shift is 56: 0xFF00000000000000 read as
        // signed and shifted back is -1. With 8 bytes the shift is 0.
        const unsigned shift = unsigned(64 - 8 * n); // sign-extend from n bytes
        return std::int64_t(bits << shift) >> shift;
    }
    return bits;
}

// Reads the log's bytes front to back; every failure names the byte.
class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, const std::string &source)
        : bytes_(bytes), source_(source), end_(bytes.size() >= 4 ? bytes.size() - 4 : 0)
    {
        // The checksum is compared before parsing but a mismatch is not thrown yet: fail()
        // mentions it beside the first structural fault, and read() reports it alone when the
        // structure holds. A file under 4 bytes has no checksum and counts as a mismatch.
        crc_ok_ = bytes.size() >= 4 &&
                  Crc32(bytes.first(end_)) == std::uint32_t(load_le(bytes.data() + end_, 4));
    }

    // Follows the file's layout: magic byte, version, type declarations, then records up to the
    // checksum. The types must come first, since a record has no length of its own and can be
    // split only by its declaration.
    EventLog read()
    {
        EventLog log;
        log.source = source_;
        if (bytes_.empty() || bytes_[0] != kMagic)
            fail(0, "the magic byte 0xBC",
                 bytes_.empty() ? std::string("an empty file") : hex(bytes_[0], 2));
        pos_ = 1;
        log.version = std::uint16_t(integer(2, "the u16 version"));
        if (log.version != kEventLogVersion)
            fail(1, "version " + std::to_string(kEventLogVersion), "version " + std::to_string(log.version));
        read_types(log);
        read_records(log);
        // Reached when everything parsed, so the damage lies in values that still look valid. The
        // version and count reads have succeeded by now, which means the file has its last 4 bytes
        // to load.
        if (!crc_ok_) {
            const std::uint32_t crc = Crc32(bytes_.first(end_));
            throw EventLogError(source_, end_,
                                "expected the CRC-32 of the " + std::to_string(end_) + " bytes before it, " +
                                    hex(crc, 8) + ", found " + hex(load_le(bytes_.data() + end_, 4), 8) +
                                    ": the file is damaged");
        }
        return log;
    }

private:
    [[noreturn]] void fail(std::size_t at, const std::string &expected, const std::string &found) const
    {
        std::string what = "expected " + expected + ", found " + found;
        if (!crc_ok_)
            what += " (the CRC-32 at the end does not match either: the file is damaged or cut short)";
        throw EventLogError(source_, at, what);
    }

    // What is left before the CRC-32, said when it is too little.
    std::string shortfall() const
    {
        if (bytes_.size() < 4)
            return "the end of a " + std::to_string(bytes_.size()) + "-byte file, too short for its CRC-32";
        const std::size_t left = end_ - pos_;
        if (left == 0)
            return "nothing before the last 4 bytes, which hold the CRC-32";
        return "only " + std::to_string(left) + (left == 1 ? " byte" : " bytes") +
               " before the last 4, which hold the CRC-32";
    }

    void need(std::size_t n, const std::string &what) const
    {
        // Written as a subtraction so that a large n cannot overflow a sum. pos_ > end_ has to be
        // tested first because the difference is unsigned: in a 1-byte file end_ is 0 while pos_
        // is already 1.
        if (pos_ > end_ || end_ - pos_ < n)
            fail(pos_, what, shortfall());
    }

    // Reads an unsigned little-endian integer of n bytes and moves past it. pos_ advances only
    // after need() has passed, so a failure names the integer's first byte.
    std::uint64_t integer(std::size_t n, const std::string &what)
    {
        need(n, what);
        const std::uint64_t v = load_le(bytes_.data() + pos_, n);
        pos_ += n;
        return v;
    }

    std::string text(const std::string &what)
    {
        const std::size_t start = pos_;
        // The search stops at end_, so a name without its NUL cannot run into the checksum. Ending
        // with pos_ equal to end_ therefore means no NUL was found, and the error names the start
        // of the text.
        while (pos_ < end_ && bytes_[pos_] != 0)
            ++pos_;
        if (pos_ == end_)
            fail(start, what + " ending in a NUL byte", shortfall());
        std::string s(reinterpret_cast<const char *>(bytes_.data() + start), pos_ - start);
        ++pos_;
        return s;
    }

    // Splits a declaration such as "angle(f)" into the name "angle" and the code 'f'.
    EventField field(const std::string &type_name)
    {
        const std::size_t start = pos_;
        const std::string what = "a variable of '" + type_name + "' as name(T)";
        const std::string declaration = text(what);
        // The last parenthesis is taken, so a name may contain one itself: "a(b)(f)" is the
        // variable "a(b)" of code f. The size must be open + 3, which leaves exactly one character
        // between the parentheses; for "angle(f)" that is 5 + 3 = 8. An open of 0 would be an
        // empty name.
        const std::size_t open = declaration.rfind('(');
        if (open == std::string::npos || open == 0 || declaration.size() != open + 3 || declaration.back() != ')')
            fail(start, what, "\"" + declaration + "\"");
        const char code = declaration[open + 1];
        if (code_size(code) == 0)
            fail(start, "a type code of " + std::string(kTypeCodes) + " in \"" + declaration + "\"",
                 "'" + std::string(1, code) + "'");
        return {declaration.substr(0, open), code};
    }

    void read_types(EventLog &log)
    {
        const std::size_t count = integer(2, "the u16 count of event types");
        // Ids must be unique because read_records looks types up by id, and names because findType
        // returns the first match.
        std::set<std::uint16_t> ids;
        std::set<std::string> names;
        for (std::size_t t = 0; t < count; ++t) {
            auto type = std::make_shared<EventType>();
            type->offset = pos_;
            const std::string which = "event type " + std::to_string(t + 1) + " of " + std::to_string(count);
            type->id = std::uint16_t(integer(2, "the u16 id of " + which));
            type->name = text("the name of " + which);
            if (!ids.insert(type->id).second)
                fail(type->offset, "a new type id", "id " + std::to_string(type->id) + " declared before");
            // The name starts 2 bytes after the type's offset, behind its u16 id.
            if (!names.insert(type->name).second)
                fail(type->offset + 2, "a new type name", "'" + type->name + "' declared before");
            const std::size_t fields = integer(2, "the u16 count of variables of '" + type->name + "'");
            for (std::size_t f = 0; f < fields; ++f)
                type->fields.push_back(field(type->name));
            log.types.push_back(std::move(type));
        }
    }

    void read_records(EventLog &log)
    {
        // Filled after read_types has finished, so the indices stay valid; unique ids mean no
        // entry overwrites another.
        std::unordered_map<std::uint16_t, std::size_t> by_id; // index into log.types
        for (std::size_t t = 0; t < log.types.size(); ++t)
            by_id[log.types[t]->id] = t;
        // The declared ids for a message, the first ten of them.
        auto declared = [&log] {
            std::string list;
            for (std::size_t t = 0; t < log.types.size() && t < 10; ++t)
                list += (t ? ", " : "") + std::to_string(log.types[t]->id);
            return log.types.size() > 10 ? list + ", ..." : list;
        };

        // Each step forward is covered by need(), so pos_ lands exactly on end_ when the last
        // record is complete. A remainder of 1 to 9 bytes fails as a record cut short.
        while (pos_ < end_) {
            Event e;
            e.offset = pos_;
            // Both header fields are asked for at once so that a short record is reported at its
            // first byte, not at its timestamp.
            need(10, "a record: a u16 type id and a u64 timestamp");
            const std::uint16_t id = std::uint16_t(integer(2, "a type id"));
            const auto known = by_id.find(id);
            if (known == by_id.end())
                fail(e.offset, "the id of a declared event type (" + declared() + ")", std::to_string(id));
            // Events share the declaration object held in log.types. lhAngles() and EncodeEventLog
            // compare these pointers, so a copy of the type with equal contents would not match.
            e.type = log.types[known->second];
            const EventType &type = *e.type;
            e.timestamp = integer(8, "a timestamp");
            // One check covers all the variables, which is why the loop below decodes without
            // further tests. A type without variables has a payload of 0 bytes and passes.
            need(type.payloadSize(),
                 "the " + std::to_string(type.payloadSize()) + " bytes of variables of a '" + type.name + "' record");
            e.values.reserve(type.fields.size());
            for (const EventField &f : type.fields) {
                e.values.push_back(decode(bytes_.data() + pos_, f.code));
                pos_ += code_size(f.code);
            }
            log.events.push_back(std::move(e));
        }
    }

    std::span<const std::uint8_t> bytes_;
    // A reference, so the string must outlive the Reader; ParseEventLog uses the Reader within a
    // single expression.
    const std::string &source_;
    std::size_t end_;
    std::size_t pos_ = 0;
    bool crc_ok_ = false;
};

// The integer value of an lhAngle field, or EventLogError.
int integer_field(const Event &e, int index, const std::string &source)
{
    const EventField &f = e.type->fields[std::size_t(index)];
    // The fault lies in the declaration, so the error names the type's offset; a value out of
    // range names the event's offset instead.
    if (is_float_code(f.code))
        throw EventLogError(source, e.type->offset,
                            "expected an integer variable " + f.name + " in 'lhAngle', found type code '" +
                                std::string(1, f.code) + "'");
    const double v = ToDouble(e.values[std::size_t(index)]);
    // The range is tested on the double because converting an out-of-range double to int is
    // undefined. Both int limits are exact in a double, and a 64-bit value that was rounded on the
    // way still falls outside them.
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
        throw EventLogError(source, e.offset, "lhAngle " + f.name + " out of range");
    return int(v);
}

} // namespace

// ---- Types, values, errors -------------------------------------------------

std::size_t EventType::payloadSize() const
{
    std::size_t n = 0;
    for (const EventField &f : fields)
        n += code_size(f.code);
    return n;
}

// Returns -1 when no field has the name. The first match wins if a name occurs twice, which
// read_types does not reject.
int EventType::fieldIndex(std::string_view field_name) const
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == field_name)
            return int(i);
    return -1;
}

double ToDouble(const EventValue &value)
{
    // Integers beyond 2^53 in magnitude may be rounded; smaller ones convert exactly.
    return std::visit([](auto v) { return double(v); }, value);
}

const EventValue &Event::value(std::string_view name) const
{
    // A missing type, an unknown name and an event with fewer values than its type has fields all
    // end in std::out_of_range.
    const int i = type ? type->fieldIndex(name) : -1;
    if (i < 0 || std::size_t(i) >= values.size())
        throw std::out_of_range("event type '" + (type ? type->name : std::string()) + "' has no field '" +
                                std::string(name) + "'");
    return values[std::size_t(i)];
}

EventLogError::EventLogError(const std::string &file, std::size_t offset, const std::string &what)
    : std::runtime_error(file + ": byte " + std::to_string(offset) + ": " + what), file_(file), offset_(offset)
{
}

EventLogError::EventLogError(const std::string &file, const std::string &what)
    : std::runtime_error(file + ": " + what), file_(file), offset_(std::string::npos)
{
}

std::shared_ptr<const EventType> EventLog::findType(std::string_view name) const
{
    for (const auto &t : types)
        if (t->name == name)
            return t;
    return nullptr;
}

// Picks out the lhAngle events in log order. A log that does not declare the type gives an empty
// result, but a declaration lacking one of the five variables is an error even when no such event
// was recorded.
std::vector<LhAngle> EventLog::lhAngles() const
{
    std::vector<LhAngle> out;
    const auto type = findType("lhAngle");
    if (!type)
        return out;
    const char *names[] = {"sensor", "basestation", "sweep", "angle", "correctedAngle"};
    // The positions are looked up once, as the variables may be declared in any order; the slots
    // follow the order of names.
    int index[5];
    for (int k = 0; k < 5; ++k) {
        index[k] = type->fieldIndex(names[k]);
        if (index[k] < 0)
            throw EventLogError(source, type->offset,
                                "expected a variable " + std::string(names[k]) + " in event type 'lhAngle'");
    }
    for (const Event &e : events) {
        // Compares pointers, not names; it works because the events share the object that findType
        // returns.
        if (e.type != type)
            continue;
        LhAngle a;
        a.sensor = integer_field(e, index[0], source);
        a.basestation = integer_field(e, index[1], source);
        a.sweep = integer_field(e, index[2], source);
        if (a.sweep != 0 && a.sweep != 1)
            throw EventLogError(source, e.offset, "expected lhAngle sweep 0 or 1, found " + std::to_string(a.sweep));
        a.angle = ToDouble(e.values[std::size_t(index[3])]);
        a.correctedAngle = ToDouble(e.values[std::size_t(index[4])]);
        a.timestamp = e.timestamp;
        a.offset = e.offset;
        out.push_back(a);
    }
    return out;
}

// ---- Reading and writing ----------------------------------------------------

EventLog ParseEventLog(std::span<const std::uint8_t> bytes, const std::string &source)
{
    return Reader(bytes, source).read();
}

EventLog ReadEventLog(const std::filesystem::path &path)
{
    // Binary mode keeps the bytes as they are; a text-mode translation of line ends would shift
    // offsets and break the checksum.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EventLogError(path.string(), std::string("cannot open: ") + std::strerror(errno));
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw EventLogError(path.string(), "cannot read");
    return ParseEventLog(bytes, path.string());
}

// Writes the layout that Reader takes apart. Anything that would not survive the trip, such as a
// count over 16 bits or a value too wide for its field, throws std::invalid_argument.
std::vector<std::uint8_t> EncodeEventLog(const EventLog &log)
{
    auto invalid = [](const std::string &what) { throw std::invalid_argument("event log: " + what); };
    if (log.version != kEventLogVersion)
        invalid("version " + std::to_string(log.version) + ", only version 2 can be written");
    // The count is stored as a u16, so 65536 types would be written as 0.
    if (log.types.size() > 65535)
        invalid("more than 65535 event types");

    std::vector<std::uint8_t> out;
    out.push_back(kMagic);
    store_le(out, log.version, 2);
    store_le(out, log.types.size(), 2);
    std::set<std::uint16_t> ids;
    std::set<std::string> names;
    auto put_text = [&](const std::string &s) {
        // Names end at their first NUL in the file, so one inside a name would cut it short and
        // misalign what follows.
        if (s.find('\0') != std::string::npos)
            invalid("a name with a NUL byte");
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    };
    for (const auto &t : log.types) {
        if (!ids.insert(t->id).second || !names.insert(t->name).second)
            invalid("event type '" + t->name + "' (id " + std::to_string(t->id) + ") shares its id or name");
        if (t->fields.size() > 65535)
            invalid("event type '" + t->name + "' has more than 65535 fields");
        store_le(out, t->id, 2);
        put_text(t->name);
        store_le(out, t->fields.size(), 2);
        for (const EventField &f : t->fields) {
            if (code_size(f.code) == 0)
                invalid("field " + f.name + " of '" + t->name + "' has the unknown type code '" + f.code + "'");
            put_text(f.name + "(" + f.code + ")");
        }
    }
    for (const Event &e : log.events) {
        // This must come before *e.type is used: a null type matches no declared one and is
        // rejected here.
        bool known = false;
        for (const auto &t : log.types)
            known = known || t == e.type;
        if (!known)
            invalid("an event of a type that the log does not declare");
        const EventType &t = *e.type;
        if (e.values.size() != t.fields.size())
            invalid("a '" + t.name + "' event with " + std::to_string(e.values.size()) + " values for " +
                    std::to_string(t.fields.size()) + " fields");
        store_le(out, t.id, 2);
        store_le(out, e.timestamp, 8);
        for (std::size_t i = 0; i < t.fields.size(); ++i) {
            const char code = t.fields[i].code;
            const std::size_t n = code_size(code);
            const EventValue &v = e.values[i];
            const std::string where = "field " + t.fields[i].name + " of a '" + t.name + "' event";
            if (is_float_code(code)) {
                const double *d = std::get_if<double>(&v);
                if (!d)
                    invalid(where + " holds an integer for a floating-point field");
                if (code == 'f') {
                    const float f = float(*d);
                    // 0.5 passes, while the double 0.1 is refused because its nearest float32 is a
                    // different number. NaN is unequal to itself and needs the exception.
                    if (double(f) != *d && !std::isnan(*d))
                        invalid(where + " holds a value that float32 does not represent exactly");
                    store_le(out, std::bit_cast<std::uint32_t>(f), 4);
                } else {
                    store_le(out, std::bit_cast<std::uint64_t>(*d), 8);
                }
            } else if (is_signed_code(code)) {
                const std::int64_t *s = std::get_if<std::int64_t>(&v);
                // The largest value of n bytes; the smallest is -lim - 1. One byte gives (1 << 7)
                // - 1 = 127 and so -128 to 127. Eight bytes are handled apart because 1 << 63
                // minus 1 would overflow.
                const std::int64_t lim = n == 8 ? std::numeric_limits<std::int64_t>::max()
                                                : (std::int64_t(1) << (8 * n - 1)) - 1;
                if (!s || *s > lim || *s < -lim - 1)
                    invalid(where + " holds no signed integer of " + std::to_string(n) + " bytes");
                store_le(out, std::uint64_t(*s), n);
            } else {
                const std::uint64_t *u = std::get_if<std::uint64_t>(&v);
                // The n < 8 test guards the shift, since shifting a 64-bit value by 64 is
                // undefined.
                if (!u || (n < 8 && *u >> (8 * n)))
                    invalid(where + " holds no unsigned integer of " + std::to_string(n) + " bytes");
                store_le(out, *u, n);
            }
        }
    }
    // The checksum is computed over everything written so far, before its own 4 bytes are
    // appended, so this has to remain the last write.
    store_le(out, Crc32(out), 4);
    return out;
}

void WriteEventLog(const std::filesystem::path &path, const EventLog &log)
{
    // Encoding comes before opening, so a log that cannot be encoded throws while an existing file
    // is still intact.
    const std::vector<std::uint8_t> bytes = EncodeEventLog(log);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes the buffer, so the test below also catches a failure of the final write.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes)
{
    // Built on the first call and shared afterwards. Entry i is the remainder of the byte i after
    // eight steps of the bit-reversed CRC-32 polynomial.
    static const auto kTable = [] {
        std::array<std::uint32_t, 256> table{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return table;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes)
        crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
    // The final inversion undoes the starting value for empty input, which gives 0; the ASCII text
    // "123456789" gives 0xCBF43926.
    return crc ^ 0xFFFFFFFFu;
}

// Joins a sweep 0 with the sweep 1 directly after it from the same sensor and station; angles
// without such a neighbour are dropped. Sweeps 0, 0, 1, 1 of one sensor and station give one pair,
// from the middle two.
std::vector<LhAnglePair> PairSweeps(std::span<const LhAngle> angles)
{
    std::vector<LhAnglePair> pairs;
    // Comparing i + 1 with the size avoids size() - 1, which would wrap around for an empty span.
    for (std::size_t i = 0; i + 1 < angles.size(); ++i) {
        const LhAngle &a = angles[i], &b = angles[i + 1];
        if (a.sweep != 0 || b.sweep != 1 || a.sensor != b.sensor || a.basestation != b.basestation)
            continue;
        LhAnglePair p;
        p.sensor = a.sensor;
        p.basestation = a.basestation;
        p.angle[0] = a.angle;
        p.angle[1] = b.angle;
        p.correctedAngle[0] = a.correctedAngle;
        p.correctedAngle[1] = b.correctedAngle;
        p.timestamp[0] = a.timestamp;
        p.timestamp[1] = b.timestamp;
        pairs.push_back(p);
        // The second angle is used up. It has sweep 1 and could not start a pair in any case.
        ++i;
    }
    return pairs;
}

} // namespace orthopose::formats
