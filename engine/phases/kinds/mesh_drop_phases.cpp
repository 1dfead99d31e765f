// Drop onto mesh and seed from mesh phase kinds: the ray from the camera
// through each selected tracker, cast onto a mesh, gives the tracker's 3-D
// position on every frame (a mo-cap path) or on one frame (a seed).

#include <cmath>

#include "engine/mesh/mesh_placement.h"
#include "engine/mesh/mesh_records.h"
#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Slot 0 is the mesh in both kinds, because the shared Prepare reads it. Slot 1 differs: the fill
// switch in one, the frame in the other.
constexpr int kMesh = 0;
constexpr int kFill = 1;                              // drop
constexpr int kFrame = 1, kPegged = 2, kSolved = 3;  // seed

constexpr int kAllAxes = 7;
constexpr int kValidPosition = 4;  // tracker outcome bit
constexpr int kMeasuredPoint = 2;  // individual path point flag
constexpr int kFromSeedPoints = 4;
// Starting value for the nearest-hit search, and so also its reach: a hit at this ray parameter or
// beyond is ignored.
constexpr double kNoHit = 1e10;

constexpr const char* kDropGroup = "DropOnMesh Phase";
constexpr const char* kSeedGroup = "SeedFromMesh Phase";

GUITxSpec drop_on_mesh_phase_spec[2] = {
    {0, kGUIObject, {14, -2, 256 + kMesh, -1}, "mesh", "Mesh", "msh", "0", "Project trackers onto this mesh",
     kDropGroup},
    {0, kGUICheck, {14, -2, 256 + kFill, -1}, "fill", "Fill gaps", "", "0", "Spline to fill gaps with missing data",
     kDropGroup},
};

GUITxSpec seed_from_mesh_phase_spec[5] = {
    {0, kGUIObject, {14, -2, 256 + kMesh, -1}, "mesh", "Mesh", "msh", "0", "Project trackers onto this mesh",
     kSeedGroup},
    {0, kGUIFrame, {14, -2, 256 + kFrame, -1}, "frame", "Drop-on Frame", "0 2000000000", "0",
     "Frame on which the trackers are projected onto the mesh", kSeedGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "getf", "Set frame", "0", "", "Store the current frame# as the drop-on frame",
     kSeedGroup},
    {0, kGUICheck, {14, -2, 256 + kPegged, -1}, "peg", "Make pegged", "", "0", "Mark seeded trackers as pegged",
     kSeedGroup},
    {0, kGUICheck, {14, -2, 256 + kSolved, -1}, "solved", "Make solved", "", "0",
     "Mark seeded trackers as solved also", kSeedGroup},
};

// Whether h lies on the edge line through p2 and p1, to rounding. A ray
// through an edge or corner that faces share belongs to them all, so that a
// closed mesh has no cracks; the nearest-hit rule still takes one face.
bool OnEdgeLine(const Vector& p1, const Vector& p2, const Vector& n, const Vector& h) {
    // With n of unit length, c lies in the face, square to the edge and as long as it. The test
    // thus allows a distance of 1e-12 times the edge length: for an edge of length 2, 2e-12. The
    // tolerance scales with the mesh.
    const Vector c = Cross(p1 - p2, n);
    return std::fabs(Dot(h - p2, c)) <= 1e-12 * Dot(c, c);
}

bool InsideOrOnEdge(const Vector& p1, const Vector& p2, const Vector& n, const Vector& ref, const Vector& h) {
    return SameSide(p1, p2, n, ref, h) || OnEdgeLine(p1, p2, n, h);
}

}  // namespace

DropOnMeshPhase* NewDropOnMeshPhase(CvxI* engine, int index) { return new DropOnMeshPhase(engine, index); }
SeedFromMeshPhase* NewSeedFromMeshPhase(CvxI* engine, int index) {
    return new SeedFromMeshPhase(engine, index);
}

// ---- The ray cast ----

