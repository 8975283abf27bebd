// SPDX-License-Identifier: MIT
// orthopose: one command, with a subcommand per job. Each subcommand lives
// in a file of its own (import_command.cpp, ...) and adds itself here.
#include "command.h"

#include <cstdio>
#include <exception>
#include <vector>

namespace {

using namespace orthopose::command;

constexpr const char *kFooter = R"(Files:
  CAPTURE    Text, one measurement per line after the header
             time,station,sensor,sweep,angle: the time in seconds, station 0 to 15,
             sensor 0 to 31, sweep 0 or 1 (first generation: horizontal, vertical
             rotor; second: the plane tilted by -30, by +30 degrees), the raw angle
             in radians before any correction. Lines starting with # are comments,
             anywhere, also before the header. Numbers read back exactly.
  ESTIMATES  Text, header time,source,x,y,z: seconds; crossing_beam (the
             receiver's crossing beams) or kalman (its Kalman filter); metres in
             the world frame of the receiver's system configuration.

Exit status:
  0  done
  1  bad input, or a file that cannot be read or written (the message names it)
  2  bad command line
)";

// orthopose --help shows every subcommand with its options, so that one
// screen says everything; `orthopose SUBCOMMAND --help` shows that one.
class Help : public CLI::Formatter {
public:
    std::string make_help(const CLI::App *app, std::string name, CLI::AppFormatMode mode) const override
    {
        if (mode == CLI::AppFormatMode::Normal && app->get_parent() == nullptr)
            mode = CLI::AppFormatMode::All;
        return CLI::Formatter::make_help(app, std::move(name), mode);
    }

    // A subcommand within the whole help: also its footer, indented.
    std::string make_expanded(const CLI::App *sub) const override
    {
        std::string out = CLI::Formatter::make_expanded(sub);
        if (!sub->get_footer().empty())
            out += "\n  " + CLI::detail::find_and_replace(sub->get_footer(), "\n", "\n  ") + "\n";
        return out;
    }
};

} // namespace

int main(int argc, char **argv)
{
    CLI::App app("orthopose: lighthouse base stations and tracked objects from their sweep angles.", "orthopose");
    app.formatter(std::make_shared<Help>());
    app.require_subcommand(1);
    app.fallthrough();
    GlobalOptions global;
    app.add_flag("-q,--quiet", global.quiet, "Print no progress on stderr, only errors");

    // The subcommands, in the order of the work: import a log, room to
    // calibrate the stations, track to follow an object, compare to measure
    // against a reference.
    const std::vector<Command> commands = {
        AddImportCommand(app, global),
#ifdef ORTHOPOSE_ROOM_COMMAND
        AddRoomCommand(app, global),
#endif
#ifdef ORTHOPOSE_CLI_TRACKING
        AddTrackCommand(app, global),
        AddCompareCommand(app, global),
#endif
    };
    app.footer(kFooter);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int status = app.exit(e); // prints the help, or the error and a hint
        return status == 0 ? 0 : 2;
    }
    for (const Command &c : commands) {
        if (!c.app->parsed())
            continue;
        const std::string name = c.app->get_name();
        try {
            c.run();
            return 0;
        } catch (const UsageError &e) {
            std::fprintf(stderr, "orthopose %s: %s\nRun with --help for more information.\n", name.c_str(),
                         e.what());
            return 2;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "orthopose %s: %s\n", name.c_str(), e.what());
            return 1;
        }
    }
    return 2; // require_subcommand(1) makes this unreachable
}
