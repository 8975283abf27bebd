// SPDX-License-Identifier: MIT
// The picture of the room: a top view and a side view in one SVG file.
#include <orthopose/room/room_report.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "room_output.h"

namespace orthopose::room {

namespace {

// Builds one SVG string that shows a room result twice at a common scale: from above (x right, y
// up) and, underneath, from the side (x right, z up). FormatRoomPicture measures the extent of
// what will be drawn, derives the scale, places two Panel values and lets panel() fill each, then
// appends the legend. Panel carries the world-to-pixel mapping that panel() and ring() share, so
// both views stay consistent. SVG paints in document order, so the order of the appends decides
// what covers what.
constexpr double kPanelWidth = 560;  // pixels, the larger extent of the room
constexpr double kMargin = 40;       // around each panel
constexpr double kViewLength = 0.6;  // metres, the view direction's stroke
constexpr double kMinRing = 4;       // pixels

const char *colour(StationStatus status) { return status == StationStatus::kOk ? "#2a9d3a" : "#e08a00"; }

// Fixed turns NaN into "-", which is no SVG number, so samples without a finite x are skipped
// before their coordinates get here.
std::string num(double v) { return detail::Fixed(v, 1); }

// One panel: world axes (a, b) of the view drawn right and up.
struct Panel {
    // World axis indices, 0 to 2. They select the entries of a position, the rows of a rotation
    // and, offset by 3, the covariance.
    int a, b;
    double left, top;   // pixel position of the panel's corner
    double min_a, max_b; // world coordinates at the corner
    double scale;       // pixels per metre
    double X(double v) const { return left + (v - min_a) * scale; }
    // Pixel y grows downwards, so the axis is flipped by measuring from max_b: with top 80, max_b
    // 3 and scale 100, v = 1 lands at 280.
    double Y(double v) const { return top + (max_b - v) * scale; }
};

// The ring of three standard deviations of the position projected into the
// panel: the 2 x 2 covariance's axes.
std::string ring(const Panel &p, const StationReport &s)
{
    // The position's part of the covariance starts at index 3, so the side view (axes 0 and 2)
    // reads rows 3 and 5.
    const int a = 3 + p.a, b = 3 + p.b;
    const double saa = s.covariance[a][a], sbb = s.covariance[b][b], sab = s.covariance[a][b];
    double rx = kMinRing, ry = kMinRing, angle = 0;
    // Without a finite covariance the station still gets a circle of the minimum radius.
    if (std::isfinite(saa) && std::isfinite(sbb) && std::isfinite(sab)) {
        // Closed-form eigenvalues of a symmetric 2 x 2 matrix, mean plus and minus radius. With
        // saa 5, sbb 2 and sab 2, mean is 3.5 and radius 2.5, giving 6 and 1.
        const double mean = 0.5 * (saa + sbb), diff = 0.5 * (saa - sbb);
        const double radius = std::sqrt(diff * diff + sab * sab);
        // Rounding can push the smaller eigenvalue of a nearly singular matrix just below zero,
        // and its square root would be NaN.
        const double l1 = mean + radius, l2 = std::max(mean - radius, 0.0);
        // Direction of the larger axis, measured from a towards b; the example above gives about
        // 26.6 degrees. It belongs to l1, so rx must stay the radius made from l1.
        angle = 0.5 * std::atan2(2 * sab, saa - sbb);
        // At the minimum radius the ring is no longer to scale; it only keeps a well-determined
        // station visible.
        rx = std::max(3 * std::sqrt(l1) * p.scale, kMinRing);
        ry = std::max(3 * std::sqrt(l2) * p.scale, kMinRing);
    }
    // SVG turns clockwise on screen, where b points down.
    const double degrees = -angle * 180 / std::numbers::pi;
    // The rotation names the ellipse's own centre, since SVG would otherwise turn it about the
    // picture's origin and move it away.
    return "<ellipse cx=\"" + num(p.X(s.position[p.a])) + "\" cy=\"" + num(p.Y(s.position[p.b])) + "\" rx=\"" +
           num(rx) + "\" ry=\"" + num(ry) + "\" transform=\"rotate(" + num(degrees) + " " +
           num(p.X(s.position[p.a])) + " " + num(p.Y(s.position[p.b])) + ")\" fill=\"none\" stroke=\"" +
           colour(s.status) + "\" stroke-width=\"1.2\"/>\n";
}

// Draws from back to front: frame, grid, samples, then stations. width_m and height_m must be the
// extents that p's corner was taken from, or the grid and frame disagree with the points.
std::string panel(const Panel &p, const RoomResult &result, double width_m, double height_m, const char *title,
                  const char *axis_a, const char *axis_b)
{
    std::string out;
    const double w = width_m * p.scale, h = height_m * p.scale;
    out += "<text x=\"" + num(p.left + 40) + "\" y=\"" + num(p.top - 8) + "\" font-size=\"14\">" + title + "</text>\n";
    out += "<rect x=\"" + num(p.left) + "\" y=\"" + num(p.top) + "\" width=\"" + num(w) + "\" height=\"" + num(h) +
           "\" fill=\"#fbfbfb\" stroke=\"#999\"/>\n";
    // A line every metre, labelled.
    for (double v = std::ceil(p.min_a); v <= p.min_a + width_m; v += 1) {
        out += "<line x1=\"" + num(p.X(v)) + "\" y1=\"" + num(p.top) + "\" x2=\"" + num(p.X(v)) + "\" y2=\"" +
               num(p.top + h) + "\" stroke=\"#e4e4e4\"/>\n";
        out += "<text x=\"" + num(p.X(v)) + "\" y=\"" + num(p.top + h + 14) +
               "\" font-size=\"10\" text-anchor=\"middle\">" + detail::Fixed(v, 0) + "</text>\n";
    }
    // Starts at the lower edge, max_b - height_m. With max_b 3 and a height of 4 the lines run
    // from -1 to 3, both edges included.
    for (double v = std::ceil(p.max_b - height_m); v <= p.max_b; v += 1) {
        out += "<line x1=\"" + num(p.left) + "\" y1=\"" + num(p.Y(v)) + "\" x2=\"" + num(p.left + w) + "\" y2=\"" +
               num(p.Y(v)) + "\" stroke=\"#e4e4e4\"/>\n";
        out += "<text x=\"" + num(p.left - 6) + "\" y=\"" + num(p.Y(v) + 3) +
               "\" font-size=\"10\" text-anchor=\"end\">" + detail::Fixed(v, 0) + "</text>\n";
    }
    out += "<text x=\"" + num(p.left + w) + "\" y=\"" + num(p.top + h + 28) +
           "\" font-size=\"11\" text-anchor=\"end\">" + axis_a + " (m)</text>\n";
    out += "<text x=\"" + num(p.left - 36) + "\" y=\"" + num(p.top - 8) + "\" font-size=\"11\">" + axis_b +
           " (m)</text>\n";
    // Samples: moving ones as dots, the world frame's as squares.
    for (const SampleReport &s : result.samples) {
        if (!std::isfinite(s.position[0]))
            continue;
        const double x = p.X(s.position[p.a]), y = p.Y(s.position[p.b]);
        // The role wins over the status: a sample that defines the world frame keeps its role's
        // colour even when it was not used.
        if (s.role != SampleRole::kMoving) {
            const char *fill = s.role == SampleRole::kOrigin ? "#000" : s.role == SampleRole::kXAxis ? "#c0392b" : "#1f6fb2";
            out += "<rect x=\"" + num(x - 4) + "\" y=\"" + num(y - 4) + "\" width=\"8\" height=\"8\" fill=\"" +
                   fill + "\"/>\n";
            continue;
        }
        // Whatever is neither used nor ambiguous is drawn as rejected.
        const char *fill = s.status == SampleStatus::kUsed       ? "#5b8fd6"
                           : s.status == SampleStatus::kAmbiguous ? "#b07cc6"
                                                                 : "#d62728";
        // Used samples get the smaller dot, so the exceptions stand out among them.
        const char *size = s.status == SampleStatus::kUsed ? "1.3" : "2.5";
        out += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"" + size + "\" fill=\"" + fill +
               "\" fill-opacity=\"0.6\"/>\n";
    }
    // Stations: the ring, the view direction (E's X axis), the id.
    for (const StationReport &s : result.stations) {
        if (s.status == StationStatus::kUnseen)
            continue;
        const double x = p.X(s.position[p.a]), y = p.Y(s.position[p.b]);
        // Column 0 of the rotation is the station's X axis in world coordinates. The stroke is its
        // projection, so it shortens as the axis turns out of the panel's plane.
        const double tx = p.X(s.position[p.a] + kViewLength * s.rotation[p.a][0]);
        const double ty = p.Y(s.position[p.b] + kViewLength * s.rotation[p.b][0]);
        out += ring(p, s);
        out += "<line x1=\"" + num(x) + "\" y1=\"" + num(y) + "\" x2=\"" + num(tx) + "\" y2=\"" + num(ty) +
               "\" stroke=\"" + colour(s.status) + "\" stroke-width=\"2.5\"/>\n";
        out += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"3\" fill=\"" + colour(s.status) + "\"/>\n";
        out += "<text x=\"" + num(x + 6) + "\" y=\"" + num(y - 6) + "\" font-size=\"11\">" + std::to_string(s.id) +
               "</text>\n";
    }
    return out;
}

} // namespace

std::string FormatRoomPicture(const RoomResult &result)
{
    // The extent of every placed station (with its view stroke) and sample.
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    // lo and hi start at zero, so the world origin is always inside the picture; coordinates that
    // are not finite are passed over.
    const auto grow = [&](const Vec3 &p) {
        for (int k = 0; k < 3; ++k)
            if (std::isfinite(p[k])) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
    };
    for (const StationReport &s : result.stations)
        if (s.status != StationStatus::kUnseen) {
            grow(s.position);
            // The far end of the view stroke counts too, or it could leave the panel.
            grow({s.position[0] + kViewLength * s.rotation[0][0], s.position[1] + kViewLength * s.rotation[1][0],
                  s.position[2] + kViewLength * s.rotation[2][0]});
        }
    for (const SampleReport &s : result.samples)
        if (std::isfinite(s.position[0]))
            grow(s.position);
    for (int k = 0; k < 3; ++k) {
        // Pads by at least half a metre, then rounds outwards to whole metres: -1.2 becomes -2 and
        // 2.6 becomes 4. Even an empty result spans -1 to 1, so the scale never divides by zero.
        lo[k] = std::floor(lo[k] - 0.5);
        hi[k] = std::ceil(hi[k] + 0.5);
    }
    const double wx = hi[0] - lo[0], wy = hi[1] - lo[1], wz = hi[2] - lo[2];
    // The largest of the three extents gets the full panel width: a room of 8 x 6 x 3 m is drawn
    // at 70 pixels per metre.
    const double scale = kPanelWidth / std::max(wx, std::max(wy, wz));
    const Panel top{0, 1, kMargin + 20, kMargin + 40, lo[0], hi[1], scale};
    // Sits below the top view, with a gap of 70 pixels for that panel's metre labels and axis
    // caption and this one's title.
    const Panel side{0, 2, kMargin + 20, top.top + wy * scale + kMargin + 30, lo[0], hi[2], scale};
    // The last 180 pixels make room for the legend on the right.
    const double width = 2 * kMargin + 20 + wx * scale + 180;
    const double height = side.top + wz * scale + kMargin + 20;

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) +
           "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\" font-family=\"sans-serif\">\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out += "<text x=\"" + num(kMargin) + "\" y=\"24\" font-size=\"16\">Room calibration: " +
           std::to_string(result.stations.size()) + " stations, " + std::to_string(result.samples_used) +
           " samples used</text>\n";
    out += panel(top, result, wx, wy, "Top view", "x", "y");
    out += panel(side, result, wx, wz, "Side view", "x", "z");

