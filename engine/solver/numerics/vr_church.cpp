/*
 * Estimates a 360-degree camera's pose on one frame by optimising the position alone, with the
 * rotation solved directly inside each evaluation. VREstimChurch gives each slot its own
 * optimiser, since FOM overwrites member matrices, and the task spreads the starts over the slots.
 * Solve works in the centred, scaled coordinates set up by the constructor and hands back world
 * units. Once all starts are done the slots' best results are compared, and the winner is written
 * to the object.
 */
#include "engine/solver/numerics/vr_church.h"

#include <algorithm>
#include <cmath>

#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/vr_rays.h"

namespace {

constexpr int kStartsPerSide = 7;
constexpr int kStarts = kStartsPerSide * kStartsPerSide * kStartsPerSide;

}  // namespace

VRChurchOpt::VRChurchOpt(ObjTrace* obj, int frame) {
    Setup(3);
    nUsed = 0;
    // This count sizes the matrices, so its test must stay the same as the one in the filling loop
    // below, or their rows would no longer match the points.
    for (PtTrace* t : obj->pt)
        if (t->valid && frame < static_cast<int>(t->samples.size()) && t->samples[frame].weight != 0) nUsed++;
    rays.reserve(nUsed);
    points.reserve(nUsed);
    farFlag.reserve(nUsed);
    dirMat.Dim(nUsed, 3);
    pinvDir.Dim(3, nUsed);
    rayVec.Dim(3 * static_cast<int64_t>(nUsed), 1);
    rotFit.Dim(9, 1);
    double sum[3] = {0, 0, 0};
    for (PtTrace* t : obj->pt) {
        if (!t->valid || frame >= static_cast<int>(t->samples.size()) || t->samples[frame].weight == 0)
            continue;
        const double* P = t->pos.data;
        points.emplace_back(P[0], P[1], P[2]);
        for (int i = 0; i < 3; i++) sum[i] += P[i];
        double m[3];
        vr::SampleRay(t->samples[frame], m);
        rays.emplace_back(m[0], m[1], m[2]);
        farFlag.push_back(t->isFar ? 1 : 0);
        nFar += t->isFar ? 1 : 0;
    }
    if (nUsed > 0)
        for (int i = 0; i < 3; i++) centroid[i] = sum[i] / nUsed;
    const Vector c(centroid[0], centroid[1], centroid[2]);
    normScale = 0;
    for (const Vector& p : points) normScale = std::max(normScale, Length(p - c));
    // When all points coincide normScale is 0, and k = 0 puts the near ones at the origin instead
    // of dividing by zero.
    const double k = normScale != 0 ? 1 / normScale : 0;
    // A far tracker's position is a direction: shifted by the centroid it
    // would point elsewhere, so it keeps its own (FOM only normalises it).
    for (int i = 0; i < nUsed; i++)
        if (!farFlag[i]) points[i] = (points[i] - c) * k;
}

double VRChurchOpt::FOM() {
    const int n = nUsed;
    for (int i = 0; i < 3; i++) camPos.data[i] = vars[i];
    const Vector c(vars[0], vars[1], vars[2]);
    dirMat.Zero();
    for (int i = 0; i < n; i++) {
        // A far tracker's direction does not depend on the candidate position, so it bears on the
        // rotation only.
        Vector d = farFlag[i] ? points[i] : points[i] - c;
        const double l = Length(d);
        if (l != 0) d = d * (1 / l);
        dirMat(i, 0) = d.x, dirMat(i, 1) = d.y, dirMat(i, 2) = d.z;
        // Rays are stacked by component, all x, then all y, then all z, so row r of the map is
        // fitted from the slice starting at r * n.
        rayVec.data[i] = rays[i].x;
        rayVec.data[n + i] = rays[i].y;
        rayVec.data[2 * n + i] = rays[i].z;
    }
    if (dirMat.PseudoInv(pinvDir, -1e-6) != 0) return 4;
    for (int r = 0; r < 3; r++)
        for (int j = 0; j < 3; j++) {
            double s = 0;
            const double* row = pinvDir.data + j * pinvDir.cols;
            const double* comp = rayVec.data + r * n;
            for (int i = 0; i < n; i++) s += row[i] * comp[i];
            rotFit.data[3 * r + j] = s;
        }
    rotFit.Reshape(3, 3);
    const int ok = rotFit.SVD(svdU, svdW, svdV);
    // Here -1 is the success value. Both exits restore the 9 x 1 shape, so every call starts from
    // the same one.
    if (ok != -1) {
        rotFit.Reshape(9, 1);
        return 2;
    }
    // Leaving out the singular values in svdW strips the stretch from the fitted map and keeps its
    // orthogonal part, which may still be a reflection.
    rotFit.MulT(svdU, svdV);
    camRot = rotFit;
    rotFit.Reshape(9, 1);
    const double* q = camRot.data;
    const double det = q[0] * (q[4] * q[8] - q[5] * q[7]) - q[1] * (q[3] * q[8] - q[5] * q[6]) +
                       q[2] * (q[3] * q[7] - q[4] * q[6]);
    double S = 0;
    for (int i = 0; i < n; i++) {
        const double* d = dirMat.data + 3 * i;
        double rd[3];
        vr::MulV(q, d, rd);
        const double ex = rays[i].x - rd[0], ey = rays[i].y - rd[1], ez = rays[i].z - rd[2];
        S += ex * ex + ey * ey + ez * ez;
    }
    // A reflection that fits perfectly scores exactly 2, and a slot takes only figures below its
    // initial 2, so a mirrored pose can never win.
    return std::sqrt(3 * S / n) + (det < 0 ? 2 : 0);
}

