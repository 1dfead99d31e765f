#pragma once
// Script values that hold an engine tool rather than naming a scene entity:
// the natural cubic-spline interpolator, a mesh's edge table and the
// directed-edge accumulator, the grid analysis, the anamorphic compensator
// and the tag detector's stand-in.

#include <memory>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_topology.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/object_lens.h"
#include "engine/script/fizlet.h"
#include "engine/script/fzlref.h"

// A free-standing natural cubic spline through points added in increasing x.
class SplineInterpolatorThing : public FzlRef {
public:
    SplineInterpolatorThing(Fizlet* f, int line);
    FzlRef* Clone() override;
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlObject; }
    const char* ClassName() override { return "SplineInterpolator"; }
    void Name(char* buf, int size) override;
    double Compare(FzlRef* other) override;
    int Count() override { return xs.Count(); }
    FzlRef* Elem(int i, int line) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

    void Add(double x, double y);
    // The spline's value at x (built first when needed); 0 with no points.
    double Interpolate(double x);
    // The x at which the spline takes the value y; 0 with no points.
    double Invert(double y);
    bool Built() const { return built; }

private:
    void Build();
    Tab<double> xs, ys;
    std::vector<double> y2;  // second derivatives at the points
    bool built = false;
};

// The script value "SplineInterpolator" answers: calling it makes a new,
// empty interpolator.
FzlRef* MakeSplineInterpolatorMaker(Fizlet* f);

// A read-only snapshot of a mesh's directed edges as GetMeshEdges builds them.
class CvxMEdgeThing : public FzlRef {
public:
    CvxMEdgeThing(Fizlet* f, int line, const UTab<int>& firstEdge, const UTab<MeshEdgeHunter>& edges);
    CvxMEdgeThing(Fizlet* f, int line, std::vector<int> firstEdge, std::vector<MeshEdgeHunter> edges);
    FzlRef* Clone() override;
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlObject; }
    const char* ClassName() override { return "CvxMEdge"; }
    void Name(char* buf, int size) override;
    double Compare(FzlRef* other) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

private:
    std::vector<int> first;
    std::vector<MeshEdgeHunter> edges;
};

// An edge numbering the script fills itself, one row per vertex.
class CvxMEdAccumThing : public FzlRef {
public:
    CvxMEdAccumThing(Fizlet* f, int line, int vertexCount, int edgeCapacity);
    FzlRef* Clone() override;
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlObject; }
    const char* ClassName() override { return "CvxMEdAccum"; }
    void Name(char* buf, int size) override;
    double Compare(FzlRef* other) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

private:
    std::unique_ptr<EdgeAccumulator> acc;
};

// An anamorphic-distance compensator fixed at one frame, for an object's
// camera (mesh -1) or for a mesh seen by the object.
class CvxADCompensatorThing : public FzlRef {
public:
    static CvxADCompensatorThing* Construct(Fizlet* f, int object, int mesh, int flag, const Transform& xf,
                                            int frame, int line);
    FzlRef* Clone() override { return Construct(fizlet, object, mesh, flag, xf, frame, line); }
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlObject; }
    const char* ClassName() override { return "CvxADCompensator"; }
    void Name(char* buf, int size) override;
    double Compare(FzlRef* other) override;
    FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;

private:
    CvxADCompensatorThing(int object, int mesh, int flag, const Transform& xf, int frame,
                          std::unique_ptr<AnamorphicDistanceCompensator> c);
    int object, mesh, flag;
    Transform xf;
    int frame;
    std::unique_ptr<AnamorphicDistanceCompensator> comp;
};

class AprilDetector;

// The fiducial-tag detector's wrapper. This build's detector detects
// nothing: reads and calls give no value, and writes are refused with a
// message rather than accepted and dropped.
class CvxAprilDetThing : public FzlRef {
public:
    CvxAprilDetThing(Fizlet* f, int line, int family);
    ~CvxAprilDetThing() override;
    FzlRef* Clone() override;
    FzlRef* Eval() override { return this; }
    int Kind() override { return kFzlObject; }
    const char* ClassName() override { return "CvxAprilTagDetector"; }
    void Name(char* buf, int size) override;
    double Compare(FzlRef* other) override;
    FzlRef* Attr(const char*, int) override { return nullptr; }
    int SetAttr(const char* name, FzlRef* v, FzlRef* target) override;
    FzlRef* FunEval(const char*, Tab<FzlRef*>&, int) override { return nullptr; }

private:
    int family;
    AprilDetector* detector;
};

// The most vertices "Reset" gives an accumulator: one row each, so a larger
// count would only exhaust memory.
constexpr int kEdgeAccumMaxVertices = 1 << 24;
