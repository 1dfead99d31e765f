#pragma once
// Veltrar: the rotation of a camera turning on a tripod from its trackers'
// image positions alone. The shot is split into hops between key frames;
// each hop's rotation is fitted to the viewing directions of the trackers
// seen at both ends, hops are chained into journeys from the first frame to
// a target frame (with alternates whose junctions are shifted), and for
// 360-degree shots the chain must close the loop back to the first frame.
// Frame indices count from the shot's first frame.

#include <memory>
#include <vector>

#include "engine/lens/lens_solver.h"
#include "engine/platform/rstring.h"

class Veltrar;

struct VtMat3 {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Vector Apply(const Vector& p) const {
        return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z, m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z,
                m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z};
    }
    VtMat3 operator*(const VtMat3& b) const;
};

class VeltrarTrack {
public:
    VeltrarTrack(Veltrar* owner, TkInt tracker);
    int Locate();
    void RollingShutter(double factor);

    Veltrar* owner;
    TkInt tracker;
    RString name;
    int frames;
    std::vector<unsigned char> valid;
    std::vector<PoinT> pos;
    TkInt linked = -1;
    int partner = -1;      // permanent partner track
    int tempPartner = -1;  // -1 none, -2 excluded
    int located = 0;
    double world[3] = {0, 0, 0};
};

struct VeltrarHop {
    int from = 0, to = 0;
    VtMat3 rot;
    double error = 0, count = 0;
    // The last error pass could not solve it: its rotation is no measurement.
    bool failed = false;
};

struct VeltrarJourney {
    std::vector<VeltrarHop*> hops;
    VtMat3 close;
    double totalError = 0, totalCount = 0;
    void Totalize();
    int MinStep() const;
};

class VeltrarWork {
public:
    explicit VeltrarWork(Veltrar* owner) : owner_(owner) {}
    double FrameErr(int a, int b, VtMat3* rotation, int usePartners, double* count);

private:
    Veltrar* owner_;
    std::vector<Vector> p_, q_;
    std::vector<double> design_, u_;
};

struct VeltrarEntry {
    double u, v;
    int track;
};

class VeltrarList {
public:
    void AdjustTo(double v);
    void Rescan() { lo = hi = 0; }
    std::vector<VeltrarEntry> items;
    int frame = 0;
    int lo = 0, hi = 0;
    double halfWidth = 0;
    int matches = 0;
};

class VeltrarMap {
public:
    VeltrarMap(int gx, int gy) : gx_(gx), gy_(gy), cells_(size_t(gx) * gy, 0.0f) {}
    void CreateFrom(CvxI* app, ShInt shot, int frame);
    double Compare(const VeltrarMap& o) const;

private:
    int gx_, gy_;
    std::vector<float> cells_;
};

class Veltrar : public KvLensSolver {
public:
    Veltrar(CvxI* app, Pint object);
    ~Veltrar() override;

    int GetAffectedTrackers(Tab<TkInt>& out) override;
    double RMSErr() override;
    int Attr(const char* name, KvValue& out) override;
    int SetAttr(const char* name, const KvValue* value) override;
    int FunEval(const char* name, const std::vector<KvValue>& args, KvValue& result) override;

    void Setup();
    void BuildLinks();
    int FindLoop();
    // The links the matching established (not the tracker count).
    int Match(int frame, int refFrame);
    std::unique_ptr<VeltrarList> MatchInt(int frame, VeltrarList* ref, const double* affine);
    void ComputeAffine(int frame, const VeltrarList* ref, double* affine);
    int NLink(int a, int b) const;
    int Commonality(int a, int b) const;
    int LeapTo(int b) const;
    void CreateJourney();
    void CreateAlternates();
    void OffsetJourney(VeltrarJourney* j, int offset);
    void Consolidate();
    void Encircle(VeltrarJourney* j, int thread);
    void SetXF(int frame, const VtMat3& r);
    void CreatePath();
    void SavePath();
    void SetTrackers();
    void SaveTrk();
    void RemoveRolling(double factor);
    // Unit viewing direction of a source point, through the lens model.
    Vector Direction(PoinT source) const;

    int n = 0;
    std::vector<std::unique_ptr<VeltrarTrack>> tracks;
    double rolloff = 0.8;
    int goes360 = 0;
    double weight360 = 1.0;
    static constexpr int kDefaultMaxAlternate = 15;
    int maxAlternate = kDefaultMaxAlternate;
    int mapgx = 256, mapgy = 128;
    double umatchrng = 0.02, vmatchrng = 0.02;
    double umatchrngfin = 0.007, vmatchrngfin = 0.007;
    int targetFrame = -1;
    int linkCount = 0;
    std::vector<std::unique_ptr<VeltrarJourney>> journeys;
    std::vector<std::unique_ptr<VeltrarHop>> hopStore;
    std::vector<VeltrarHop*> hops;
    std::vector<std::unique_ptr<VeltrarWork>> works;
    std::vector<unsigned char> hasXF;
    std::vector<Transform> frameXF;
    Transform axisTurn;
    RString messages;

private:
    void Append(const char* text);
};
