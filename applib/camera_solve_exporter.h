#pragma once
// Reads a solved project back for export: the camera's and objects'
// animations over the export range, and the solved 3-D points of a layer
// (its surface nulls and track-mesh vertices) or of a feature point set.

#include <QList>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "applib/flnt_project_manager.h"

namespace Foliant::CameraSolve {

// The engine's world axes in the project's: (x, y, z) of the engine is
// (x, z, -y) of the project. A solve is written back through this basis and
// the scene's scale, the engine's camera axes being the project's.
extern const Gavot::Matrix33 kCorvexWorldBasis;

struct FrameEntry {
    double time = 0.0;  // frame number
    Prm::Context context;
};

struct CameraAnimData {
    std::vector<FrameEntry> frames;
    std::vector<Gavot::Vector3> positions;
    std::vector<Gavot::Vector3> rotations;  // Euler angles in degrees, order code 0
    std::vector<float> focalLengths;        // millimetres
    bool focalLengthAnimated = false;
};

struct PointAnimData {
    std::vector<FrameEntry> frames;
    std::vector<Gavot::Vector3> positions;
    std::vector<Gavot::Vector3> rotations;
    std::vector<Gavot::Vector3> scales;
};

class ExporterHelper {
public:
    // Export of the given layers over the stored solve's range (the playback
    // range when no solve stored its inputs), at most
    // maxFrames frames; the three flags (hidden layers, baked, solved points
    // only) and the clip (null: the solve's clip) are kept for the reads.
    void initialise(FLNT_ProjectManager& project, const Prm::View& view,
                    const QList<FLNT_Layer::shared_ptr>& selection, int maxFrames, bool withHidden,
                    bool baked, bool solvedOnly, const FLNT_ClipCPtr& clip);
    // Export settings of the engine's scene files: the reads that follow
    // give the stored solve in the engine's own frame, as the solve's
    // write-back took it from there (stereo changes nothing here).
    void applyCorvexSettings(bool stereo);

    const std::vector<std::uint32_t>& layerIds() const { return layerIds_; }
    const FLNT_ClipCPtr& clip() const { return clip_; }
    const std::vector<FrameEntry>& frames() const { return frames_; }

    CameraAnimData cameraAnimData(const KQ::Camera3DParameterSet& camera) const;
    // The set's own placement per frame; withScale false gives scales of (1, 1, 1).
    // localOnly is accepted for any value (placements here are never composed).
    PointAnimData collectPointData(const KQ::Point3DParameterSet& set, bool withScale, bool localOnly) const;

    // The layer whose points are exported next. world: positions are the
    // layer's placement plus each null's or vertex's (a static layer); else
    // the null's or vertex's own (relative to the layer's object).
    void setCurrentLayer(const FLNT_Layer::const_shared_ptr& layer, const Prm::Context& context, bool world);
    void setCurrentFeatureSet(const boost::shared_ptr<const KQ::Features3DParameterSet>& set,
                              bool staticScene);
    // Point ids of the current layer (0..4 its surface nulls when its surface
    // is tracked and its mesh is not keyed within the export range, then
    // 9 + k its mesh vertex k, or k without such a surface: a solve numbers
    // a tracked mesh's vertices from 0) or feature set (vertex indices).
    // pointType -1 means every type.
    std::vector<std::uint32_t> pointIDsToExport(int pointType, bool selectedOnly) const;
    // The animation of a point of the current layer or feature set (one
    // frame entry at the current context; empty for an unknown id).
    PointAnimData pointAnimData(std::uint32_t pointId) const;
    // Whether a solve placed that point: its position is keyed at the
    // scene's reference frame, where the solve keys what it solved. A point
    // of a layer tracked after the solve, or one the solve left unsolved,
    // holds no solved position.
    bool pointIsSolved(std::uint32_t pointId) const;

private:
    // The null or vertex of a point id of the current layer or feature set
    // (null for an unknown id), the offset of a static layer's placement
    // added to it, and the context a read at the static context means.
    const KQ::Point3DParameterSet* pointOf(std::uint32_t pointId, Gavot::Vector3* offset,
                                           Prm::Context* at) const;

    FLNT_ProjectManager* project_ = nullptr;
    Prm::View view_ = Prm::View::defaultViewId();
    std::vector<std::uint32_t> layerIds_;
    FLNT_ClipCPtr clip_;
    std::vector<FrameEntry> frames_;
    FLNT_Layer::const_shared_ptr layer_;
    Prm::Context context_ = Prm::Context::staticContext();
    bool world_ = true;
    boost::shared_ptr<const KQ::Features3DParameterSet> features_;
    bool engineFrame_ = false;
    double engineScale_ = 1.0;  // the scene's scale, read when the engine's settings are set

    // A position of the project's world in the engine's frame (unchanged
    // without the engine's settings).
    Gavot::Vector3 toEngine(const Gavot::Vector3& p) const;
    // Euler angles (degrees, order code 0) of a rotation M of the project
    // as the engine's: A^-1 * M * right, A the engine's world basis.
    Gavot::Vector3 toEngine(const Gavot::Vector3& angles, const Gavot::Matrix33& right) const;
};

}  // namespace Foliant::CameraSolve
