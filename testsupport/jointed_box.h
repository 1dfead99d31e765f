#pragma once
// Rendered footage of a jointed object for hierarchy tracking: a textured box
// on a hierarchy root whose upper part a mesh-less bone child turns about a
// hinge, before a fixed camera at the origin looking down -z. The frames are
// the engine's own deformation of the mesh at the true poses, ray-cast by the
// mesh-footage kit; the object is keyed at frame 0. Header-only; links the
// engine and the shot kit.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/mesh_footage.h"
#include "testsupport/rendered_footage.h"

namespace corvex::shotkit {

// The camera at the origin looking down -z with horizontal field of view fov
// (radians) on every frame, and no roto splines on its shot; returns the shot.
inline ShInt StillCameraAtOrigin(CvxI& app, Pint cam, double fov) {
    app.SetObjSeedTrans(cam, 0, Transform(1.0), kKeySet, kPathCornerAll);
    app.CalcPathSpline(cam, 1, 0);
    app.SetObjSeedFOV(cam, 0, fov, kKeySet);
    app.CalcFOVSpline(cam, 1, 0);
    const ShInt shot = app.GetObjShot(cam);
    while (app.NSpline(shot) > 0) app.KillSpline(app.SplRef(shot, 0));
    return shot;
}

class JointedBox {
public:
    static constexpr double kFov = 0.9;
    // The box: 4 x 3 across, 4 high along y; the bone takes the part above
    // 2.5, its hinge (its pivot) on the middle of the ring at 2.8; the band
    // from 2.2 to 2.8 joins the two.
    static constexpr double kHx = 2, kHy = 1.5;

    static Transform Pose(const Vector& angles, const Vector& offset) {
        Transform t(1.0);
        t.FromYXZ(angles);
        t.SetOffset(offset);
        return t;
    }
    // The root slides and turns a little each frame; the bone bends at its
    // hinge by about one degree a frame.
    static Transform RootTruth(int f) {
        return Pose(Vector(0.5 + 0.01 * f, 0.2 - 0.005 * f, 0.008 * f),
                    Vector(0.1 * f, -2 + 0.03 * f, -12 - 0.1 * f));
    }
    static Transform Hinge() { return Pose(Vector(0, 0, 0), Vector(0, 2.8, 0)); }
    static Transform BendTruth(int f) { return Pose(Vector(0.015 * f, 0.01 * f, 0), Vector(0, 0, 0)); }
    static Transform BoneTruth(int f) { return BendTruth(f) * Hinge() * RootTruth(f); }

    // Builds the scene on app's camera and shot and writes frames 0 .. frames
    // - 1 of w x h into folder; "" on success, else what failed. Afterwards
    // frames after the key hold the key's pose (Forget).
    std::string Build(CvxI& engine, Pint camera, const std::string& folder, int frames, int w, int h) {
        app = &engine;
        cam = camera;
        count = frames;
        shot = StillCameraAtOrigin(*app, cam, kFov);
        app->SetObjWorldSize(cam, 10);
        app->activeShot = shot;
        app->SetSceneArbDir(0);

        // Four sides, each a grid of 4 columns over 8 rings with vertices of
        // its own (so each side carries its own texture coordinates), and a
        // 4 x 3 grid on top: faces small enough on screen that depths
        // interpolated across them stay near the surface.
        const double ring[8] = {0, 0.55, 1.1, 1.65, 2.2, 2.8, 3.4, 4};
        const int cols = 4;
        const double cx[4] = {-kHx, kHx, kHx, -kHx}, cy[4] = {-kHy, -kHy, kHy, kHy};
        mesh = app->NewMesh();
        int v = 0;
        for (int side = 0; side < 4; side++) {
            const int a = side, b = (side + 1) % 4;
            const double len = std::hypot(cx[b] - cx[a], cy[b] - cy[a]);
            const int first = v;
            for (int r = 0; r < 8; r++)
                for (int c = 0; c <= cols; c++) {
                    const double t = double(c) / cols;
                    Add(Vector(cx[a] + (cx[b] - cx[a]) * t, ring[r], -(cy[a] + (cy[b] - cy[a]) * t)),
                        PoinT(len * t, ring[r]), side, v++);
                }
            Grid(first, cols + 1, 8);
        }
        const int top = v;
        for (int r = 0; r <= 3; r++)
            for (int c = 0; c <= 4; c++) {
                const double x = -kHx + kHx * c / 2, z = -kHy + 2 * kHy * r / 3;
                Add(Vector(x, ring[7], -z), PoinT(x, z), 4, v++);
            }
        Grid(top, 5, 4);
        for (size_t f = 0; f < faces.size(); f++)
            app->SetMeshFace(mesh, int(f), Face{7, faces[f][0], faces[f][1], faces[f][2]});

        root = app->NewArb(shot, 0, cam, mesh, 0);
        bone = app->NewArb(shot, 0, root, -1, 0);
        app->SetMeshObject(mesh, root);
        std::vector<char> all(rest.size(), 1), upper(rest.size(), 0);
        for (size_t i = 0; i < rest.size(); i++) upper[i] = rest[i].y > 2.5;
        app->UpdateObjArbVFData(root, mesh, all.data(), nullptr);
        app->UpdateObjArbVFData(bone, mesh, upper.data(), nullptr);
        // The root moves freely; the bone is a joint: it only turns.
        for (int c = 0; c < 6; c++) app->SetObjArbLocked(root, c, 0, 0);
        for (int c = 3; c < 6; c++) app->SetObjArbLocked(bone, c, 0, 0);
        app->SetObjArbPivot(bone, Hinge());
        if (!app->IsDeformed(mesh)) return "the box's mesh is not deformed by its bone";

        std::vector<std::string> files;
        for (int fr = 0; fr < frames; fr++) {
            PutTruth(fr);
            std::vector<Vector> posed = rest;
            app->DeformMesh(0, mesh, fr, posed.data(), int(posed.size()));
            Transform net;
            app->GetMeshNetTrans(mesh, fr, net);
            std::vector<MeshFootageTri> tris;
            for (const auto& fc : faces) {
                MeshFootageTri t;
                for (int k = 0; k < 3; k++) {
                    t.p[k] = posed[size_t(fc[k])] * net;
                    t.uv[k] = uvs[size_t(fc[k])];
                }
                t.surface = sides[size_t(fc[0])];
                tris.push_back(t);
            }
            posedAt.push_back(posed);
            MeshFootageFrame frame =
                RenderMeshFrame(tris, Texture, Transform(1.0), kFov, w, h, {0.1, 0.1, 0.1});
            if (alter) alter(fr, frame);
            char name[64];
            std::snprintf(name, sizeof name, "/box.%04d.bmp", fr + 1);
            files.push_back(folder + name);
            if (!WriteMeshFrame(frame, files.back())) return "cannot write " + files.back();
        }
        this->files = files;
        if (!AttachSequence(*app, shot, files) || app->GetWidth(shot) != w) return "cannot open the frames";
        // The shot spans the frames written.
        app->SetShotFrameCount(shot, frames);
        app->SetShotStart(shot, 0);
        app->SetShotEnd(shot, frames - 1);
        Forget();
        return "";
    }

