// SPDX-License-Identifier: MIT
// The .npy reader and writer: the magic and version, the header's dict
// literal read by a small scanner that knows strings, True and False and
// tuples of integers, and the float64 data.
#include <orthopose/formats/npy.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

namespace orthopose::formats {

namespace {

// Converts between .npy bytes and an NpyArray of doubles with its shape. ReadNpy loads a whole
// file and hands it to ParseNpy, which checks the magic, version and header length, scans the dict
// with HeaderScanner, and decodes the data only once the shape agrees with the bytes left.
// EncodeNpy goes the other way and writes version 1.0. Parse errors are thrown as NpyError with a
// byte offset counted from the start of the file.
constexpr char kMagic[] = "\x93NUMPY";
// Leaves out the terminating zero of the literal, which is not part of the file.
constexpr std::size_t kMagicSize = 6;

std::string message(const std::string &file, std::size_t offset, const std::string &what)
{
    return file + ": byte " + std::to_string(offset) + ": " + what;
}

// The header's dict literal, scanned from `begin` (its byte offset in the
// file, for messages).
class HeaderScanner {
public:
    // Keeps a reference to source and a view of text, so both must outlive the scanner.
    HeaderScanner(std::string_view text, std::size_t begin, const std::string &source)
        : text_(text), begin_(begin), source_(source)
    {
    }

    [[noreturn]] void fail(const std::string &what) const { throw NpyError(source_, begin_ + pos_, what); }

    void skip_space()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\r'))
            ++pos_;
    }

    // Skips blanks first, so the spaces and newline that pad a header still count as its end.
    bool at_end()
    {
        skip_space();
        return pos_ == text_.size();
    }

    // Skips blanks and takes c when it comes next.
    bool take(char c)
    {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // take() has already skipped the blanks when it fails, so the offset and the quoted text in
    // the message point at the offending character.
    void expect(char c, const char *what)
    {
        if (!take(c))
            fail(std::string("expected ") + what + " in the header, found " + found());
    }

    // A string in single or double quotes, without escapes (the keys and
    // type descriptions of the format have none).
    std::string string_literal()
    {
        skip_space();
        if (pos_ >= text_.size() || (text_[pos_] != '\'' && text_[pos_] != '"'))
            fail("expected a quoted string in the header, found " + found());
        const char quote = text_[pos_++];
        // Only the quote that opened the string closes it, so the other kind may stand inside.
        const std::size_t end = text_.find(quote, pos_);
        if (end == std::string_view::npos)
            fail("the header's string is not closed");
        std::string value(text_.substr(pos_, end - pos_));
        pos_ = end + 1;
        return value;
    }

    bool boolean()
    {
        skip_space();
        // substr() shortens the piece near the end of the text, so a header cut off inside a word
        // matches neither and fails below.
        for (const auto &[word, value] : {std::pair{std::string_view("True"), true}, {"False", false}})
            if (text_.substr(pos_, word.size()) == word) {
                pos_ += word.size();
                return value;
            }
        fail("expected True or False in the header, found " + found());
    }

    // A tuple of non-negative integers: (), (N,), (N, M), ... with an
    // optional trailing comma.
    std::vector<std::size_t> shape()
    {
        expect('(', "the shape's '('");
        std::vector<std::size_t> dims;
        // The closing parenthesis is tried before each dimension, which admits both "()" and the
        // trailing comma of "(3,)". Without a comma after a dimension, as in "(3, 4)", the
        // parenthesis must follow at once.
        while (!take(')')) {
            skip_space();
            const std::size_t start = pos_;
            std::size_t value = 0;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
                const std::size_t digit = std::size_t(text_[pos_] - '0');
                // Tests before multiplying, so value * 10 + digit cannot wrap. With a 64-bit
                // size_t, 1844674407370955161 may still take the digit 5, giving the largest
                // value, but not 6.
                if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10)
                    fail("a dimension of the shape is too large");
                value = value * 10 + digit;
                ++pos_;
            }
            // No digit was consumed, as for "-1" or a lone comma.
            if (pos_ == start)
                fail("expected a dimension (a non-negative integer) in the shape, found " + found());
            dims.push_back(value);
            if (!take(',')) {
                expect(')', "',' or ')' in the shape");
                break;
            }
        }
        return dims;
    }

