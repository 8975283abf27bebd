// SPDX-License-Identifier: MIT
// Helpers for tests that compare printed output.
#ifndef ORTHOPOSE_TEST_SUPPORT_TEXT_H
#define ORTHOPOSE_TEST_SUPPORT_TEXT_H

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace orthopose::test {

// The lines of a text, without their line breaks.
inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The sign of a NaN is not part of any printed form: "-nan" reads as "nan",
// and so does a " nan" that "%4.3f" pads at the start of a field.
inline std::string unsigned_nan(std::string s)
{
    s = std::regex_replace(s, std::regex("-nan"), "nan");
    return std::regex_replace(s, std::regex("(^|\n|\t) nan"), "$1nan");
}

} // namespace orthopose::test

#endif
