#pragma once
// How well a camera that only turns explains the image motion of a shot's
// trackers, measured on the 2-D tracks alone: between frames far apart the
// points of a turning camera move by one homography (after the lens's
// radial distortion is taken out), whatever their depth; parallax from a
// moving camera does not fit one.

#include <string>
#include <vector>

#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;
class NodeTab;

namespace CorvexLib {

struct NodalMisfit {
    int pairs = 0;  // frame pairs measured
    // Misfits in pixels: the median over the pairs of each pair's median (the
    // trackers' own noise where the camera only turns), and the largest
    // 90th-percentile misfit of a pair, with that pair's frames; -1 without a pair.
    double typicalPixels = -1;
    double worstPixels = -1;
    int firstFrame = -1;
    int secondFrame = -1;
};

// The camera object's trackers that are not zero-weighted, over the current
// shot's frames: for frames spread over the shot, each paired with the
// farthest later frame that shares enough trackers and with one a quarter as
// far (short trails of near points show their parallax there), a homography
// and radial distortion (two terms) fitted to the shared positions, then
// refitted without the trackers far off that fit. With only given, just
// those trackers. countSetAside: whether a pair's figures count the trackers
// its refit set aside (a minority of near points shows its parallax there);
// false for trackers a tripod solve has already judged still.
NodalMisfit MeasureNodalMisfit(CvxI& app, Pint cam, const std::vector<TkInt>* only = nullptr,
                               bool countSetAside = true);

// The misfit in words for a verdict's message: the turn's fit and the worst
// frame pair, or that no frame pair could be measured (never the -1s).
std::string DescribeNodalMotion(const NodalMisfit& m);

// Whether trackers that a turning camera does not explain show parallax:
// with the solved camera's turns taken out, the rays to a still point seen
// from two places lie in one plane with the camera's travel, so one travel
// direction (and its sense) explains every still tracker's motion between
// two frames, while things moving on their own follow none.
struct TravelFit {
    int pairs = 0;  // frame pairs with enough trackers that moved to judge
    // Frame pairs that share enough of the trackers, too few of which moved
    // to judge.
    int stillPairs = 0;
    // The median over the pairs of the largest share of the trackers that
    // moved which one travel explains to within the tolerance; -1 without a pair.
    double share = -1;
    // The trackers judged on enough pairs, and those among them that one of
    // a few travels (each explaining several trackers) explains on nearly
    // every pair: still points seen by a travelling camera are, wherever
    // they lie; things that turn as they move are not.
    int judged = 0;
    int group = 0;
};

// The trackers' positions through the camera's solved turns and lens on
// frames spread over the shot, each paired with the farthest later frame
// where enough of them are seen; motion and misses in pixels.
TravelFit MeasureCommonTravel(CvxI& app, Pint cam, const std::vector<TkInt>& trackers,
                              double tolerancePixels);

// The camera's trackers that weigh in its solve (solved, not zero-weighted),
// in object order.
std::vector<TkInt> WeighedTrackers(CvxI& app, Pint cam);

// Each tracker's RMS distance in pixels between its valid positions and its
// solved point seen through the solved camera, on the frames the camera is
// solved; infinite for a tracker that no longer weighs or has no such frame.
std::vector<double> TrackerMisfits(CvxI& app, Pint cam, const std::vector<TkInt>& trackers);

// Each tracker's own noise in pixels: the RMS second difference of its
// consecutive valid positions over the square root of 6 (what independent
// noise gives; the camera's own motion only adds), less on each frame the
// median second difference of the trackers seen there (the image's own
// motion, a frame shifted as an unsteady scan shifts it, is no tracker's
// noise); 0 without three in a row.
std::vector<double> TrackerJitter(CvxI& app, Pint cam, const std::vector<TkInt>& trackers);

// Whether tracker t has a valid, finite position at frame f, which it puts in uv.
bool ValidPosition(CvxI& app, TkInt t, int f, PoinT& uv);

// How far the solved camera's largest turn from its first solved frame of
// firstFrame .. lastFrame moves a point at the image centre, pixels; 0 when
// nothing there is solved.
double SolvedTurnPixels(CvxI& app, Pint cam, int firstFrame, int lastFrame);

// The camera's weighing trackers that stand still in the image (within 2
// px of their mean over 10 frames or more, or every frame of a shorter
// shot) while the solved camera turns over their own frames far enough to
// move a point 10 px: no points of the scene the camera moves through (a
// still room behind a subject moved before a still camera, a mark on the
// lens, a burnt-in overlay). Empty unless they number 4 or more and no
// more than half the weighing trackers.
// extentPixels: the farthest any strays from its mean; turnPixels: the
// least turn over their frames, as it moves a point at the image centre.
// burntIn: only those that stand still to the pixel (within 0.05 px), as
// burnt into the frames, which no turn of the camera makes real. joining:
// trackers already set aside as standing still; the group's size counts
// them, so that a few found later join it.
std::vector<TkInt> TrackersStandingStill(CvxI& app, Pint cam, double& extentPixels, double& turnPixels,
                                         bool burntIn = false, int joining = 0);

// The automatic run's decisions after the 3-D solve of a camera without
// moving objects (solved3d: whether it passed its checks): whether the shot
// is a nodal one solved as a tripod shot over all its trackers, and, after a
// failed 3-D solve, whether it is a tripod shot with things moving in front
// of the camera. True when the camera is now solved as a tripod; otherwise
// the scene holds the 3-D solve again. why names a lens the shot cannot
// tell. untold, when given, names a group of the movers that the shot
// cannot tell from parallax (the only parallax, which one thing sliding
// without turning gives alike): the reason the trial gives no answer.
// The tripod solve with movers set aside starts from before3d, the scene as
// it stood before the 3-D solve, when given: a failed 3-D solve leaves
// trackers it made far or zero-weighted, which the tripod solve would then
// go without.
bool SolveNodalIfNoParallax(CvxI* engine, Pint cam, bool solved3d, bool& partial);
// after3d says whether a 3-D solve was tried before (its log's wording).
bool SolveTripodSettingMoversAside(CvxI* engine, Pint cam, bool& partial, std::string& why,
                                   NodeTab* before3d = nullptr, bool after3d = true,
                                   std::string* untold = nullptr);

// Both in turn, as the run takes them: what the camera is solved as now.
enum class CameraVerdict { Solved3d, Nodal, TripodWithMovers, Failed };
CameraVerdict JudgeTurningCamera(CvxI* engine, Pint cam, bool solved3d, bool& partial, std::string& why,
                                 NodeTab* before3d = nullptr, std::string* untold = nullptr);

}  // namespace CorvexLib
