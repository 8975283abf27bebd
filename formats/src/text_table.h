// SPDX-License-Identifier: MIT
// The project's comma-separated text tables, read strictly: '#' comment
// lines and blank lines anywhere, one header line, then rows of fields, each
// checked where it is read so that a fault names the file, the line and what
// was expected there. Written with numbers in their shortest exact form.
#ifndef ORTHOPOSE_FORMATS_TEXT_TABLE_H
#define ORTHOPOSE_FORMATS_TEXT_TABLE_H

#include <orthopose/formats/text_file.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orthopose::formats::detail {

class TableReader {
public:
    // header: the field names as the header line spells them, with commas.
    TableReader(std::string_view text, const std::string &source, std::string_view header);
    TableReader(const TableReader &) = delete; // names_ views header_
    TableReader &operator=(const TableReader &) = delete;

    // Moves to the next row, reading the header first; false at the end.
    bool next();

    int line() const { return line_; }
    std::size_t rows() const { return rows_; }

    // Field i of the row as a finite double.
    double real(std::size_t i);
    // Field i of the row as an integer lo to hi (decimal digits only).
    int integer(std::size_t i, int lo, int hi);
    // Field i of the row, as it stands.
    std::string_view word(std::size_t i) const { return fields_[i]; }

    // TextFileError at this line: "expected <expected>, found <field i>".
    [[noreturn]] void expected(const std::string &expected, std::size_t i) const;
    [[noreturn]] void fail(const std::string &what) const;

private:
    // The next line that is neither blank nor a comment, split at commas and
    // trimmed; false at the end.
    bool next_fields();

    std::string_view text_;
    std::string source_;
    std::string header_;
    std::vector<std::string_view> names_;
    std::vector<std::string_view> fields_;
    std::size_t pos_ = 0;
    int line_ = 0;
    std::size_t rows_ = 0;
    bool header_read_ = false;
};

// Field text for a message: quoted, control bytes escaped, long text cut.
std::string quoted_text(std::string_view text);

// The start of a table's text: each comment as "# <line>" per line of it
// ("#" for an empty one), then the header line; room for rows of about
// row_bytes each.
std::string table_text(std::span<const std::string> comments, std::string_view header, std::size_t rows,
                       std::size_t row_bytes);

// v in the fewest digits that read back to exactly v (to_chars); an integer
// in decimal.
void append_number(std::string &out, double v);
void append_number(std::string &out, int v);

} // namespace orthopose::formats::detail

#endif
