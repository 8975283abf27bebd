// SPDX-License-Identifier: MIT
// Shortest decimal text that reads back as exactly the given float or double.
#ifndef ORTHOPOSE_TESTING_SRC_NUMBER_TEXT_H
#define ORTHOPOSE_TESTING_SRC_NUMBER_TEXT_H

#include <charconv>
#include <string>

namespace orthopose::sim {

template <typename Real>
std::string NumberText(Real value) {
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

} // namespace orthopose::sim

#endif
