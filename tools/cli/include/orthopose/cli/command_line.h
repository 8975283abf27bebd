// SPDX-License-Identifier: MIT
// What the tools' command lines share: number parsing that names what it
// expected, and a main that turns errors into the tools' exit statuses.
#ifndef ORTHOPOSE_CLI_COMMAND_LINE_H
#define ORTHOPOSE_CLI_COMMAND_LINE_H

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orthopose::cli {

// A command line that the tool cannot take.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// All of text as one number of type T, or UsageError `what: "text"`. With
// finite set, a floating-point infinity or NaN is refused too.
template <class T>
T ParseNumber(std::string_view text, const std::string &what, bool finite = false)
{
    T v{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    bool ok = ec == std::errc() && ptr == text.data() + text.size();
    if constexpr (std::is_floating_point_v<T>)
        ok = ok && (!finite || std::isfinite(v));
    if (!ok)
        throw UsageError(what + ": \"" + std::string(text) + "\"");
    return v;
}

// Comma-separated numbers, each as ParseNumber<double> takes it.
inline std::vector<double> ParseList(std::string_view text, const std::string &what,
                                     bool finite = false)
{
    std::vector<double> values;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        values.push_back(ParseNumber<double>(text.substr(start, comma - start), what, finite));
        if (comma == std::string_view::npos)
            return values;
        start = comma + 1;
    }
}

// Returns run(parse(argc, argv)). A UsageError prints "program: message"
// and the usage on standard error and returns 2; any other error prints
// "program: message" and returns 1.
template <class Parse, class Run>
int Main(const char *program, const char *usage, int argc, char **argv, Parse parse, Run run)
{
    try {
        return run(parse(argc, argv));
    } catch (const UsageError &e) {
        std::fprintf(stderr, "%s: %s\n%s", program, e.what(), usage);
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
}

} // namespace orthopose::cli

#endif