    std::size_t offset() const { return begin_ + pos_; }

private:
    // Quotes at most 12 characters from the current position, to keep messages short.
    std::string found() const
    {
        if (pos_ >= text_.size())
            return "the end of the header";
        std::string quoted(1, '"');
        quoted.append(text_.substr(pos_, 12));
        quoted += '"';
        return quoted;
    }

    std::string_view text_;
    std::size_t begin_;
    const std::string &source_;
    std::size_t pos_ = 0;
};

// Builds the value from the last byte down to the first, so the result does not depend on the
// machine's byte order: 0x76 0x00 gives 118. The caller must have checked that at + size lies
// within bytes.
std::uint64_t read_le(std::span<const std::uint8_t> bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | bytes[at + std::size_t(i)];
    return value;
}

} // namespace

NpyError::NpyError(const std::string &file, std::size_t offset, const std::string &what)
    : std::runtime_error(message(file, offset, what)), file_(file), offset_(offset)
{
}

// The product of all dimensions after the first: (5, 3) gives 3, (2, 3, 4) gives 12, and both (5,)
// and () give 1.
std::size_t NpyArray::columns() const
{
    std::size_t n = 1;
    for (std::size_t i = 1; i < shape.size(); ++i)
        n *= shape[i];
    return n;
}

NpyArray ParseNpy(std::span<const std::uint8_t> bytes, const std::string &source)
{
    // The two extra bytes are the version, so bytes[6] and bytes[7] exist once this passes.
    if (bytes.size() < kMagicSize + 2 || std::memcmp(bytes.data(), kMagic, kMagicSize) != 0)
        throw NpyError(source, 0, "not a .npy file: it does not start with \"\\x93NUMPY\"");
    const int major = bytes[6], minor = bytes[7];
    if ((major != 1 && major != 2 && major != 3) || minor != 0)
        throw NpyError(source, 6,
                       "format version " + std::to_string(major) + "." + std::to_string(minor) +
                           ", expected 1.0, 2.0 or 3.0");
    // Version 1.0 stores the header length in two bytes, the later ones in four, so the header
    // text starts at byte 10 or 12.
    const int length_size = major == 1 ? 2 : 4;
    const std::size_t header_at = 8 + std::size_t(length_size);
    if (bytes.size() < header_at)
        throw NpyError(source, 8, "the file ends inside the header length");
    const std::size_t header_length = read_le(bytes, 8, length_size);
    // Written as a subtraction, which cannot go below zero after the check above, while adding
    // header_at to a huge length could overflow.
    if (header_length > bytes.size() - header_at)
        throw NpyError(source, 8,
                       "the header length " + std::to_string(header_length) + " runs past the end of the file (" +
                           std::to_string(bytes.size()) + " bytes)");
    const std::string_view text(reinterpret_cast<const char *>(bytes.data()) + header_at, header_length);

    HeaderScanner scan(text, header_at, source);
    // The optionals record which keys have been seen. That lets the keys come in any order, and
    // lets a repeated or absent key be told from one with a value such as False or ().
    std::optional<std::string> descr;
    std::optional<bool> fortran_order;
    std::optional<std::vector<std::size_t>> shape;
    scan.expect('{', "the header's '{'");
    while (!scan.take('}')) {
        const std::size_t key_at = scan.offset();
        const std::string key = scan.string_literal();
        scan.expect(':', "':' after the key");
        // A repeated key fails its "not yet set" test and falls through to the branch that reports
        // it as given twice.
        if (key == "descr" && !descr)
            descr = scan.string_literal();
        else if (key == "fortran_order" && !fortran_order)
            fortran_order = scan.boolean();
        else if (key == "shape" && !shape)
            shape = scan.shape();
        else if (key == "descr" || key == "fortran_order" || key == "shape")
            throw NpyError(source, key_at, "the header gives '" + key + "' twice");
        else
            throw NpyError(source, key_at,
                           "unknown key '" + key + "' in the header (expected 'descr', 'fortran_order', 'shape')");
        if (!scan.take(',')) {
            scan.expect('}', "',' or '}' in the header");
            break;
        }
    }
    if (!scan.at_end())
        scan.fail("text after the header's '}'");
    for (const auto &[present, key] : {std::pair{descr.has_value(), "descr"},
                                       {fortran_order.has_value(), "fortran_order"},
                                       {shape.has_value(), "shape"}})
        if (!present)
            throw NpyError(source, header_at, std::string("the header has no '") + key + "'");
    // The data are read as little-endian for each of the three spellings accepted here.
    if (*descr != "<f8" && *descr != "=f8" && *descr != "|f8")
        throw NpyError(source, header_at,
                       "the array holds '" + *descr + "', expected little-endian float64 ('<f8')");
    if (*fortran_order)
        throw NpyError(source, header_at, "the array is in Fortran order, expected C order");

    NpyArray array;
    array.shape = *shape;
    // Starts at 1, so the empty shape () holds one value.
    std::size_t count = 1;
    for (std::size_t d : array.shape) {
        // Keeps both count * d and the later count * 8 within size_t. A zero dimension is left out
        // of the division and makes the count 0.
        if (d != 0 && count > std::numeric_limits<std::size_t>::max() / 8 / d)
            throw NpyError(source, header_at, "the shape is too large");
        count *= d;
    }
    const std::size_t data_at = header_at + header_length;
    const std::size_t data_size = bytes.size() - data_at;
    // The size must match exactly, so both a truncated file and one with extra bytes are refused.
    // The check also comes before resize(), so a false shape cannot ask for more memory than the
    // file's own data would fill.
    if (data_size != count * 8)
        throw NpyError(source, data_at,
                       "the shape holds " + std::to_string(count) + " values (" + std::to_string(count * 8) +
                           " bytes), the file has " + std::to_string(data_size) + " bytes of data");
    array.values.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The bits are assembled as an integer and copied into the double, which needs no
        // alignment of the data and works on either byte order.
        const std::uint64_t bits = read_le(bytes, data_at + 8 * i, 8);
        std::memcpy(&array.values[i], &bits, 8);
    }
    return array;
}

