#include <orthopose/eval/plot.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orthopose::eval {
namespace {

namespace fs = std::filesystem;

// A directory of our own under the system's temporary directory, removed
// with everything in it when this goes out of scope.
class PrivateDirectory {
public:
    PrivateDirectory() {
        std::string pattern = (fs::temp_directory_path() / "ortho_pose_eval.XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory: " + pattern);
        path_ = pattern;
    }
    ~PrivateDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A string literal for gnuplot: single quotes, in which only a doubled quote
// is special.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string Number(double v) {
    if (!std::isfinite(v)) return "NaN";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", v);
    return buffer;
}

std::string DataFile(std::size_t noise) { return "noise" + std::to_string(noise) + ".dat"; }

// noise<k>.dat: a line per distance, "distance" then each solver's median
// position and rotation errors.
void WriteData(const fs::path& directory, const std::vector<double>& noises,
               const std::vector<SettingResult>& results, std::span<const SolverAdapter> solvers) {
    for (std::size_t k = 0; k < noises.size(); ++k) {
        std::ofstream out(directory / DataFile(k));
        for (const SettingResult& r : results) {
            if (r.setting.noise_sigma != noises[k]) continue;
            out << Number(r.setting.distance);
            for (std::size_t s = 0; s < solvers.size(); ++s) {
                const Summary sum = SummariseSolver(r.scenes, static_cast<int>(s));
                out << ' ' << Number(sum.position_median_mm) << ' ' << Number(sum.rotation_median_deg);
            }
            out << '\n';
        }
        if (!out.flush()) throw std::runtime_error("cannot write " + (directory / DataFile(k)).string());
    }
}

std::string Script(const RunInfo& info, const std::vector<double>& noises, std::span<const SolverAdapter> solvers,
                   bool png) {
    std::ostringstream s;
    const std::size_t columns = noises.size();
    const int width = 120 + 380 * static_cast<int>(columns);
    s << (png ? "set terminal pngcairo" : "set terminal svg dynamic") << " size " << width
      << ",760 font 'Sans,11'\n"
      << "set output " << Quoted(png ? "plot.png" : "plot.svg") << "\n"
      << "set multiplot layout 2," << columns << " title "
      << Quoted("Median error against distance: " + std::to_string(info.scenes_per_setting) +
                " scenes per setting, field of view " + Number(info.options.field_of_view / kDegree) + "°")
      << "\n"
      << "set logscale y\nset format y '10^{%L}'\nset grid\nset xlabel 'distance (m)'\n";
    const char* quantity[2] = {"position error (mm)", "rotation error (°)"};
    for (int row = 0; row < 2; ++row)
        for (std::size_t k = 0; k < columns; ++k) {
            s << "set title " << Quoted("noise " + Number(noises[k]) + " rad") << "\n"
              << "set ylabel " << Quoted(quantity[row]) << "\n";
            // One legend, in the first rotation panel, where the lines leave room.
            s << (row == 1 && k == 0 ? "set key center right font ',9' samplen 2\n" : "unset key\n");
            s << "plot ";
            for (std::size_t j = 0; j < solvers.size(); ++j)
                s << (j ? ", " : "") << Quoted(DataFile(k)) << " using 1:" << 2 + 2 * j + row
                  << " with linespoints linetype " << j + 1 << " title " << Quoted(solvers[j].name);
            s << "\n";
        }
    s << "unset multiplot\n";
    return s.str();
}

// Runs "gnuplot plot.gp" in `directory`; gnuplot's messages go to standard
// error, never into the tables on standard output.
void RunGnuplot(const fs::path& directory) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("cannot start gnuplot: ") + std::strerror(errno));
    if (pid == 0) {
        if (chdir(directory.c_str()) == 0 && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0)
            execlp("gnuplot", "gnuplot", "plot.gp", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error(std::string("waiting for gnuplot: ") + std::strerror(errno));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(WIFEXITED(status) && WEXITSTATUS(status) == 127
                                     ? "cannot run gnuplot (is it installed?)"
                                     : "gnuplot failed");
}

} // namespace

void WritePlot(const std::string& path, const RunInfo& info, const std::vector<SettingResult>& results,
               std::span<const SolverAdapter> solvers) {
    std::vector<double> noises;
    for (const SettingResult& r : results)
        if (std::find(noises.begin(), noises.end(), r.setting.noise_sigma) == noises.end())
            noises.push_back(r.setting.noise_sigma);
    const bool png = fs::path(path).extension() == ".png";

    const PrivateDirectory work;
    WriteData(work.path(), noises, results, solvers);
    {
        std::ofstream script(work.path() / "plot.gp");
        script << Script(info, noises, solvers, png);
        if (!script.flush()) throw std::runtime_error("cannot write the gnuplot script");
    }
    RunGnuplot(work.path());
    std::error_code error;
    fs::copy_file(work.path() / (png ? "plot.png" : "plot.svg"), path, fs::copy_options::overwrite_existing, error);
    if (error) throw std::runtime_error("cannot write " + path + ": " + error.message());
}

} // namespace orthopose::eval
