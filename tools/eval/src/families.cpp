// SPDX-License-Identifier: MIT
#include <orthopose/eval/families.h>

#include <stdexcept>

namespace orthopose::eval {

// The names FamilyNamed lists in its error; a family added there must be added here too. The
// static is built on the first call, so the reference stays good for the rest of the run.
const std::vector<std::string>& FamilyNames() {
    static const std::vector<std::string> names{"headset", "controller", "puck", "frame", "frame8", "board"};
    return names;
}

Family FamilyNamed(std::string_view name) {
    if (name == "headset") return {"headset", sim::HeadsetLayout()};
    if (name == "controller") return {"controller", sim::ControllerLayout()};
    if (name == "puck") return {"puck", sim::PuckLayout()};
    if (name == "frame") return {"frame", sim::FrameLayout(10)};
    if (name == "frame8") return {"frame8", sim::FrameLayout(8)};
    if (name == "board") return {"board", sim::ReceiverBoardLayout()};
    std::string known;
    // The separator goes before each name but the first, giving "headset, controller, puck" and so
    // on.
    for (const std::string& n : FamilyNames()) known += (known.empty() ? "" : ", ") + n;
    throw std::invalid_argument("no family \"" + std::string(name) + "\" (known: " + known + ")");
}

} // namespace orthopose::eval
