// SPDX-License-Identifier: MIT
#include <orthopose/tracking/compare.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <stdexcept>

#include <orthopose/linalg/rotation.h>

#include "rigid_fit.h"

namespace orthopose::tracking {

using namespace linalg;

namespace {

// Compares a pose track with a reference track and reports the result as numbers, text and an SVG
// drawing. ComparePoses sorts the reference, optionally searches for the time offset with the
// lowest RMS position error, matches each usable track pose with an interpolated reference pose,
// aligns the two sets and fills a Comparison. Its per-pose vectors run in parallel: index i is the
// same matched pose in all of them, with NaN standing for a rotation error that cannot be formed.
// Describe and ComparisonSvg work from that finished Comparison, and the drawing splits the text
// of Describe into lines.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Interpolates between two unit quaternions along the arc, from a at s = 0 to b at s = 1. The
// result is normalized, so it can go straight to RotationFromQuaternion.
Quaternion Slerp(Quaternion a, Quaternion b, double s)
{
    double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    // q and -q are the same rotation. Flipping b when the dot product is negative makes the path
    // take the shorter way round.
    if (dot < 0) {
        for (double &c : b)
            c = -c;
        dot = -dot;
    }
    double wa = 1 - s, wb = s;
    // For nearly equal quaternions sin(theta) approaches zero and the division would lose its
    // precision or fail, so the linear weights set above are kept. The normalization below makes
    // up for the slightly short result.
    if (dot < 0.9995) {
        const double theta = std::acos(std::fmin(1.0, dot));
        wa = std::sin((1 - s) * theta) / std::sin(theta);
        wb = std::sin(s * theta) / std::sin(theta);
    }
    Quaternion q;
    double n = 0;
    for (int i = 0; i < 4; ++i) {
        q[i] = wa * a[i] + wb * b[i];
        n += q[i] * q[i];
    }
    n = 1 / std::sqrt(n);
    for (double &c : q)
        c *= n;
    return q;
}

// The reference, sorted, with its interpolation.
class Reference {
public:
    // Poses without a position are dropped here, so At can use the position of any stored pose.
    // The stable sort keeps poses of equal time in their input order, which decides which of them
    // At returns.
    Reference(const PoseTrack &track, double max_gap) : max_gap_(max_gap)
    {
        for (const PoseRecord &r : track)
            if (r.has_position())
                poses_.push_back(r);
        std::stable_sort(poses_.begin(), poses_.end(),
                         [](const PoseRecord &a, const PoseRecord &b) { return a.time < b.time; });
    }

