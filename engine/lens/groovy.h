#pragma once
// Groovy: lens calibration from a tracked grid. Each frame's grid trackers
// give a plane-to-image homography (flat grid) or a 3x4 projection (3-D
// grid) of their viewing directions through the current lens; the grid
// projected back through the lens is compared with the tracks, and the RMS
// of that error in pixels is the figure of merit. Also removes
// rolling-shutter skew from the tracks.

#include <vector>

#include "engine/lens/lens_solver.h"
#include "engine/platform/rstring.h"

class Groovy;

class GroovyTrack {
public:
    GroovyTrack(Groovy* owner, TkInt tracker, int firstFrame, int frames);
    // Removes the skew of a readout taking s of a frame from top to bottom.
    void RollingShutter(double s);

    Groovy* owner;
    TkInt tracker;
    RString name;
    int frames;
    int skip = 0;
    std::vector<unsigned char> valid;
    std::vector<PoinT> pos;  // source UV per frame
    double X = 0, Y = 0, Z = 0;
    double lastResidual = 0;
};

// "Grid" x "x" y, both decimal numbers that may be signed and fractional;
// 1 when the whole name has that form.
int ParseGridName(const char* name, double& x, double& y);

class Groovy : public KvLensSolver {
public:
    Groovy(CvxI* app, Pint object);
    ~Groovy() override;

    int GetAffectedTrackers(Tab<TkInt>& out) override;
    double RMSErr() override;
    int Attr(const char* name, KvValue& out) override;
    int SetAttr(const char* name, const KvValue* value) override;
    int FunEval(const char* name, const std::vector<KvValue>& args, KvValue& result) override;

    // Builds the tracks afresh from the object's trackers.
    void GetTrackers();
    double FrameErrXY(int k, double* count);
    double FrameErrXYZ(int k, double* count);
    void SetErrors();
    void SaveTrk();
    void SavePath() {}
    void RemoveRolling(double s);
    // sqrt of frame k's mean squared residual (normalised units); 0 without residuals.
    double FrameErr(int k);

    double gridAspAdj = 1;
    int frameCount = 0;
    int shotFrames = 0;
    std::vector<int> validCounts;
    std::vector<double> residuals;
    std::vector<double> frameSums, frameCounts;
    std::vector<GroovyTrack*> tracks;
    int minTrackers = 10;
    int planar = 1;

private:
    double Fit(int k, double* count, int dims);
    // 1 when the track's tracker index still holds the tracker gathered.
    int StillGathered(const GroovyTrack& t) const;
    // The number of tracks whose tracker is gone or renumbered; says so for what.
    int CountStale(const char* what);
    void ClearTracks();
    std::vector<double> sys_, copy_, v_, w_, rv1_;
};
