// SPDX-License-Identifier: MIT
#include <orthopose/eval/plot.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <orthopose/eval/output_file.h>

namespace orthopose::eval {
namespace {

namespace fs = std::filesystem;

// A directory of our own under the system's temporary directory, removed
// with everything in it when this goes out of scope.
class PrivateDirectory {
public:
    // mkdtemp replaces the X's in place, so path_ is set only afterwards. If it fails, the
    // constructor throws and the destructor does not run, which is right as there is no directory
    // to remove.
    PrivateDirectory() {
        std::string pattern = (fs::temp_directory_path() / "ortho_pose_eval.XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory: " + pattern);
        path_ = pattern;
    }
    ~PrivateDirectory() {
        // Takes the error_code overload so that a failed removal is not thrown from the
        // destructor, which would end the program while another exception is in flight.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the same directory a second time, or while the other object still uses
    // it.
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A string literal for gnuplot: single quotes, in which only a doubled quote
// is special.
std::string Quoted(const std::string& text) {
    // For example, it's becomes 'it''s'.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string Number(double v) {
    // Infinity is written as NaN too, which gnuplot takes as a missing point, so a median without
    // a finite value leaves a gap instead of stretching the axis.
    if (!std::isfinite(v)) return "NaN";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", v);
    return buffer;
}

// Okabe and Ito's palette, told apart also by those who do not see all
// colours, for the solvers that bring none of their own.
constexpr const char* kPalette[] = {"#e69f00", "#56b4e9", "#009e73", "#f0e442",
                                    "#0072b2", "#d55e00", "#cc79a7", "#000000"};

// Wraps round after the eight colours of the palette: a ninth solver without its own (j = 8) gets
// the first again.
const char* Colour(std::span<const SolverAdapter> solvers, std::size_t j) {
    return solvers[j].colour ? solvers[j].colour : kPalette[j % std::size(kPalette)];
}

// A column of panels: the settings of one station and one noise level.
struct Panel {
    // Empty for an ideal station, so that all ideal settings of one noise level share a panel.
    std::optional<StationGeneration> station;
    double noise = 0;
    bool operator==(const Panel&) const = default;
};

// noise<k>.dat, as PlotDataFile describes it, for panel k.
void WriteData(const fs::path& directory, const std::vector<Panel>& panels,
               const std::vector<SettingResult>& results, std::span<const SolverAdapter> solvers) {
    for (std::size_t k = 0; k < panels.size(); ++k) {
        std::ofstream out(directory / PlotDataFile(k));
        for (const SettingResult& r : results) {
            // The noise is compared exactly, which works because WritePlot copied the panels'
            // values from these same settings.
            if (!(Panel{r.setting.station, r.setting.noise_sigma} == panels[k])) continue;
            out << Number(r.setting.distance);
            for (std::size_t s = 0; s < solvers.size(); ++s) {
                const Summary sum = SummariseSolver(r.scenes, static_cast<int>(s));
                // Four columns per solver, in the order that PlotScript's column arithmetic counts
                // on. A change here must be made there as well.
                out << ' ' << Number(sum.position_median_mm) << ' ' << Number(sum.rotation_median_deg) << ' '
                    << Number(sum.position_p95_mm) << ' ' << Number(sum.rotation_p95_deg);
            }
            out << '\n';
        }
        // Flushed by hand because the stream's destructor would swallow a write error, such as a
        // full disk.
        if (!out.flush()) throw std::runtime_error("cannot write " + (directory / PlotDataFile(k)).string());
    }
}

// A relative name: gnuplot runs inside the private directory, and WritePlot looks for the image
// there.
const char* OutputName(PlotFormat format) { return format == PlotFormat::kPng ? "plot.png" : "plot.svg"; }

// Runs "gnuplot SCRIPT" in `directory`; gnuplot's messages go to standard
// error, never into the tables on standard output. Throws when gnuplot
// cannot be started (`what_failed` otherwise).
void RunGnuplot(const fs::path& directory, const char* script, const std::string& what_failed) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("cannot start gnuplot: ") + std::strerror(errno));
    if (pid == 0) {
        // Done in the child, so the parent keeps its own working directory and standard output.
        if (chdir(directory.c_str()) == 0 && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0)
            execlp("gnuplot", "gnuplot", script, static_cast<char*>(nullptr));
        // Reached only if a call above failed, as a successful execlp does not return. _exit,
        // unlike exit, does not flush the stdio buffers copied from the parent, which would print
        // their contents twice.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait before the child ends; EINTR therefore means wait again.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error(std::string("waiting for gnuplot: ") + std::strerror(errno));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        throw std::runtime_error("cannot run gnuplot (is it installed?)");
    // A gnuplot killed by a signal has no exit status and counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(what_failed);
}

void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

const char* Terminal(PlotFormat format) { return format == PlotFormat::kPng ? "pngcairo" : "svg"; }

} // namespace

std::optional<PlotFormat> PlotFormatOf(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char can hold for bytes outside ASCII.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".svg") return PlotFormat::kSvg;
    if (extension == ".png") return PlotFormat::kPng;
    return std::nullopt;
}

// Runs a script that only selects the terminal, which shows both that gnuplot starts and that it
// can write this format, with no results needed. The directory goes when the function returns or
// throws.
void CheckPlotter(PlotFormat format) {
    const PrivateDirectory work;
    WriteText(work.path() / "check.gp", std::string("set terminal ") + Terminal(format) + "\n");
    RunGnuplot(work.path(), "check.gp",
               std::string("gnuplot has no ") + Terminal(format) + " terminal, which a " +
                   (format == PlotFormat::kPng ? "PNG" : "SVG") + " plot needs");
}

// Used by WriteData to create the file and by PlotScript to refer to it, so the two agree on the
// name.
std::string PlotDataFile(std::size_t k) { return "noise" + std::to_string(k) + ".dat"; }

// Builds the script as text without touching a file. Each entry of noises is one column of panels,
// with position errors in the upper row and rotation errors in the lower. The stations, if given,
// name the columns in the same order.
std::string PlotScript(const RunInfo& info, const std::vector<double>& noises, std::span<const SolverAdapter> solvers,
                       PlotFormat format, const std::vector<std::string>& stations) {
    // Filled markers first, then open ones.
    static constexpr int kPointTypes[] = {7, 5, 9, 11, 13, 15, 6, 4, 8, 10, 12, 14};
    std::ostringstream s;
    const std::size_t columns = noises.size();
    // The width grows with the panels: three columns give 120 + 380 * 3 = 1260, at a fixed height
    // of 800.
    const int width = 120 + 380 * static_cast<int>(columns);
    s << "set terminal " << Terminal(format) << (format == PlotFormat::kSvg ? " dynamic" : "")
      << " enhanced background rgb 'white' size " << width << ",800 font 'Sans,11'\n"
      << "set output " << Quoted(OutputName(format)) << "\n"
      << "set multiplot layout 2," << columns << " title "
      << Quoted("Pose error against distance: median (solid) and 95th percentile (dashed)") << ".\"\\n\"."
      << Quoted(std::to_string(info.scenes_per_setting) + " scenes per setting, field of view " +
                Number(info.options.field_of_view / kDegree) + "°, seed " + std::to_string(info.options.seed))
      << " font ',13'\n"
      << "set logscale y\nset format y '10^{%L}'\nset grid\nset xlabel 'distance (m)'\n";
    const char* quantity[2] = {"position error (mm)", "rotation error (°)"};
    for (int row = 0; row < 2; ++row)
        for (std::size_t k = 0; k < columns; ++k) {
            const std::string noise = noises[k] == 0 ? "no noise" : "noise " + Number(noises[k]) + " rad";
            s << "set title " << Quoted(k < stations.size() ? stations[k] + ", " + noise : noise) << "\n"
              << "set ylabel " << Quoted(quantity[row]) << "\n";
            // One legend, in the first rotation panel, where the lines leave room.
            const bool key = row == 1 && k == 0;
            // The key setting persists from one plot to the next, so each panel sets or unsets it.
            s << (key ? "set key center right font ',9' samplen 3 box opaque\n" : "unset key\n");
            s << "plot ";
            for (std::size_t j = 0; j < solvers.size(); ++j) {
                const std::string colour = Quoted(Colour(solvers, j));
                // gnuplot counts columns from 1 and the distance is the first, so solver j has its
                // medians at 2 + 4j (position) and 3 + 4j (rotation), and the 95th percentiles two
                // further on. For the second solver (j = 1) in the rotation row that is 2 + 4 + 1
                // = 7 and 4 + 4 + 1 = 9.
                s << (j ? ", " : "") << Quoted(PlotDataFile(k)) << " using 1:" << 2 + 4 * j + row
                  << " with linespoints lw 2 dt 1 lc rgb " << colour << " pt "
                  << kPointTypes[j % std::size(kPointTypes)] << " ps 0.9 title " << Quoted(solvers[j].name)
                  << " noenhanced, " << Quoted(PlotDataFile(k)) << " using 1:" << 4 + 4 * j + row
                  << " with lines lw 1.5 dt 2 lc rgb " << colour << " notitle";
            }
            // Plotting NaN draws nothing but still adds a legend entry, which explains the solid
            // and dashed lines once instead of once per solver.
            if (key)
                s << ", NaN with lines lw 2 dt 1 lc rgb 'gray40' title 'median', NaN with lines lw 1.5 dt 2 lc rgb "
                     "'gray40' title '95th percentile'";
            s << "\n";
        }
    s << "unset multiplot\n";
    return s.str();
}

void WritePlot(const std::string& path, const RunInfo& info, const std::vector<SettingResult>& results,
               std::span<const SolverAdapter> solvers) {
    // Settled before any work, so an unsupported extension fails without starting gnuplot.
    const std::optional<PlotFormat> format = PlotFormatOf(path);
    if (!format) throw std::invalid_argument("a plot is drawn as .svg or .png, not as " + path);
    std::vector<Panel> panels;
    // Collects the distinct pairs of station and noise in order of first appearance, which fixes
    // the order of the columns and the k in the names of the data files.
    for (const SettingResult& r : results)
        if (std::find(panels.begin(), panels.end(), Panel{r.setting.station, r.setting.noise_sigma}) == panels.end())
            panels.push_back({r.setting.station, r.setting.noise_sigma});
    std::vector<double> noises;
    std::vector<std::string> stations;
    for (const Panel& panel : panels) {
        noises.push_back(panel.noise);
        // PlotScript pairs stations[k] with column k, so either all panels must have a station or
        // none. The distance and noise given here are only placeholders, as just the name is
        // wanted.
        if (panel.station) stations.push_back(StationName(Setting{0, 0, panel.station}));
    }

    // Must outlive the copy below, since its destructor removes the image along with the script
    // and the data.
    const PrivateDirectory work;
    WriteData(work.path(), panels, results, solvers);
    WriteText(work.path() / "plot.gp", PlotScript(info, noises, solvers, *format, stations));
    RunGnuplot(work.path(), "plot.gp", "gnuplot failed");
    std::ifstream image(work.path() / OutputName(*format), std::ios::binary);
    if (!image) throw std::runtime_error("gnuplot wrote no image");
    // The image is copied rather than renamed, as the temporary directory may be on another file
    // system. A plot already at the path is replaced only once the new one is complete.
    WriteAtomically(path, [&](std::FILE* out) {
        char buffer[1 << 16];
        // The last block is usually short: read then reports failure although gcount is above 0,
        // and the second condition still writes it. An image of 100000 bytes goes out as 65536 and
        // then 34464.
        while (image.read(buffer, sizeof buffer) || image.gcount() > 0)
            if (std::fwrite(buffer, 1, static_cast<std::size_t>(image.gcount()), out) !=
                static_cast<std::size_t>(image.gcount()))
                return; // WriteAtomically sees the stream's error
        // Reaching the end sets only the eof and fail bits, so bad means a real read error. The
        // exception makes WriteAtomically drop its temporary file and leave the target as it was.
        if (image.bad()) throw std::runtime_error("cannot read gnuplot's image");
    });
}

} // namespace orthopose::eval