    // The reference at time t: position, and orientation where both poses
    // around t have one. False where t is outside it or in a gap.
    bool At(double t, Vec3 &position, std::optional<Quaternion> &orientation) const
    {
        orientation.reset();
        if (poses_.empty() || t < poses_.front().time || t > poses_.back().time)
            return false;
        // Finds the first pose at or after t. With duplicate times this is the first of them in
        // input order.
        auto hi = std::lower_bound(poses_.begin(), poses_.end(), t,
                                   [](const PoseRecord &r, double time) { return r.time < time; });
        if (hi == poses_.end())
            return false;
        // An exact hit needs no interpolation, so max_gap_ does not apply to it. Past this block
        // hi->time is greater than t while the first pose is not, so hi - 1 exists and span is
        // positive.
        if (hi->time == t) {
            position = hi->position;
            if (hi->has_orientation())
                orientation = hi->orientation;
            return true;
        }
        const auto lo = hi - 1;
        const double span = hi->time - lo->time;
        if (span > max_gap_)
            return false;
        // The fraction of the way from lo to hi: with lo at 10.0 s, hi at 10.5 s and t = 10.25 s,
        // s is 0.5 and the position is the midpoint.
        const double s = (t - lo->time) / span;
        position = lo->position + s * (hi->position - lo->position);
        // One missing orientation leaves the result empty but still returns true, so the pose
        // counts for the position error and not for the rotation error.
        if (lo->has_orientation() && hi->has_orientation())
            orientation = Slerp(lo->orientation, hi->orientation, s);
        return true;
    }

private:
    std::vector<PoseRecord> poses_;
    double max_gap_;
};

// The matched pairs as parallel vectors: Match appends to all five at once, so they have equal
// length. An empty matrix marks a pose whose orientation is unknown on that side.
struct Matched {
    std::vector<double> time;
    std::vector<Vec3> track, reference;
    std::vector<std::optional<Mat33>> track_R, reference_R;
};

// Pairs each usable track pose with the reference at its time plus offset; a track pose at 5.0 s
// with offset 0.2 is compared with the reference at 5.2 s. Track poses that fall outside the
// reference or into one of its gaps are left out, so the number of matches depends on the offset.
Matched Match(const Reference &reference, const PoseTrack &track, double offset)
{
    Matched m;
    for (const PoseRecord &r : track) {
        if (!HasPosition(r.status) || !r.has_position())
            continue;
        Vec3 p;
        std::optional<Quaternion> q;
        if (!reference.At(r.time + offset, p, q))
            continue;
        // The track's own time is stored, without the offset, and this is the time axis of the
        // plots.
        m.time.push_back(r.time);
        m.track.push_back(r.position);
        m.reference.push_back(p);
        // An orientation counts only with status kOk; a pose accepted for its position alone gets
        // an empty matrix even if it carries a quaternion.
        m.track_R.push_back(r.status == PoseStatus::kOk && r.has_orientation()
                                ? std::optional<Mat33>(RotationFromQuaternion(r.orientation))
                                : std::nullopt);
        m.reference_R.push_back(q ? std::optional<Mat33>(RotationFromQuaternion(*q)) : std::nullopt);
    }
    return m;
}

// Gives the transform that takes track positions into the reference frame. A fit without a result
// falls back to the same default Pose that kNone uses.
Pose Align(const Matched &m, Alignment alignment)
{
    if (alignment == Alignment::kNone)
        return Pose{};
    const auto fit = detail::RigidFit(m.track, m.reference);
    return fit ? *fit : Pose{};
}

// The cost of the offset search. The transform is fitted anew for each offset, so the value is
// what remains after the best alignment at that offset. It divides by the number of matches, so m
// must not be empty; the search ensures this by asking for at least one.
double RmsAfterAlignment(const Matched &m, Alignment alignment)
{
    const Pose T = Align(m, alignment);
    double sum = 0;
    for (std::size_t i = 0; i < m.track.size(); ++i) {
        const Vec3 d = T.Apply(m.track[i]) - m.reference[i];
        sum += Dot(d, d);
    }
    return std::sqrt(sum / double(m.track.size()));
}

} // namespace

// Takes its argument by value because it removes and sorts entries, while the caller's vector must
// keep its order and its NaN entries. With no values left, count is 0 and the other fields keep
// their defaults.
ErrorStats Statistics(std::vector<double> errors)
{
    // NaN has to go before the sort, since it breaks the ordering that std::sort requires, and it
    // would also turn the sums into NaN.
    errors.erase(std::remove_if(errors.begin(), errors.end(), [](double e) { return std::isnan(e); }), errors.end());
    ErrorStats s;
    s.count = errors.size();
    if (errors.empty())
        return s;
    std::sort(errors.begin(), errors.end());
    double sum = 0;
    for (double e : errors)
        sum += e * e;
    s.rms = std::sqrt(sum / double(errors.size()));
    const std::size_t n = errors.size();
    // An even count averages the two middle values: for n = 4 these are errors[1] and errors[2].
    s.median = n % 2 ? errors[n / 2] : 0.5 * (errors[n / 2 - 1] + errors[n / 2]);
    // The nearest-rank percentile, without interpolation: for n = 10, 9.5 is rounded up to rank
    // 10, which is index 9. For n = 1 the rank is 1, so the index does not go below zero.
    s.p95 = errors[std::size_t(std::ceil(0.95 * double(n))) - 1];
    s.max = errors.back();
    return s;
}

// Throws std::invalid_argument when nothing matches, or when a rigid alignment has fewer than
// three matches. The offset is settled first, because the final matching, the alignment and the
// errors all depend on it.
Comparison ComparePoses(const PoseTrack &reference_track, const PoseTrack &track, const CompareOptions &options)
{
    const Reference reference(reference_track, options.max_gap);
    std::size_t with_position = 0;
    for (const PoseRecord &r : track)
        with_position += HasPosition(r.status) && r.has_position();
    const std::size_t min_matched = options.alignment == Alignment::kRigid ? 3 : 1;

    double offset = options.time_offset;
    if (options.search > 0) {
        // An offset must match at least half of the positioned track poses, rounded up, so 4 of 7.
        // Otherwise an offset that overlaps the reference in a few poses could win with a tiny
        // error.
        const std::size_t enough = std::max<std::size_t>(min_matched, (with_position + 1) / 2);
        const auto cost = [&](double o) {
            const Matched m = Match(reference, track, o);
            // Infinity can't be less than best, so such an offset is passed over. If this holds
            // for the whole grid, offset stays at options.time_offset.
            return m.track.size() >= enough ? RmsAfterAlignment(m, options.alignment)
                                            : std::numeric_limits<double>::infinity();
        };
        constexpr int kGrid = 101;
        // The grid includes both ends: 101 points make 100 steps, so a search of 0.5 s gives a
        // step of 0.01 s. The grid comes first because the cost may have several minima, and the
        // refinement below follows just one.
        const double step = 2 * options.search / (kGrid - 1);
        double best = std::numeric_limits<double>::infinity();
        for (int i = 0; i < kGrid; ++i) {
            const double o = options.time_offset - options.search + step * i;
            const double c = cost(o);
            if (c < best) {
                best = c;
                offset = o;
            }
        }
        // Golden section over the two grid steps around the best.
        double a = offset - step, b = offset + step;
        // The golden ratio's inverse, about 0.618. With this ratio one of the two inner points of
        // an interval is again an inner point of the shortened one, so each round needs one new
        // cost, not two.
        const double g = (std::sqrt(5.0) - 1) / 2;
        double x1 = b - g * (b - a), x2 = a + g * (b - a);
        double f1 = cost(x1), f2 = cost(x2);
        // Each round keeps about 0.618 of the interval: from 0.02 s it takes 21 rounds to get
        // below 1e-6 s. The cap of 40 bounds the work for wide searches.
        for (int it = 0; it < 40 && b - a > 1e-6; ++it) {
            if (f1 < f2) {
                // The order matters: b takes the old x2 before x2 takes the old x1, and only then
                // is x1 computed from the new b. The other branch mirrors this.
                b = x2, x2 = x1, f2 = f1;
                x1 = b - g * (b - a), f1 = cost(x1);
            } else {
                a = x1, x1 = x2, f1 = f2;
                x2 = a + g * (b - a), f2 = cost(x2);
            }
        }
        const double refined = f1 < f2 ? x1 : x2;
        // The cost can jump where poses enter or leave the match, so the refinement may end up
        // worse than the grid. The grid's offset then stays.
        if (std::fmin(f1, f2) < best)
            offset = refined;
    }

    const Matched m = Match(reference, track, offset);
    if (m.track.empty())
        throw std::invalid_argument("ComparePoses: no pose of the track (" + std::to_string(with_position) +
                                    " with a position) lies within the reference at the time offset " +
                                    std::to_string(offset) + " s");
    // Without alignment min_matched is 1, which the check above already covers, so this can be
    // reached only for the rigid fit.
    if (m.track.size() < min_matched)
        throw std::invalid_argument("ComparePoses: the rigid alignment needs three matched poses, " +
                                    std::to_string(m.track.size()) + " matched");

    Comparison c;
    c.time_offset = offset;
    c.offset_searched = options.search > 0;
    c.search = options.search;
    c.alignment = options.alignment;
    c.reference_from_track = Align(m, options.alignment);
    c.track_poses = with_position;
    c.time = m.time;
    c.reference = m.reference;
    for (std::size_t i = 0; i < m.track.size(); ++i) {
        const Vec3 p = c.reference_from_track.Apply(m.track[i]);
        c.aligned.push_back(p);
        c.position_error.push_back(Norm(p - m.reference[i]));
        // The error is the angle of the rotation left between the reference and the aligned track
        // orientation, in radians. Where either is missing, NaN is pushed so that the index still
        // agrees with c.time.
        if (m.track_R[i] && m.reference_R[i])
            c.rotation_error.push_back(
                RotationAngle(Transposed(*m.reference_R[i]) * (c.reference_from_track.R * *m.track_R[i])));
        else
            c.rotation_error.push_back(kNaN);
    }
    c.position = Statistics(c.position_error);
    // Statistics skips the NaN entries, so rotation.count can be smaller than position.count, and
    // 0 when no pair had both orientations.
    c.rotation = Statistics(c.rotation_error);
    return c;
}

// The clauses are joined by "; ", which ComparisonSvg uses to split the text into lines. A change
// of the separator, or a "; " inside a clause, changes that layout.
std::string Comparison::Describe() const
{
    char text[512];
    const Vec3 v = RotationVector(reference_from_track.R);
    const double angle = Norm(v);
    const Vec3 axis = angle > 0 ? (1 / angle) * v : Vec3{0, 0, 1};
    const Vec3 &t = reference_from_track.t;
    char offset[128];
    if (offset_searched)
        std::snprintf(offset, sizeof offset, "time offset %.4f s (searched within %g s)", time_offset, search);
    else
        std::snprintf(offset, sizeof offset, "time offset %.4f s (given)", time_offset);
    if (alignment == Alignment::kNone)
        std::snprintf(text, sizeof text, "%s; no alignment (same frames); %zu of %zu poses matched", offset,
                      position.count, track_poses);
    else
        std::snprintf(text, sizeof text,
                      "%s; rigid fit reference_from_track: rotation %.3f deg about (%.3f, %.3f, %.3f), "
                      "translation (%.4f, %.4f, %.4f) m; %zu of %zu poses matched",
                      offset, angle * 180 / std::numbers::pi, axis[0], axis[1], axis[2], t[0], t[1], t[2],
                      position.count, track_poses);
    return text;
}

// ---- The plot ---------------------------------------------------------------

namespace {

// Starts inverted, with lo at +infinity and hi at -infinity, so the first finite value sets both
// ends. Values that are not finite are ignored.
struct Range {
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    void add(double v)
    {
        if (std::isfinite(v)) {
            lo = std::fmin(lo, v);
            hi = std::fmax(hi, v);
        }
    }
    // Widened to at least `minimum` and by 5 % on each side.
    void settle(double minimum)
    {
        // Still inverted means that no finite value was added; 0 to 1 is used then.
        if (!(lo <= hi))
            lo = 0, hi = 1;
        // Keeps hi above lo, because Panel and TickStep divide by or take the logarithm of the
        // width. A single value 2 with minimum 0.01 becomes 1.995 to 2.005, then 1.9945 to 2.0055
        // with the padding.
        if (hi - lo < minimum) {
            const double mid = 0.5 * (lo + hi);
            lo = mid - minimum / 2, hi = mid + minimum / 2;
        }
        const double pad = 0.05 * (hi - lo);
        lo -= pad, hi += pad;
    }
};

// A step of 1, 2 or 5 times a power of ten giving about `count` ticks.
double TickStep(const Range &r, int count)
{
    // For a width of 1.1 and a count of 5, raw is 0.22 and p is 0.1; 0.1 and 0.2 are too small, so
    // the step is 0.5. Rounding up means fewer ticks than asked for, not more steps.
    const double raw = (r.hi - r.lo) / count;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw)
            return m * p;
    return 10 * p;
}

// One plot area that maps data values to SVG coordinates. It holds a reference to the caller's
// string, which must outlive it, and copies the ranges, so they must be final before construction.
class Panel {
public:
    Panel(std::string &svg, double x, double y, double w, double h, Range xr, Range yr)
        : svg_(svg), x_(x), y_(y), w_(w), h_(h), xr_(xr), yr_(yr)
    {
    }

