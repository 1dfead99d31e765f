/*
 * Holds the state of a 3-D scene: two parallel groups of solve settings told apart by a name
 * prefix, the solve results, cameras keyed by index and an ordered list of feature sets. Cameras
 * and feature sets are held by shared pointer, and the mutators keep null entries out of both
 * containers, which the lookups and childSets rely on. Motion types are kept in the settings as
 * text, and a pair of static functions converts between that text and the enum.
 */
#include "applib/kq_scene3d.h"

#include <algorithm>

namespace KQ {

QString valueText(ClipID v) { return QStringLiteral("clip %1").arg(v.value); }

namespace {
// Position equals the enum value, 0 to 3. These texts are also the parameter's values, so
// rewording one makes text already held read back as UnknownMotion.
const char* const kMotionNames[] = {"Normal Motion", "Crash Pan", "Low Detail", "Random Dot"};
}

QString Scene3DParameterSet::motionTypeToQString(int type) {
    // UnknownMotion (-1) ends here too and gives a null string.
    if (type < 0 || type > 3) return QString();
    return QString::fromLatin1(kMotionNames[type]);
}

Scene3DParameterSet::CorvexTrackerMotionType Scene3DParameterSet::motionTypeFromQString(const QString& text) {
    // The match is exact and case-sensitive: "Crash Pan" gives 1, "crash pan" gives UnknownMotion.
    for (int i = 0; i < 4; ++i)
        if (text == QLatin1String(kMotionNames[i])) return static_cast<CorvexTrackerMotionType>(i);
    return UnknownMotion;
}

// The prefix is joined as it stands, so it must bring its own trailing space: "stored " makes
// "stored focal length". It keeps the names of the two groups distinct within one owner.
Scene3DParameterSet::SolveSettings::SolveSettings(Prm::ParameterSet* owner, const QString& p)
    : focalLengthMM(owner, p + QStringLiteral("focal length"), 35.0f),
      solveFocalLength(owner, p + QStringLiteral("solve focal length"), false),
      autoTrack(owner, p + QStringLiteral("auto track"), true),
      minTrackersPerFrame(owner, p + QStringLiteral("min trackers per frame"), 12),
      maxTrackerCount(owner, p + QStringLiteral("max tracker count"), 120),
      moreTrackersCount(owner, p + QStringLiteral("more trackers count"), 0),
      smallBlipSize(owner, p + QStringLiteral("small blip size"), 7),
      bigBlipSize(owner, p + QStringLiteral("big blip size"), 15),
      motionType(owner, p + QStringLiteral("motion type"), motionTypeToQString(0)),
      sensorWidthMM(owner, p + QStringLiteral("sensor width"), 16.0f),
      sensorHeightMM(owner, p + QStringLiteral("sensor height"), 9.0f),
      zoomLens(owner, p + QStringLiteral("zoom lens"), false),
      tripodSolve(owner, p + QStringLiteral("tripod solve"), false),
      cameraSolveDisabled(owner, p + QStringLiteral("camera solve disabled"), false),
      findCorners(owner, p + QStringLiteral("find corners"), false),
      clipId(owner, p + QStringLiteral("clip id")) {}

// Lists the members in the same order for each group, so entry i of the current and stored lists
// is the same setting. A new setting must be added here by hand. The pointers last only as long as
// this struct.
std::vector<Prm::ParameterBase*> Scene3DParameterSet::SolveSettings::all() {
    return {&focalLengthMM,   &solveFocalLength,    &autoTrack,      &minTrackersPerFrame,
            &maxTrackerCount, &moreTrackersCount,   &smallBlipSize,  &bigBlipSize,
            &motionType,      &sensorWidthMM,       &sensorHeightMM, &zoomLens,
            &tripodSolve,     &cameraSolveDisabled, &findCorners,    &clipId};
}

Scene3DParameterSet::Scene3DParameterSet()
    : Prm::ParameterSet(QStringLiteral("scene 3D")),
      current_(this, QStringLiteral("current ")),
      stored_(this, QStringLiteral("stored ")),
      useStoredInputs_(this, QStringLiteral("use stored inputs"), false),
      storedFirstFrame_(this, QStringLiteral("stored first frame"), 0),
      storedLastFrame_(this, QStringLiteral("stored last frame"), 0),
      storedView_(this, QStringLiteral("stored view"), Prm::View::defaultViewId()),
      referenceFrame_(this, QStringLiteral("reference frame"), 0),
      scale_(this, QStringLiteral("scale"), 1.0),
      solveErrorPerFrame_(this, QStringLiteral("solve error per frame"), 0.0f),
      solveError_(this, QStringLiteral("solve error"), 0.0f),
      trackerData_(this, QStringLiteral("tracker data")),
      solveLog_(this, QStringLiteral("solve log")) {}

boost::shared_ptr<Camera3DParameterSet> Scene3DParameterSet::cameraParameters(int index) const {
    // Uses find, since operator[] would insert an empty entry for an unknown index.
    auto it = cameras_.find(index);
    return it == cameras_.end() ? nullptr : it->second;
}

void Scene3DParameterSet::setCamera(int index, const boost::shared_ptr<Camera3DParameterSet>& camera) {
    if (camera) {
        cameras_[index] = camera;
    } else {
        // A null camera means removal, so the map never holds a null pointer.
        cameras_.erase(index);
    }
}

void Scene3DParameterSet::removeCamera(int index) { cameras_.erase(index); }

bool Scene3DParameterSet::contains(const Features3DParameterSet& set) const {
    // Compares addresses: another set with equal contents does not count as contained.
    return std::any_of(features_.begin(), features_.end(), [&](const auto& f) { return f.get() == &set; });
}

void Scene3DParameterSet::addObject(const boost::shared_ptr<Features3DParameterSet>& set) {
    // Null and already listed sets are ignored, so each set appears once, at its first position.
    if (set && !contains(*set)) features_.push_back(set);
}

void Scene3DParameterSet::removeObject(const Features3DParameterSet& set) {
    // Erasing may drop the last owner and destroy the set, leaving the caller's reference
    // dangling. A set that isn't listed changes nothing.
    features_.erase(
        std::remove_if(features_.begin(), features_.end(), [&](const auto& f) { return f.get() == &set; }),
        features_.end());
}

boost::shared_ptr<Features3DParameterSet> Scene3DParameterSet::featureSetById(std::uint32_t id) const {
    // Searches by the process-wide id, not by index(), which callers choose and may repeat.
    for (const auto& f : features_)
        if (f->id() == id) return f;
    return nullptr;
}

std::vector<const Prm::ParameterSet*> Scene3DParameterSet::childSets() const {
    std::vector<const Prm::ParameterSet*> out;
    // Cameras come first, by ascending index, then feature sets in the order added; the pointers
    // are borrowed.
    for (const auto& [i, c] : cameras_) out.push_back(c.get());
    for (const auto& f : features_) out.push_back(f.get());
    return out;
}

}  // namespace KQ
