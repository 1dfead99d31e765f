/*
 * Reads the solve settings out of the project and turns them into the records the engine takes.
 * getSolveParameters picks the current or the stored inputs, and createConfig maps the result to
 * an engine configuration without touching the project again. getVideoProperties looks up the clip
 * named in the same record and hands over to clipVideoProperties, which refuses an unusable clip
 * or range by throwing before it fills anything in. toCorvexPose stands apart and flattens a
 * single pose.
 */
#include "bridge/solve_parameters.h"

#include <cmath>
#include <stdexcept>

#include <QCoreApplication>

#include "applib/flnt_exception.h"
#include "applib/flnt_project_manager.h"
#include "applib/sfm_euler_angles.h"

namespace Trivex {

// The motion type travels as the project's own text, so the default is the text of kind 0;
// createConfig turns it back into a number.
QString SolveParameters::defaultMotionType() {
    return KQ::Scene3DParameterSet::motionTypeToQString(0);
}

namespace {

void readSettings(const KQ::Scene3DParameterSet::SolveSettings& g, SolveParameters& p) {
    const Prm::View view = Prm::View::defaultViewId();
    p.focalLengthMM = g.focalLengthMM.staticValue(view);
    p.solveFocalLength = g.solveFocalLength.staticValue(view);
    p.autoTrack = g.autoTrack.staticValue(view);
    p.minTrackersPerFrame = g.minTrackersPerFrame.staticValue(view);
    p.maxTrackerCount = g.maxTrackerCount.staticValue(view);
    p.moreTrackersCount = g.moreTrackersCount.staticValue(view);
    p.smallBlipSize = g.smallBlipSize.staticValue(view);
    p.bigBlipSize = g.bigBlipSize.staticValue(view);
    p.motionType = g.motionType.staticValue(view);
    p.sensorWidthMM = g.sensorWidthMM.staticValue(view);
    p.sensorHeightMM = g.sensorHeightMM.staticValue(view);
    p.zoomLens = g.zoomLens.staticValue(view);
    p.tripodSolve = g.tripodSolve.staticValue(view);
    p.cameraSolveDisabled = g.cameraSolveDisabled.staticValue(view);
    p.findCorners = g.findCorners.staticValue(view);
    p.clipId = g.clipId.staticValue(view).value;
}

Prm::Context frameOf(double frame, const Prm::View& view) {
    return Prm::Context(Prm::Time::fromDouble(frame), view, 3);
}

// The frame number of a context's time, negative for none.
int64_t frameNumber(const Prm::Context& c) {
    const double t = c.time.toDouble();
    // Written as a negated test so that NaN, for which a less-than is false, also ends here. The
    // bound lies below 2^63, about 9.22e18, so the cast to int64_t cannot overflow; it drops a
    // fraction, 12.9 giving 12.
    if (!(std::fabs(t) < 9.0e18)) return -1;
    return Prm::Frame::fromUInt(static_cast<uint32_t>(static_cast<int64_t>(t)));
}

}  // namespace

SolveParameters getSolveParameters(const FLNT_ProjectManager& project, bool force) {
    SolveParameters p;
    const KQ::Scene3DParameterSet& scene = project.scene3D();
    const Prm::View view = Prm::View::defaultViewId();
    // Stored inputs are used only if the project asks for them and force is false; with force set,
    // the flag makes no difference.
    if (!scene.useStoredInputs().staticValue(view) || force) {
        readSettings(scene.currentSettings(), p);
        const Prm::View current = project.currentFrame().view;
        p.frameRange = {frameOf(double(project.playbackInPoint(false)), current),
                        frameOf(double(project.playbackOutPoint(false)), current)};
    } else {
        readSettings(scene.storedSettings(), p);
        // The stored range keeps the view it was stored with, whatever view is current now, while
        // the settings are read at the default view.
        const Prm::View stored = scene.storedView().staticValue(view);
        p.frameRange = {frameOf(double(scene.storedFirstFrame().staticValue(view)), stored),
                        frameOf(double(scene.storedLastFrame().staticValue(view)), stored)};
    }
    return p;
}

CorvexLib::Config createConfig(const SolveParameters& p) {
    CorvexLib::Config c;
    // Members not named here keep the record's zero, false or empty defaults.
    c.focalLengthMM = p.focalLengthMM;
    c.solveFocalLength = p.solveFocalLength;
    c.autoTrack = p.autoTrack;
    // A count of zero is raised to one before it reaches the engine: 0 becomes 1, 12 stays 12. The
    // tracker limit below is treated alike.
    c.minTrackersPerFrame = p.minTrackersPerFrame != 0 ? int32_t(p.minTrackersPerFrame) : 1;
    c.maxTrackerCount = p.maxTrackerCount != 0 ? int32_t(p.maxTrackerCount) : 1;
    c.smallBlipSize = int32_t(p.smallBlipSize);
    c.bigBlipSize = int32_t(p.bigBlipSize);
    c.pointTrackWeight = 1.0;
    c.lensMode = p.zoomLens ? 1 : 0;
    c.tripodSolve = p.tripodSolve;
    c.cameraSolveDisabled = p.cameraSolveDisabled;
    c.findCorners = p.findCorners;
    // Only the first three motion kinds are offered from the project.
    const int motion = KQ::Scene3DParameterSet::motionTypeFromQString(p.motionType);
    // A kind outside 0 to 2 falls back to 0 instead of failing: 2 stays 2, while 3 or a negative
    // number becomes 0.
    c.objectMotion = (motion >= 0 && motion <= 2) ? motion : 0;
    c.coordinateType = 1;
    c.autoPlace = true;
    c.cleanupTrackers = true;
    c.moreTrackersCount = int32_t(p.moreTrackersCount);
    c.moreTrackersTimeLimit = 10.0;
    c.progressInterval = 200;
    c.extractAutoTrackers = true;
    return c;
}

CorvexLib::VideoProperties getVideoProperties(const FLNT_ProjectManager& project,
                                              const SolveParameters& parameters, bool alpha) {
    const FLNT_ClipCPtr clip = project.frameManager().clip(KQ::ClipID(parameters.clipId));
    if (!clip)
        Foliant::throwException<FLNT_OperationFailed>(
            "VantorToCorvex", 748, QCoreApplication::translate("QCoreApplication", "Invalid Clip ID."),
            QCoreApplication::translate("QCoreApplication",
                                        "Clip used by solve unavailable. Re-solve with the current clip."));
    return clipVideoProperties(*clip, parameters.frameRange, alpha, parameters.sensorWidthMM,
                               parameters.sensorHeightMM);
}

CorvexLib::VideoProperties clipVideoProperties(const FLNT_Clip& clip,
                                               const Prm::ContextRange& frameRange, bool alpha,
                                               double sensorWidthMM, double sensorHeightMM) {
    const KQ_ClipInfo& info = clip.clipInfo();
    if (!info.hasRGBChannels())
        throw std::runtime_error("Invalid clip for camera solve. Must have RGB channels.");
    // Left unset because each case below either assigns it or throws. The clip's codes 1, 3 and 8
    // become the engine's 0, 1 and 2.
    int pixelType;
    switch (info.pixelType()) {
    case 1: pixelType = 0; break;
    case 3: pixelType = 1; break;
    case 8: pixelType = 2; break;
    default: throw std::invalid_argument("Unhandled pixel type for camera solve.");
    }
    // A file name without a path for the view is dropped, so the engine gets either a name that
    // has a path or an empty string.
    std::string fileName = info.firstFileName().toUtf8().toStdString();
    if (!fileName.empty() &&
        info.path().staticValue(info.remapViewIfRequired(Prm::View::defaultViewId(), 1)).isEmpty())
        fileName.clear();

    // The engine is told of the clip's own frames only: a range that runs past
    // them would have it ask for frames nobody can deliver.
    const int64_t clipFrames = clip.frameCount(Prm::View::INVALID);
    const int64_t lastFrame = frameNumber(frameRange.second);
    // An end that is no frame (a playback point not set) would reach the
    // engine as a number no int holds.
    if (frameNumber(frameRange.first) < 0 || lastFrame < 0)
        Foliant::throwException<FLNT_OperationFailed>(
            "VantorToCorvex", 760, QCoreApplication::translate("QCoreApplication", "Invalid frame range."),
            QCoreApplication::translate(
                "QCoreApplication",
                "The solve range has no first or last frame. Set the solve range within the clip."));
    // Frames count from 0, so a clip of 100 frames ends at 99: a last frame of 99 gives 100 > 100
    // and passes, 100 gives 101 > 100 and throws. A clip without frames fails here for any last
    // frame.
    if (lastFrame + 1 > clipFrames)
        Foliant::throwException<FLNT_OperationFailed>(
            "VantorToCorvex", 760, QCoreApplication::translate("QCoreApplication", "Invalid frame range."),
            QCoreApplication::translate("QCoreApplication",
                                        "The solve ends at frame %1, but the clip has frames 0 to %2 "
                                        "only. Set the solve range within the clip.")
                .arg(lastFrame)
                .arg(clipFrames - 1));

    CorvexLib::VideoProperties v;
    v.fileName = fileName;
    v.hasAlpha = alpha ? 1 : 0;
    v.pixelType = pixelType;
    v.width = clip.baseInfo().width;
    v.height = clip.baseInfo().height;
    // The clip's whole length, not the range's: a range of 10 to 20 in a 100-frame clip still
    // reports 100. The range serves only for the checks above.
    v.frameCount = static_cast<int32_t>(clipFrames);
    v.pixelAspect = clip.baseInfo().pixelAspect;
    v.sensorWidthMM = sensorWidthMM;
    v.sensorHeightMM = sensorHeightMM;
    return v;
}

std::array<double, 12> toCorvexPose(const Gavot::Vector3& position, const Gavot::Vector3& rotation,
                                    const Gavot::Vector3& scale) {
    const Gavot::Vector4 degrees{rotation.x, rotation.y, rotation.z, 0};
    Gavot::Matrix33 m = SFMEulerAngles::eul_to_matrix(SFMEulerAngles::eul_to_radians(degrees));
    // NaN compares unequal, so a NaN scale counts as a scale.
    if (!(scale.x == 1.0 && scale.y == 1.0 && scale.z == 1.0))
        for (int j = 0; j < 3; j++) m.setColumn(j, m.column(j) * scale[j]);
    // m is indexed by row, then column. Scale multiplies whole columns, so it acts along the
    // object's own axes before the rotation. No rotation, scale (2, 1, 1) and position (5, 6, 7)
    // give 2, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7.
    return {m(0, 0), m(1, 0), m(2, 0), m(0, 1),    m(1, 1),    m(2, 1),
            m(0, 2), m(1, 2), m(2, 2), position.x, position.y, position.z};
}

}  // namespace Trivex