void MeshDropPhase::GetMeshNetTrans(Mint m, int frame, Transform& out) {
    out = engine->GetMeshTrans(m);
    const Pint o = engine->GetMeshObject(m);
    if (o < 0) return;
    const Transform O = GetObjTrans(o, frame);
    if (engine->GetMeshIsFar(m))
        out.SetOffset(out.Offset() + O.Offset());
    else
        out = out * O;
}

// Fills the working arrays that MeshIntersect reads. They hold one mesh on one frame, so this has
// to run again whenever either changes, before Intersect is called.
void MeshDropPhase::MeshSetup(Mint m, int frame) {
    faceCount = engine->NMeshFace(m);
    vertexCount = engine->NMeshVertex(m);
    Transform net;
    GetMeshNetTrans(m, frame, net);
    meshScale = engine->GetMeshScale(m);
    inverseNet = net.Inv();
    vertices.assign(static_cast<size_t>(vertexCount), Vector(0, 0, 0));
    for (int i = 0; i < vertexCount; i++) {
        Vector v;
        engine->GetMeshVertex(m, i, v);
        // The scale is applied to the vertices here, so the ray in MeshIntersect needs only the
        // inverse placement.
        vertices[i] = Vector(v.x * meshScale.x, v.y * meshScale.y, v.z * meshScale.z);
    }
    faces.assign(static_cast<size_t>(faceCount), Face{0, 0, 0, 0});
    for (int i = 0; i < faceCount; i++) engine->GetMeshFace(m, i, faces[i]);
}

// Returns the ray parameter of the nearest face hit, or -1 for a miss. The ray is brought into the
// mesh's space once, which is cheaper than moving every vertex out of it.
double MeshDropPhase::MeshIntersect(const Vector& origin, const Vector& direction) {
    const Vector p = origin * inverseNet;
    // Deliberately not normalised again: the parameter s then means the same along this ray as
    // along the caller's, and Intersect can use it directly with its own origin and direction.
    const Vector r = MapNoTrans(direction, inverseNet);
    if (faceCount <= 0) return -1.0;
    double best = kNoHit;
    bool found = false;
    // A face index outside the vertex array yields the origin instead of reading past the end.
    auto corner = [&](int v) { return v >= 0 && v < vertexCount ? vertices[v] : Vector(0, 0, 0); };
    for (int i = 0; i < faceCount; i++) {
        const Vector a = corner(faces[i].p), b = corner(faces[i].q), c = corner(faces[i].r);
        const Vector n = Normalized(Cross(b - a, c - a));
        const double w = Dot(n, r);
        // The ray runs parallel to the face; the division below would be by zero.
        if (w == 0) continue;
        const double s = Dot(a - p, n) / w;
        // Drops faces behind the origin and those no nearer than the best so far. Written as a
        // negation so that a NaN from a degenerate face is dropped too.
        if (!(s >= 0 && s < best)) continue;
        const Vector h = p + r * s;
        // The hit must pass for each of the three edges, with the opposite corner as the reference
        // for the inner side.
        if (!InsideOrOnEdge(a, b, n, c, h) || !InsideOrOnEdge(a, c, n, b, h) || !InsideOrOnEdge(b, c, n, a, h))
            continue;
        best = s;
        found = true;
    }
    return found ? best : -1.0;
}

