// SPDX-License-Identifier: MIT
#include "text_table.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace orthopose::formats::detail {
namespace {

// Reads and writes comma-separated tables with a fixed header, '#' comments and blank lines.
// TableReader walks the text line by line; next() checks the header on its first call and then
// loads one row, whose fields real() and integer() convert on demand. The fields are views into
// the text, replaced by the following next(). Failures go through fail(), which adds the source
// and the current line number. table_text() and append_number() produce text in the same form.
constexpr std::string_view kBlank = " \t";

// Blanks inside the text stay: "  a b " has its first non-blank at 2 and its last at 4, giving the
// three characters "a b".
std::string_view trimmed(std::string_view s)
{
    const std::size_t first = s.find_first_not_of(kBlank);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

// The fields of line, trimmed, into fields (which keeps its storage).
void split(std::string_view line, std::vector<std::string_view> &fields)
{
    fields.clear();
    for (std::size_t start = 0;;) {
        const std::size_t comma = line.find(',', start);
        // On the last field comma is npos, and substr() cuts the oversized length at the end of
        // the line. Empty fields are kept, so "a,,b" gives three and "a," gives two.
        fields.push_back(trimmed(line.substr(start, comma - start)));
        if (comma == std::string_view::npos)
            return;
        start = comma + 1;
    }
}

} // namespace

std::string quoted_text(std::string_view text)
{
    constexpr std::size_t kLongest = 60;
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    // The limit counts input bytes, so escapes can make the result longer: a tab becomes the four
    // characters \x09. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
    for (std::size_t i = 0; i < text.size() && i < kLongest; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += char(c);
        }
    }
    return out + (text.size() > kLongest ? "\"..." : "\"");
}

TableReader::TableReader(std::string_view text, const std::string &source, std::string_view header)
    : text_(text), source_(source), header_(header)
{
    // Splits the member and not the argument, because names_ keeps views into it.
    split(header_, names_);
}

bool TableReader::next_fields()
{
    while (pos_ < text_.size()) {
        // find() gives npos on a last line without a newline, and min() turns that into the end of
        // the text. pos_ may then end up one past the size, which the loop condition allows for.
        const std::size_t end = std::min(text_.find('\n', pos_), text_.size());
        std::string_view line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        // Counts skipped lines too, so messages give the line as an editor shows it.
        ++line_;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string_view content = trimmed(line);
        if (content.empty() || content.front() == '#')
            continue;
        split(line, fields_);
        return true;
    }
    return false;
}

bool TableReader::next()
{
    if (!header_read_) {
        if (!next_fields()) {
            ++line_;
            fail("expected the header " + quoted_text(header_) + ", found the end of the file");
        }
        // Compares trimmed fields, so blanks around the commas are allowed, but the names and
        // their order must match.
        if (fields_ != names_) {
            std::string found;
            for (std::size_t i = 0; i < fields_.size(); ++i)
                found += (i ? "," : "") + std::string(fields_[i]);
            fail("expected the header " + quoted_text(header_) + ", found " + quoted_text(found));
        }
        header_read_ = true;
    }
    if (!next_fields())
        return false;
    if (fields_.size() != names_.size())
        fail("expected " + std::to_string(names_.size()) + " fields (" + header_ + "), found " +
             std::to_string(fields_.size()));
    ++rows_;
    return true;
}

double TableReader::real(std::size_t i)
{
    const std::string_view s = fields_[i];
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A well-formed number that a double cannot hold, such as 1e999, gets its own message.
    if (ec == std::errc::result_out_of_range && end == s.data() + s.size())
        expected(std::string(names_[i]) + " as a finite number within the range of a double", i);
    // from_chars() stops at the first character it cannot use, so "1.5x" is caught by the end
    // check. It also accepts "inf" and "nan", hence isfinite().
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
        expected(std::string(names_[i]) + " as a finite number", i);
    return v;
}

int TableReader::integer(std::size_t i, int lo, int hi)
{
    const std::string_view s = fields_[i];
    int v = 0;
    // from_chars() would take a minus sign, so digits are required separately. Leading zeros pass:
    // "007" is 7.
    const bool digits = !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (!digits || ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi)
        expected(std::string(names_[i]) + " " + std::to_string(lo) + (hi == lo + 1 ? " or " : " to ") +
                     std::to_string(hi),
                 i);
    return v;
}

void TableReader::expected(const std::string &what, std::size_t i) const
{
    fail("expected " + what + ", found " + quoted_text(fields_[i]));
}

void TableReader::fail(const std::string &what) const { throw TextFileError(source_, line_, what); }

std::string table_text(std::span<const std::string> comments, std::string_view header, std::size_t rows,
                       std::size_t row_bytes)
{
    std::string out;
    out.reserve(rows * row_bytes + 64);
    // A comment may span lines, and each gets its own '#' so that the reader skips it. "a\nb"
    // becomes "# a" and "# b", and an empty comment still gives one "#" line.
    for (const std::string &comment : comments)
        for (std::size_t start = 0; start <= comment.size();) {
            std::size_t end = comment.find('\n', start);
            end = end == std::string::npos ? comment.size() : end;
            std::string_view line(comment.data() + start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            out.append(line.empty() ? "#" : "# ").append(line).append("\n");
            start = end + 1;
        }
    return out.append(header).append("\n");
}

void append_number(std::string &out, double v)
{
    char buf[32]; // the longest shortest form of a double has 24 characters
    // Without a precision, to_chars() writes the shortest form that reads back as the same double,
    // so 0.1 stays "0.1".
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, end);
}

void append_number(std::string &out, int v)
{
    // The longest int, -2147483648, takes 11 characters.
    char buf[16];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, end);
}

} // namespace orthopose::formats::detail
