#pragma once
// The user's camera-solve settings as one plain record, and the engine's
// records made from it: the solver configuration and the clip's description.

#include <array>
#include <cstdint>

#include <QString>

#include "applib/gavot_math.h"
#include "applib/prm_context.h"
#include "engine/api/corvexlib_records.h"

class FLNT_Clip;
class FLNT_ProjectManager;

namespace Trivex {

struct SolveParameters {
    double focalLengthMM = 35.0;  // used when the focal length is not solved
    bool solveFocalLength = false;
    bool autoTrack = true;
    uint32_t minTrackersPerFrame = 12;
    uint32_t maxTrackerCount = 120;
    uint32_t moreTrackersCount = 0;  // added after the solve; 0 none
    uint32_t smallBlipSize = 7;
    uint32_t bigBlipSize = 15;
    QString motionType = defaultMotionType();  // as the project stores it
    double sensorWidthMM = 16.0;
    double sensorHeightMM = 9.0;
    bool zoomLens = false;
    bool tripodSolve = false;
    bool cameraSolveDisabled = false;
    bool findCorners = false;
    uint32_t clipId = 0;
    Prm::ContextRange frameRange{
        Prm::Context(Prm::Time::fromDouble(0), Prm::View::defaultViewId(), 3),
        Prm::Context(Prm::Time::fromDouble(0), Prm::View::defaultViewId(), 3)};

    static QString defaultMotionType();
};

// force: the current settings even when stored inputs of a solve exist.
SolveParameters getSolveParameters(const FLNT_ProjectManager& project, bool force);
CorvexLib::Config createConfig(const SolveParameters& parameters);
// Throws when the clip is missing, has no colour or an unknown pixel type, or
// when the range runs past the clip's frames.
CorvexLib::VideoProperties getVideoProperties(const FLNT_ProjectManager& project,
                                              const SolveParameters& parameters, bool alpha);
CorvexLib::VideoProperties clipVideoProperties(const FLNT_Clip& clip,
                                               const Prm::ContextRange& frameRange, bool alpha,
                                               double sensorWidthMM, double sensorHeightMM);
// Position, Euler rotation in degrees (order code 0) and scale: the engine's
// twelve doubles, the scaled rotation column by column, then the position.
std::array<double, 12> toCorvexPose(const Gavot::Vector3& position, const Gavot::Vector3& rotation,
                                    const Gavot::Vector3& scale);

}  // namespace Trivex
