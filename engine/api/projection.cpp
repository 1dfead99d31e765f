/*
 * Takes 3-D points through the inverse of a camera's pose and divides by depth to get image
 * positions. The pixel projection for engine-style cameras and the prediction for a scene's
 * tracker both go through project_1, while host-style cameras have their own path using focal
 * lengths in pixels. No state is kept between calls.
 */
#include "engine/api/projection.h"

#include <cmath>

#include "engine/scenedb/cvxi.h"

namespace CorvexLib {

bool project_1(const Vector& point, PoinT* out, Transform pose, double aspect, double fov) {
    const double f = 1.0 / std::tan(fov / 2);
    Transform lens(0.0);
    // The -1 on z makes q.z positive in front of the camera. With a 90 degree fov and aspect 2,
    // camera-space (1, 1, -2) becomes (1, -2, 2), so u = 0.5 and v = -1, the top edge.
    lens.r[0][0] = f;
    lens.r[1][1] = -f * aspect;
    lens.r[2][2] = -1;
    const Vector q = point * (pose.Inv() * lens);
    if (q.z == 0) {
        out->x = 0 * q.x;
        out->y = 0 * q.y;
        return false;
    }
    const double w = 1 / q.z;
    out->x = q.x * w;
    out->y = q.y * w;
    return w > 0;
}

std::pair<double, double> projectPointCorvex(std::array<double, 3> point, CorvexCamera camera) {
    PoinT n;
    // The in-front result is dropped: a point behind comes out mirrored through the centre, and
    // one in the camera's plane lands on the image centre.
    project_1(Vector{point[0], point[1], point[2]}, &n, camera.pose, camera.aspect, camera.fovRadians);
    return {(n.x + 1) * 0.5 * camera.width, (n.y + 1) * 0.5 * camera.height};
}

std::pair<double, double> projectPointVeltra(std::array<double, 3> point, const VeltraCamera& camera) {
    // The matrix's rows are the camera's axes and position in world space.
    Transform pose;
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++) pose.r[r][k] = camera.matrix[r * 4 + k];
    for (int k = 0; k < 3; k++) pose.t[k] = camera.matrix[12 + k];
    const Vector c = Vector{point[0], point[1], point[2]} * pose.Inv();
    if (c.z == 0) return {0.0, 0.0};
    // Depth is c.z with its sign kept, unlike the flip in project_1.
    return {camera.focalLengthXPixels * c.x / c.z + camera.width / 2,
            camera.focalLengthYPixels * c.y / c.z + camera.height / 2};
}

bool GetPointPredUV(CvxI* engine, TkInt tracker, int frame, PoinT& out) {
    if (!engine) return false;
    Vector world;
    if (!engine->GetPointWorldPos(tracker, frame, world)) return false;
    Transform pose;
    engine->GetObjTrans(0, frame, pose);
    const double aspect = engine->GetShotAspect(engine->GetObjShot(0));
    double fov = 0;
    engine->GetObjFOV(0, frame, fov);
    // True means a solved position was found, even if it lies behind the camera.
    project_1(world, &out, pose, aspect, fov);
    return true;
}

}  // namespace CorvexLib