// Casts the ray through one tracker's image position on one frame. Returns 0 and leaves out
// untouched if the tracker has no valid position there, the camera is unusable or the ray misses.
// MeshSetup must have run for the same mesh and frame.
int MeshDropPhase::Intersect(Mint m, TkInt t, int frame, Vector& out) {
    (void)m;  // the working arrays already hold m at this frame
    const Pint cam = GetObjEffCamera(GetTrackerObject(t));
    const Transform M = GetObjTrans(cam, frame);
    const double aspect = GetShotAspect(GetObjShot(cam));
    double fov = 0;
    GetObjFOV(cam, frame, fov);
    if (!(engine->GetTrackerOutcome(t, frame) & kValidPosition)) return 0;
    // Without a usable field of view the ray has no direction.
    if (!(fov > 0 && fov < M_PI) || !(aspect > 0)) return 0;
    // Builds the ray in camera space, looking down -z with image y pointing downwards. For a 90
    // degree field of view f is 1, so u = 1 gives x = 1 at z = -1, the 45 degree edge of the
    // picture; at aspect 2, v = 1 gives y = -0.5.
    const double f = 1.0 / std::tan(fov / 2);
    const PoinT uv = engine->GetTrackerPos(t, frame, 0);
    const Vector dir = MapNoTrans(Normalized(Vector(uv.x / f, -uv.y / (f * aspect), -1)), M);
    const Vector origin = M.Offset();
    const double s = MeshIntersect(origin, dir);
    // Catches the -1 of a miss; a hit at exactly 0 counts.
    if (!(s >= 0)) return 0;
    out = origin + dir * s;
    return 1;
}

// Checks shared by both kinds. On success it delivers the mesh, the selected trackers and the
// shot's frame range; on failure it queues a message and returns 0, and the outputs may be partly
// filled.
int MeshDropPhase::Prepare(Mint& mesh, std::vector<TkInt>& trackers, int& first, int& last) {
    mesh = GetParM(kMesh);
    if (mesh < 0) {
        engine->EnqueueMessage("No mesh to drop trackers onto");
        return 0;
    }
    Phase* in = In();
    const int n = in->NSelected();
    if (n <= 0) {
        engine->EnqueueMessage("No selected trackers to drop onto the mesh");
        return 0;
    }
    trackers.clear();
    for (int i = 0; i < n; i++) trackers.push_back(in->Selected(i));
    // The first tracker sets the object for all, and through it the shot; n is above zero here, so
    // it exists.
    const Pint obj = GetTrackerObject(trackers[0]);
    // Every tracker is checked before anything is written.
    for (TkInt t : trackers)
        if (GetTrackerObject(t) != obj) {
            engine->EnqueueMessage("Selected trackers to drop must all be on the same object");
            return 0;
        }
    const ShInt shot = GetObjShot(obj);
    first = GetShotStart(shot);
    last = GetShotEnd(shot);
    return 1;
}

// ---- Drop onto Mesh ----

void DropOnMeshPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetParM(kMesh, -1);
    SetParI(kFill, 1);  // on, although the table's default text is "0"
}

// A phase that holds no fill parameter gets the same value as a new one. Returns 1 only if
// something was added.
int DropOnMeshPhase::Upgrade() {
    if (NPar() > 1) return 0;
    SetParI(kFill, 1);
    return 1;
}

int DropOnMeshPhase::GetUISpec(GUITxSpec*& table, int) {
    table = drop_on_mesh_phase_spec;
    return 2;
}

int DropOnMeshPhase::RunMyself() {
    Mint mesh = -1;
    std::vector<TkInt> trackers;
    int first = 0, last = -1;
    if (!Prepare(mesh, trackers, first, last)) return 0;
    // Old paths go first, since the loop below writes only frames with a hit and would otherwise
    // leave earlier points standing on the others.
    for (TkInt t : trackers) ClearTrackerIndividualPath(t);
    std::vector<int> hits(trackers.size(), 0);
    // Frames form the outer loop so that the mesh is set up once per frame and shared by all
    // trackers.
    for (int f = first; f <= last; f++) {
        MeshSetup(mesh, f);
        for (size_t i = 0; i < trackers.size(); i++) {
            Vector hit;
            if (!Intersect(mesh, trackers[i], f, hit)) continue;
            SetTrackerIndividualPath(trackers[i], f, hit, kMeasuredPoint);
            hits[i]++;
        }
    }
    int missed = 0;
    const int fill = GetParI(kFill);
    for (size_t i = 0; i < trackers.size(); i++) {
        const TkInt t = trackers[i];
        if (hits[i] == 0) {
            // No point on any frame: no path, so no solve either.
            SetTrackerSolvePos(t, GetTrackerSolvePos(t), 0);
            missed++;
            continue;
        }
        // Filling waits until every frame has been cast, so that the spline has all the measured
        // points to work from.
        if (fill) CalcTrackerIndividualPath(t);
        // The last argument tells the outcomes apart: 2 here for a tracker with a path, 0 above
        // for one without, and 1 in SeedFromMeshPhase for a single solved point.
        SetTrackerSolvePos(t, Vector(0, 0, 0), 2);
    }
    if (missed) {
        RString text;
        text.SPrintf("%d of %d trackers missed the mesh on every frame and stay unsolved", missed,
                     static_cast<int>(trackers.size()));
        engine->EnqueueMessage(text);
    }
    return 1;
}