    double X(double v) const { return x_ + (v - xr_.lo) / (xr_.hi - xr_.lo) * w_; }
    // SVG's y axis points down, so the value is measured up from the bottom edge.
    double Y(double v) const { return y_ + h_ - (v - yr_.lo) / (yr_.hi - yr_.lo) * h_; }

    // Draws the border, the labels and the grid; call it before Line so that the curves lie over
    // the grid. The texts are inserted as they are, so markup characters in them must already be
    // escaped.
    void Frame(const char *title, const char *xlabel, const char *ylabel)
    {
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='none' stroke='#444'/>\n"
                      "<text x='%.1f' y='%.1f' font-size='13' font-weight='bold'>%s</text>\n"
                      "<text x='%.1f' y='%.1f' font-size='11' text-anchor='middle'>%s</text>\n"
                      "<text x='%.1f' y='%.1f' font-size='11' text-anchor='middle' "
                      "transform='rotate(-90 %.1f %.1f)'>%s</text>\n",
                      x_, y_, w_, h_, x_, y_ - 6, title, x_ + w_ / 2, y_ + h_ + 30, xlabel, x_ - 45, y_ + h_ / 2,
                      x_ - 45, y_ + h_ / 2, ylabel);
        svg_ += buf;
        const double xs = TickStep(xr_, 6), ys = TickStep(yr_, 5);
        // Starts at the first multiple of the step inside the range: with lo = -0.13 and a step of
        // 0.05 that is -0.1. Repeated addition can leave a tiny residue near zero, which the label
        // prints as 0.
        for (double v = std::ceil(xr_.lo / xs) * xs; v <= xr_.hi; v += xs) {
            std::snprintf(buf, sizeof buf,
                          "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='#ddd'/>"
                          "<text x='%.1f' y='%.1f' font-size='10' text-anchor='middle'>%g</text>\n",
                          X(v), y_, X(v), y_ + h_, X(v), y_ + h_ + 14, std::fabs(v) < xs * 1e-6 ? 0.0 : v);
            svg_ += buf;
        }
        for (double v = std::ceil(yr_.lo / ys) * ys; v <= yr_.hi; v += ys) {
            std::snprintf(buf, sizeof buf,
                          "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='#ddd'/>"
                          "<text x='%.1f' y='%.1f' font-size='10' text-anchor='end'>%g</text>\n",
                          x_, Y(v), x_ + w_, Y(v), x_ - 4, Y(v) + 3, std::fabs(v) < ys * 1e-6 ? 0.0 : v);
            svg_ += buf;
        }
    }