    // Legend.
    const double lx = top.left + wx * scale + 30;
    double ly = top.top + 10;
    // Writes one legend row and moves ly down. The mark is built as an argument, before ly
    // advances, so it lands on the same row as its text.
    const auto entry = [&](const std::string &mark, const std::string &text) {
        out += mark + "<text x=\"" + num(lx + 16) + "\" y=\"" + num(ly + 4) + "\" font-size=\"11\">" + text +
               "</text>\n";
        ly += 18;
    };
    const auto dot = [&](const char *fill) {
        return "<circle cx=\"" + num(lx + 4) + "\" cy=\"" + num(ly) + "\" r=\"3\" fill=\"" + fill + "\"/>";
    };
    // Offset so that its centre matches that of dot, at lx + 4 and ly.
    const auto square = [&](const char *fill) {
        return "<rect x=\"" + num(lx) + "\" y=\"" + num(ly - 4) + "\" width=\"8\" height=\"8\" fill=\"" + fill +
               "\"/>";
    };
    // These colours repeat the literals in colour() and panel(), so a change there has to be made
    // here as well.
    entry(dot("#2a9d3a"), "station ok");
    entry(dot("#e08a00"), "station weak");
    entry("", "ring: 3 sigma, stroke: view");
    entry(dot("#5b8fd6"), "sample used");
    entry(dot("#d62728"), "sample rejected");
    entry(dot("#b07cc6"), "sample ambiguous");
    entry(square("#000"), "origin");
    entry(square("#c0392b"), "x-axis");
    entry(square("#1f6fb2"), "floor");
    // The title counts every station, so the legend tells how many of them the panels leave out.
    int unseen = 0;
    for (const StationReport &s : result.stations)
        unseen += s.status == StationStatus::kUnseen;
    if (unseen > 0)
        entry("", std::to_string(unseen) + " unseen, not drawn");
    out += "</svg>\n";
    return out;
}

} // namespace orthopose::room