    void PutTruth(int f) {
        app->SetObjSolveTrans(root, f, RootTruth(f), 2, 0);
        app->SetObjSolveTrans(bone, f, BoneTruth(f), 2, 0);
    }
    // Frames after the key start where the key is, untracked.
    void Forget() {
        PutTruth(0);
        for (int f = 1; f < count; f++) {
            app->SetObjSolveTrans(root, f, RootTruth(0), 2, 0);
            app->SetObjSolveTrans(bone, f, BoneTruth(0), 2, 0);
            app->SetObjArbFrameError(root, f, -1);
        }
    }
    // JogArbTrack frame by frame from the key.
    void Track() {
        for (int f = 1; f < count; f++) app->JogArbTrack(f, -99);
    }
    // The root's largest vertex error at frame f, in scene units.
    double RootError(int f) const {
        const Transform got = app->GetObjTrans(root, f), want = RootTruth(f);
        double worst = 0;
        for (const Vector& p : rest) worst = std::max(worst, Length(p * got - p * want));
        return worst;
    }
    // The bone's turn against its parent, degrees off the truth.
    double BendError(int f) const {
        const Transform got = app->GetObjTrans(bone, f) * app->GetObjTrans(root, f).Inv() * Hinge().Inv();
        const Transform d = got * BendTruth(f).Inv();
        const double c = std::clamp((d.r[0][0] + d.r[1][1] + d.r[2][2] - 1) / 2, -1.0, 1.0);
        return std::acos(c) * 180 / M_PI;
    }

    CvxI* app = nullptr;
    Pint cam = -1, root = -1, bone = -1;
    ShInt shot = 0;
    Mint mesh = -1;
    int count = 0;
    std::vector<Vector> rest;
    std::vector<std::vector<Vector>> posedAt;  // the deformed mesh of each frame
    std::vector<PoinT> uvs;
    std::vector<int> sides;
    std::vector<std::array<int, 3>> faces;
    std::vector<std::string> files;  // frame f's file at f
    // Set before Build: changes frame f's pixels before it is written.
    std::function<void(int f, MeshFootageFrame& frame)> alter;

private:
    // Texture in each side's own coordinates: blobs in every channel.
    static std::array<double, 3> Texture(int side, PoinT uv) {
        const double s = uv.x + 0.37 * side, t = uv.y;
        const double a = std::sin(6.3 * s + 0.4) * std::cos(5.1 * t - 0.3);
        const double b = std::sin(9.9 * s - 7.8 * t + side) * 0.5;
        return {0.5 + 0.3 * a, 0.5 + 0.2 * b + 0.1 * a, 0.45 + 0.25 * std::cos(3.9 * s + 6.6 * t)};
    }
    // Two faces a cell over a grid of vertices (rows of width from first),
    // turning outward for the box's sides and top.
    void Grid(int first, int width, int rows) {
        for (int r = 0; r + 1 < rows; r++)
            for (int c = 0; c + 1 < width; c++) {
                const int p = first + r * width + c, q = p + 1, s = p + width, t = s + 1;
                faces.push_back({p, q, s});
                faces.push_back({q, t, s});
            }
    }
    void Add(const Vector& p, PoinT uv, int side, int index) {
        rest.push_back(p);
        uvs.push_back(uv);
        sides.push_back(side);
        app->SetMeshVertex(mesh, index, p);
    }
};

}  // namespace corvex::shotkit