    // A polyline of (xs[i], ys[i]), broken where break_at[i] is set.
    void Line(const std::vector<double> &xs, const std::vector<double> &ys, const std::vector<bool> &break_at,
              const char *colour, bool dashed)
    {
        std::string points;
        char buf[64];
        // Writes the points gathered so far as one polyline and starts afresh; with no points it
        // writes nothing, so consecutive breaks are harmless.
        const auto flush = [&] {
            if (!points.empty()) {
                svg_ += "<polyline fill='none' stroke='";
                svg_ += colour;
                // The dashed text closes the stroke attribute and opens the next one, whose
                // closing quote comes from the following append.
                svg_ += dashed ? "' stroke-dasharray='5,3" : "";
                svg_ += "' stroke-width='1.2' points='" + points + "'/>\n";
            }
            points.clear();
        };
        for (std::size_t i = 0; i < xs.size(); ++i) {
            // The flush comes before point i is added, so i begins the new piece. break_at must be
            // at least as long as xs.
            if (break_at[i])
                flush();
            // A NaN, such as a missing rotation error, interrupts the curve instead of being
            // written as a coordinate.
            if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) {
                flush();
                continue;
            }
            std::snprintf(buf, sizeof buf, "%.1f,%.1f ", X(xs[i]), Y(ys[i]));
            points += buf;
        }
        flush();
    }