// ---- Seed From Mesh ----

void SeedFromMeshPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetParM(kMesh, -1);
    // Starts at the frame current when the phase is made; later it changes only through the
    // parameter or the 'Set frame' button.
    SetParI(kFrame, engine->curFrame);
    SetParI(kPegged, 0);
    SetParI(kSolved, 0);
}

int SeedFromMeshPhase::GetUISpec(GUITxSpec*& table, int) {
    table = seed_from_mesh_phase_spec;
    return 5;
}

int SeedFromMeshPhase::RunMyself() {
    Mint mesh = -1;
    std::vector<TkInt> trackers;
    int first = 0, last = -1;
    if (!Prepare(mesh, trackers, first, last)) return 0;
    const int f = GetParI(kFrame);
    // Checked before the mesh is set up, so a frame outside the shot leaves everything unwritten.
    if (f < first || f > last) {
        engine->EnqueueMessage("Selected frame is not in the range of the shot");
        return 0;
    }
    MeshSetup(mesh, f);
    const int solved = GetParI(kSolved);
    int missed = 0;
    for (TkInt t : trackers) {
        Vector hit;
        if (!Intersect(mesh, t, f, hit)) {
            missed++;
            continue;
        }
        // Writing the seed is also what marks the tracker for Seeded below; a tracker that missed
        // gets no entry from this run.
        SetTrackerSeedPos(t, hit);
        SetTrackerAxisLock(t, kAllAxes);
        if (solved) SetTrackerSolvePos(t, hit, 1);
    }
    if (missed) {
        RString text;
        text.SPrintf("%d of %d trackers missed the mesh on frame %d and get no seed", missed,
                     static_cast<int>(trackers.size()), f);
        engine->EnqueueMessage(text);
    }
    return 1;
}

void SeedFromMeshPhase::Clicked(int) { StoreCurrentFrame(this, kFrame); }

// True for a tracker that is selected in the input and has a seed position stored in this phase.
// The seed and pegged queries rest on it, so other trackers keep their incoming answers.
int SeedFromMeshPhase::Seeded(TkInt t) {
    return In()->IsSelected(t) && EntryType(kColSeedPos, t) == kTypeVector ? 1 : 0;
}

int SeedFromMeshPhase::GetTrackerIsSeed(TkInt t) { return Seeded(t) ? 1 : In()->GetTrackerIsSeed(t); }

int SeedFromMeshPhase::GetTrackerIsPegged(TkInt t) {
    // The switch can only add pegging: when it is off, a tracker that arrives pegged stays pegged.
    return GetParI(kPegged) && Seeded(t) ? 1 : In()->GetTrackerIsPegged(t);
}

int SeedFromMeshPhase::GetSolverMode(Pint o) {
    Phase* in = In();
    // Prepare insists that all selected trackers share one object, so the first one stands for the
    // rest. That object is solved from its seed points; others keep the incoming mode.
    if (in->NSelected() > 0 && GetTrackerObject(in->Selected(0)) == o) return kFromSeedPoints;
    return in->GetSolverMode(o);
}
