#pragma once
// The project's 3-D scene: the camera solve's settings (the current ones the
// user edits and the inputs stored with the last solve), the solve's results
// kept on the scene, its cameras and its feature point sets.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <vector>

#include "applib/kq_object3d.h"

namespace KQ {

// A clip's id in the project.
struct ClipID {
    std::uint32_t value = 0;
    ClipID() = default;
    explicit ClipID(std::uint32_t v) : value(v) {}
    friend bool operator==(ClipID, ClipID) = default;
    friend auto operator<=>(ClipID, ClipID) = default;
};
QString valueText(ClipID v);

class Scene3DParameterSet : public Prm::ParameterSet {
public:
    enum CorvexTrackerMotionType {
        NormalMotion = 0,
        CrashPan = 1,
        LowDetail = 2,
        RandomDot = 3,
        UnknownMotion = -1
    };
    // "Normal Motion", "Crash Pan", "Low Detail", "Random Dot"; "" for others.
    static QString motionTypeToQString(int type);
    // The type of one of those texts; UnknownMotion for any other.
    static CorvexTrackerMotionType motionTypeFromQString(const QString& text);

    // One group of camera-solve settings.
    struct SolveSettings {
        SolveSettings(Prm::ParameterSet* owner, const QString& prefix);
        Prm::Parameter<float> focalLengthMM;
        Prm::Parameter<bool> solveFocalLength;
        Prm::Parameter<bool> autoTrack;
        Prm::Parameter<unsigned> minTrackersPerFrame;
        Prm::Parameter<unsigned> maxTrackerCount;
        Prm::Parameter<unsigned> moreTrackersCount;
        Prm::Parameter<unsigned> smallBlipSize;
        Prm::Parameter<unsigned> bigBlipSize;
        Prm::Parameter<QString> motionType;
        Prm::Parameter<float> sensorWidthMM;
        Prm::Parameter<float> sensorHeightMM;
        Prm::Parameter<bool> zoomLens;
        Prm::Parameter<bool> tripodSolve;
        Prm::Parameter<bool> cameraSolveDisabled;
        Prm::Parameter<bool> findCorners;
        Prm::Parameter<ClipID> clipId;

        std::vector<Prm::ParameterBase*> all();
    };

    Scene3DParameterSet();

    SolveSettings& currentSettings() { return current_; }
    SolveSettings& storedSettings() { return stored_; }
    const SolveSettings& currentSettings() const { return current_; }
    const SolveSettings& storedSettings() const { return stored_; }
    // True once a solve stored its inputs.
    Prm::Parameter<bool>& useStoredInputs() { return useStoredInputs_; }
    Prm::Parameter<unsigned>& storedFirstFrame() { return storedFirstFrame_; }
    Prm::Parameter<unsigned>& storedLastFrame() { return storedLastFrame_; }
    Prm::Parameter<Prm::View>& storedView() { return storedView_; }
    const Prm::Parameter<bool>& useStoredInputs() const { return useStoredInputs_; }
    const Prm::Parameter<unsigned>& storedFirstFrame() const { return storedFirstFrame_; }
    const Prm::Parameter<unsigned>& storedLastFrame() const { return storedLastFrame_; }
    const Prm::Parameter<Prm::View>& storedView() const { return storedView_; }

    Prm::Parameter<int>& referenceFrame() { return referenceFrame_; }
    // Holds 1 / the solve's scale.
    Prm::Parameter<double>& scale() { return scale_; }
    // Solve RMS error per frame (keyed) and over the whole solve (static).
    Prm::Parameter<float>& solveErrorPerFrame() { return solveErrorPerFrame_; }
    Prm::Parameter<float>& solveError() { return solveError_; }
    // The persisted auto trackers of the last solve.
    Prm::Parameter<QByteArray>& trackerData() { return trackerData_; }
    // The solve's log, one text a line.
    Prm::Parameter<QStringList>& solveLog() { return solveLog_; }
    const Prm::Parameter<int>& referenceFrame() const { return referenceFrame_; }
    const Prm::Parameter<double>& scale() const { return scale_; }
    const Prm::Parameter<float>& solveErrorPerFrame() const { return solveErrorPerFrame_; }
    const Prm::Parameter<float>& solveError() const { return solveError_; }
    const Prm::Parameter<QByteArray>& trackerData() const { return trackerData_; }
    const Prm::Parameter<QStringList>& solveLog() const { return solveLog_; }

    // Camera of the index; null when absent.
    boost::shared_ptr<Camera3DParameterSet> cameraParameters(int index) const;
    // Direct changes (the commands of foliant_commands.h use them).
    void setCamera(int index, const boost::shared_ptr<Camera3DParameterSet>& camera);
    void removeCamera(int index);
    const std::map<int, boost::shared_ptr<Camera3DParameterSet>>& cameras() const { return cameras_; }

    // Feature sets in the order they were added.
    const std::vector<boost::shared_ptr<Features3DParameterSet>>& featureSets() const { return features_; }
    bool contains(const Features3DParameterSet& set) const;
    void addObject(const boost::shared_ptr<Features3DParameterSet>& set);
    void removeObject(const Features3DParameterSet& set);
    boost::shared_ptr<Features3DParameterSet> featureSetById(std::uint32_t id) const;

    std::vector<const Prm::ParameterSet*> childSets() const override;

private:
    SolveSettings current_;
    SolveSettings stored_;
    Prm::Parameter<bool> useStoredInputs_;
    Prm::Parameter<unsigned> storedFirstFrame_;
    Prm::Parameter<unsigned> storedLastFrame_;
    Prm::Parameter<Prm::View> storedView_;
    Prm::Parameter<int> referenceFrame_;
    Prm::Parameter<double> scale_;
    Prm::Parameter<float> solveErrorPerFrame_;
    Prm::Parameter<float> solveError_;
    Prm::Parameter<QByteArray> trackerData_;
    Prm::Parameter<QStringList> solveLog_;
    std::map<int, boost::shared_ptr<Camera3DParameterSet>> cameras_;
    std::vector<boost::shared_ptr<Features3DParameterSet>> features_;
};

}  // namespace KQ
