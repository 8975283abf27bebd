#include <orthopose/eval/opencv_adapters.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <orthopose/eval/pinhole_frame.h>

namespace orthopose::eval {
namespace {

struct PinholeInput {
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
};

PinholeInput ToPinhole(const Problem& p) {
    PinholeInput in;
    for (int i = 0; i < p.n; ++i) {
        in.object.emplace_back(p.X_in[0][i], p.X_in[1][i], p.X_in[2][i]);
        const std::array<double, 2> uv = ImagePoint(p.S_in[0][i], p.S_in[1][i]);
        in.image.emplace_back(uv[0], uv[1]);
    }
    return in;
}

const cv::Matx33d kCameraMatrix = cv::Matx33d::eye();

sim::Pose ToStation(const cv::Mat& rvec, const cv::Mat& tvec) {
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    const cv::Vec3d t(tvec);
    sim::Mat33 R_cam;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R_cam[r][c] = R(r, c);
    return StationFromCamera(R_cam, {t[0], t[1], t[2]});
}

// Runs one or more OpenCV calls on rvec and tvec; an exception or a false
// return from them counts as no pose.
template <class Calls>
Estimate Solve(const Problem& p, Calls&& calls) {
    const PinholeInput in = ToPinhole(p);
    cv::Mat rvec, tvec;
    bool solved = false;
    const double seconds = TimeCall([&] {
        try {
            solved = calls(in, rvec, tvec);
        } catch (const cv::Exception&) {
            solved = false;
        }
    });
    return {solved ? ToStation(rvec, tvec) : NoPose(), seconds};
}

template <int Method>
Estimate SolvePnP(const Problem& p) {
    return Solve(p, [](const PinholeInput& in, cv::Mat& rvec, cv::Mat& tvec) {
        return cv::solvePnP(in.object, in.image, kCameraMatrix, cv::noArray(), rvec, tvec, false, Method);
    });
}

Estimate SolveEpnpRefineLM(const Problem& p) {
    return Solve(p, [](const PinholeInput& in, cv::Mat& rvec, cv::Mat& tvec) {
        if (!cv::solvePnP(in.object, in.image, kCameraMatrix, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_EPNP))
            return false;
        cv::solvePnPRefineLM(in.object, in.image, kCameraMatrix, cv::noArray(), rvec, tvec);
        return true;
    });
}

} // namespace

std::vector<SolverAdapter> OpenCvAdapters() {
    return {
        {"solvePnP EPnP", true, SolvePnP<cv::SOLVEPNP_EPNP>, "#009e73"},
        {"solvePnP SQPnP", true, SolvePnP<cv::SOLVEPNP_SQPNP>, "#e69f00"},
        {"solvePnP iterative", true, SolvePnP<cv::SOLVEPNP_ITERATIVE>, "#cc79a7"},
        {"EPnP + solvePnPRefineLM", true, SolveEpnpRefineLM, "#0072b2"},
    };
}

} // namespace orthopose::eval