NpyArray ReadNpy(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw NpyError(path.string(), 0, "cannot open the file");
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw NpyError(path.string(), 0, "cannot read the file");
    return ParseNpy(bytes, path.string());
}

// Writes what ParseNpy accepts: '<f8', C order and a shape whose product equals the number of
// values. A mismatch throws before any byte is produced.
std::vector<std::uint8_t> EncodeNpy(const NpyArray &array)
{
    std::size_t count = 1;
    for (std::size_t d : array.shape)
        count *= d;
    if (count != array.values.size())
        throw std::invalid_argument("EncodeNpy: the shape holds " + std::to_string(count) + " values, the array " +
                                    std::to_string(array.values.size()));
    std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (";
    // A single dimension keeps its comma, as a one-element Python tuple needs: {3} gives "3,", {3,
    // 4} gives "3, 4" and an empty shape gives nothing.
    for (std::size_t i = 0; i < array.shape.size(); ++i)
        header += std::to_string(array.shape[i]) + (array.shape.size() == 1 || i + 1 < array.shape.size() ? "," : "") +
                  (i + 1 < array.shape.size() ? " " : "");
    header += "), }";
    // The data start on a multiple of 64 bytes, the header ending in '\n'.
    while ((10 + header.size() + 1) % 64 != 0)
        header += ' ';
    header += '\n';
    std::vector<std::uint8_t> bytes(kMagic, kMagic + kMagicSize);
    bytes.push_back(1);
    bytes.push_back(0);
    // The length goes low byte first and includes the padding and newline: 118 in the example
    // above, stored as 0x76 0x00.
    bytes.push_back(std::uint8_t(header.size() & 0xff));
    bytes.push_back(std::uint8_t(header.size() >> 8));
    bytes.insert(bytes.end(), header.begin(), header.end());
    for (double v : array.values) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        // Shifting out the low byte first gives little-endian data on any machine.
        for (int b = 0; b < 8; ++b)
            bytes.push_back(std::uint8_t(bits >> (8 * b)));
    }
    return bytes;
}

} // namespace orthopose::formats