int VRChurchOpt::Solve(Matrix& rot, Matrix& pos, double* fomOut) {
    // Three near trackers are the minimum, which also keeps n above zero in FOM's division.
    if (nUsed - nFar <= 2) return 0;
    for (int i = 0; i < 3; i++) vars[i] = pos.data[i];
    // FOM runs once more after the search so that camRot and camPos belong to the final variables.
    if (!Optimize()) return 0;
    *fomOut = FOM();
    // Undoes the constructor's normalisation: with centroid 10 and normScale 4, a coordinate of
    // 0.5 becomes 12. The rotation needs no such step, as a shift and uniform scale leave
    // directions between points unchanged.
    for (int i = 0; i < 3; i++) camPos.data[i] = camPos.data[i] * normScale + centroid[i];
    rot = camRot;
    pos = camPos;
    return 1;
}

VRChurchTask::~VRChurchTask() {
    for (VRChurchSlot& s : slots) {
        // The task owns the optimisers but only refers to the slots, so the slots must outlive it;
        // VREstimChurch declares them first.
        delete s.opt;
        s.opt = nullptr;
    }
}

void VRChurchTask::Run(int first, int count, int thread) {
    // Each thread number writes to its own slot, so no lock is needed.
    VRChurchSlot& slot = slots[thread];
    Matrix rot(3, 3), pos(3, 1);
    for (int s = first; s < first + count; s++) {
        // Solve overwrites pos with its answer, so it is reloaded for every start.
        for (int i = 0; i < 3; i++) pos.data[i] = starts[3 * s + i];
        double fom = 0;
        if (slot.opt->Solve(rot, pos, &fom) && fom < slot.bestFom) {
            slot.rotation = rot;
            slot.position = pos;
            slot.bestStart = s;
            slot.bestFom = fom;
        }
    }
}

int Crank::VREstimChurch(int obj, int frame) {
    if (obj < 0 || obj >= nobject || !object[obj]) return 0;
    ObjTrace* o = object[obj];
    if (frame < 0 || frame >= o->nframe) return 0;
    std::vector<double> starts;
    starts.reserve(3 * kStarts);
    for (int i = -3; i <= 3; i++)
        for (int j = -3; j <= 3; j++)
            for (int k = -3; k <= 3; k++) {
                // Start s is 49(i + 3) + 7(j + 3) + (k + 3): 0 is the corner (-1, -1, -1) and 171
                // the centre of the cube.
                starts.push_back(i * (1.0 / 3));
                starts.push_back(j * (1.0 / 3));
                starts.push_back(k * (1.0 / 3));
            }
    const int T = PoolThreads();
    // Slots as the pool numbers its threads.
    std::vector<VRChurchSlot> slots(T > 0 ? std::max(T, ParallelServer::numThreads()) : 1);
    for (VRChurchSlot& s : slots) s.opt = new VRChurchOpt(o, frame);
    VRChurchTask task(slots, starts);
    if (T > 0)
        task_server->Run(&task, 0, kStarts, 1);
    else
        task.Run(0, kStarts, 0);
    // Equal figures go to the earlier start, so the choice is the one a
    // single thread makes whichever thread solved which start.
    const VRChurchSlot* best = nullptr;
    for (const VRChurchSlot& s : slots) {
        // A slot that accepted no pose still has bestStart -1. If that holds for all of them, the
        // frame's stored pose is left untouched.
        if (s.bestStart < 0 || !(s.bestFom < 2)) continue;
        if (!best || s.bestFom < best->bestFom ||
            (s.bestFom == best->bestFom && s.bestStart < best->bestStart))
            best = &s;
    }
    if (!best) return 0;
    o->Rc[frame] = best->rotation;
    o->Pc[frame] = best->position;
    ToSolvingFormat(obj, frame);
    return 1;
}
