// SPDX-License-Identifier: MIT
#include <orthopose/eval/opencv_adapters.h>

#include <algorithm>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <orthopose/eval/pinhole_frame.h>
#include <orthopose/solvers/mle_solve.h>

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

// RANSAC as a user of OpenCV runs it on these angles: its default method,
// the inlier threshold MleSolveEx takes without the noise (on image points
// (tan a0, -tan a1), where a radian of angle is at least a unit), a sample
// of inliers drawn with probability 0.999 and at most 1000 samples, as
// MleSolveEx's RANSAC.
Estimate SolveRansac(const Problem& p) {
    return Solve(p, [](const PinholeInput& in, cv::Mat& rvec, cv::Mat& tvec) {
        std::vector<int> inliers;
        return cv::solvePnPRansac(in.object, in.image, kCameraMatrix, cv::noArray(), rvec, tvec, false, 1000,
                                  static_cast<float>(MLE_DEFAULT_INLIER_THRESHOLD), 0.999, inliers);
    });
}

// solvePnPRansac, then solvePnPRefineLM on its inliers: what a careful
// user of OpenCV adds for a pose of least squares.
Estimate SolveRansacRefineLM(const Problem& p) {
    return Solve(p, [](const PinholeInput& in, cv::Mat& rvec, cv::Mat& tvec) {
        std::vector<int> inliers;
        if (!cv::solvePnPRansac(in.object, in.image, kCameraMatrix, cv::noArray(), rvec, tvec, false, 1000,
                                static_cast<float>(MLE_DEFAULT_INLIER_THRESHOLD), 0.999, inliers))
            return false;
        PinholeInput kept;
        for (int i : inliers) {
            kept.object.push_back(in.object[static_cast<std::size_t>(i)]);
            kept.image.push_back(in.image[static_cast<std::size_t>(i)]);
        }
        if (kept.object.size() >= 4)
            cv::solvePnPRefineLM(kept.object, kept.image, kCameraMatrix, cv::noArray(), rvec, tvec);
        return true;
    });
}

// Every solution SQPnP finds (the minima of its objective), ordered by the
// reprojection error, the lowest of which a user would take; the others are
// the estimate's `others`.
Estimate SolveGeneric(const Problem& p) {
    const PinholeInput in = ToPinhole(p);
    std::vector<cv::Mat> rvecs, tvecs;
    std::vector<double> errors;
    int found = 0;
    const double seconds = TimeCall([&] {
        try {
            found = cv::solvePnPGeneric(in.object, in.image, kCameraMatrix, cv::noArray(), rvecs, tvecs, false,
                                        cv::SOLVEPNP_SQPNP, cv::noArray(), cv::noArray(), errors);
        } catch (const cv::Exception&) {
            found = 0;
        }
    });
    if (found <= 0) return {NoPose(), seconds};
    std::vector<int> order(static_cast<std::size_t>(found));
    for (int k = 0; k < found; ++k) order[static_cast<std::size_t>(k)] = k;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return errors[a] < errors[b]; });
    Estimate estimate{ToStation(rvecs[order[0]], tvecs[order[0]]), seconds};
    for (std::size_t k = 1; k < order.size(); ++k) estimate.others.push_back(ToStation(rvecs[order[k]], tvecs[order[k]]));
    return estimate;
}

} // namespace

std::vector<SolverAdapter> OpenCvRobustAdapters() {
    return {
        {"solvePnPRansac", true, SolveRansac, "#882255"},
        {"solvePnPRansac + solvePnPRefineLM", true, SolveRansacRefineLM, "#aa4499"},
        {"solvePnPGeneric SQPnP", true, SolveGeneric, "#44aa99"},
    };
}

std::vector<SolverAdapter> OpenCvAdapters() {
    return {
        {"solvePnP EPnP", true, SolvePnP<cv::SOLVEPNP_EPNP>, "#009e73"},
        {"solvePnP SQPnP", true, SolvePnP<cv::SOLVEPNP_SQPNP>, "#e69f00"},
        {"solvePnP iterative", true, SolvePnP<cv::SOLVEPNP_ITERATIVE>, "#cc79a7"},
        {"EPnP + solvePnPRefineLM", true, SolveEpnpRefineLM, "#0072b2"},
    };
}

} // namespace orthopose::eval