private:
    std::string &svg_;
    double x_, y_, w_, h_;
    Range xr_, yr_;
};

// Replaces the characters that would end a text element or a single-quoted attribute. Each input
// character is looked at once, so the ampersands it inserts are not escaped again.
std::string Escaped(std::string_view text)
{
    std::string out;
    for (char ch : text) {
        if (ch == '<')
            out += "&lt;";
        else if (ch == '>')
            out += "&gt;";
        else if (ch == '&')
            out += "&amp;";
        else if (ch == '\'')
            out += "&apos;";
        else
            out += ch;
    }
    return out;
}

} // namespace

std::string ComparisonSvg(const Comparison &c, std::string_view title)
{
    const double width = 960, height = 1000;
    std::string svg;
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "<svg xmlns='http://www.w3.org/2000/svg' width='%.0f' height='%.0f' font-family='sans-serif'>\n"
                  "<rect width='100%%' height='100%%' fill='white'/>\n",
                  width, height);
    svg += buf;
    svg += "<text x='20' y='24' font-size='16' font-weight='bold'>" + Escaped(title) + "</text>\n";
    // The alignment, one clause a line.
    const std::string described = c.Describe();
    double y = 44;
    // Each clause takes 14 units of height. Describe gives three, so y goes from 44 to 86 for the
    // position line and 100 for the rotation line, above the first panel's title at 124.
    for (std::size_t at = 0; at < described.size();) {
        std::size_t end = described.find("; ", at);
        end = end == std::string::npos ? described.size() : end;
        svg += "<text x='20' y='" + std::to_string(int(y)) + "' font-size='11'>" +
               Escaped(described.substr(at, end - at)) + "</text>\n";
        y += 14;
        at = end + 2;
    }
    std::snprintf(buf, sizeof buf,
                  "<text x='20' y='%d' font-size='11'>position error: RMS %.2f mm, median %.2f mm, p95 %.2f mm, "
                  "max %.2f mm over %zu poses</text>\n",
                  int(y), c.position.rms * 1e3, c.position.median * 1e3, c.position.p95 * 1e3, c.position.max * 1e3,
                  c.position.count);
    svg += buf;
    y += 14;
    if (c.rotation.count > 0) {
        std::snprintf(buf, sizeof buf,
                      "<text x='20' y='%d' font-size='11'>rotation error: RMS %.3f deg, median %.3f deg, p95 "
                      "%.3f deg, max %.3f deg over %zu poses</text>\n",
                      int(y),
                      c.rotation.rms * 180 / std::numbers::pi, c.rotation.median * 180 / std::numbers::pi,
                      c.rotation.p95 * 180 / std::numbers::pi, c.rotation.max * 180 / std::numbers::pi,
                      c.rotation.count);
        svg += buf;
    }

    const std::size_t n = c.time.size();
    // Gaps in time break the lines: more than ten times the median spacing.
    std::vector<double> spacing;
    for (std::size_t i = 1; i < n; ++i)
        spacing.push_back(c.time[i] - c.time[i - 1]);
    std::sort(spacing.begin(), spacing.end());
    // The median is little affected by a few long gaps, which would raise a mean. With poses
    // mostly 0.01 s apart, lines break where the spacing exceeds 0.1 s.
    const double gap = spacing.empty() ? 0 : 10 * spacing[spacing.size() / 2];
    std::vector<bool> breaks(n, false);
    for (std::size_t i = 1; i < n; ++i)
        breaks[i] = c.time[i] - c.time[i - 1] > gap;

    const char *kReference = "#1f4e9c", *kTrack = "#e0701a";
    // Top view with equal scales.
    Range xr, yr;
    for (std::size_t i = 0; i < n; ++i) {
        xr.add(c.reference[i][0]), xr.add(c.aligned[i][0]);
        yr.add(c.reference[i][1]), yr.add(c.aligned[i][1]);
    }
    xr.settle(0.01), yr.settle(0.01);
    const double top_w = 360, top_h = 360;
    // Metres per unit of drawing, the larger of the two axes, so that both fit. Ranges of 3.6 m by
    // 1.8 m on 360 by 360 give 0.01, and y is widened about its centre to 3.6 m as well.
    const double scale = std::fmax((xr.hi - xr.lo) / top_w, (yr.hi - yr.lo) / top_h);
    const double xm = 0.5 * (xr.lo + xr.hi), ym = 0.5 * (yr.lo + yr.hi);
    xr = {xm - scale * top_w / 2, xm + scale * top_w / 2};
    yr = {ym - scale * top_h / 2, ym + scale * top_h / 2};
    Panel top(svg, 80, 130, top_w, top_h, xr, yr);
    top.Frame("Top view (reference frame)", "x (m)", "y (m)");
    std::vector<double> rx(n), ry(n), ax(n), ay(n);
    for (std::size_t i = 0; i < n; ++i) {
        rx[i] = c.reference[i][0], ry[i] = c.reference[i][1];
        ax[i] = c.aligned[i][0], ay[i] = c.aligned[i][1];
    }
    top.Line(rx, ry, breaks, kReference, false);
    top.Line(ax, ay, breaks, kTrack, false);
    std::snprintf(buf, sizeof buf,
                  "<text x='520' y='150' font-size='12' fill='%s'>reference</text>\n"
                  "<text x='520' y='168' font-size='12' fill='%s'>track (aligned)</text>\n",
                  kReference, kTrack);
    svg += buf;

    // Coordinates over time.
    Range tr, cr;
    for (std::size_t i = 0; i < n; ++i) {
        tr.add(c.time[i]);
        for (int k = 0; k < 3; ++k)
            cr.add(c.reference[i][k]), cr.add(c.aligned[i][k]);
    }
    tr.settle(1e-3), cr.settle(0.01);
    // Has the same left edge, width and time range as the error panel below, so an instant is at
    // the same horizontal place in both.
    Panel coords(svg, 80, 540, 840, 180, tr, cr);
    coords.Frame("x, y, z over time (reference solid, track dashed)", "track time (s)", "m");
    const char *kAxis[3] = {"#c62828", "#2e7d32", "#1565c0"};
    for (int k = 0; k < 3; ++k) {
        std::vector<double> r(n), a(n);
        for (std::size_t i = 0; i < n; ++i)
            r[i] = c.reference[i][k], a[i] = c.aligned[i][k];
        coords.Line(c.time, r, breaks, kAxis[k], false);
        coords.Line(c.time, a, breaks, kAxis[k], true);
    }

    // Errors over time.
    Range er;
    std::vector<double> mm(n), deg(n);
    for (std::size_t i = 0; i < n; ++i) {
        mm[i] = c.position_error[i] * 1e3;
        er.add(0), er.add(mm[i]);
        deg[i] = c.rotation_error[i] * 180 / std::numbers::pi;
    }
    er.settle(0.1);
    // Errors are not negative, but settle pads below zero: a largest error of 10 mm gives -0.5 to
    // 10.5, and this makes it 0 to 10.5. It has to follow settle and precede the Panel, which
    // copies the range.
    er.lo = 0;
    Panel errors(svg, 80, 780, 840, 160, tr, er);
    errors.Frame("Position error over time", "track time (s)", "mm");
    errors.Line(c.time, mm, breaks, "#b71c1c", false);
    if (c.rotation.count > 0) {
        Range dr;
        for (double d : deg)
            dr.add(d);
        dr.add(0);
        dr.settle(0.01);
        dr.lo = 0;
        // Lies over the position error panel with a vertical scale of its own. Frame isn't called,
        // since a second grid would cover the first; the caption states the scale instead, with
        // dr.hi as the value at the top edge.
        Panel rot(svg, 80, 780, 840, 160, tr, dr);
        rot.Line(c.time, deg, breaks, "#6a1b9a", true);
        std::snprintf(buf, sizeof buf,
                      "<text x='915' y='774' font-size='10' text-anchor='end' fill='#6a1b9a'>rotation error "
                      "(dashed): 0 to %.3g deg</text>\n",
                      dr.hi);
        svg += buf;
    }
    svg += "</svg>\n";
    return svg;
}

} // namespace orthopose::tracking
