#pragma once
// The open project: its 3-D scene, layers, clips, track meshes, playback
// range and current frame, progress dialog, host callbacks and undo history.

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <boost/shared_ptr.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "applib/flnt_clip.h"
#include "applib/flnt_layer.h"
#include "applib/flnt_progress_dialog.h"
#include "applib/kq_callbacks.h"
#include "applib/kq_scene3d.h"
#include "applib/nubo_command.h"

class FLNT_SelectionManager {
public:
    Foliant::LayerRoot& layerRoot() { return root_; }
    const Foliant::LayerRoot& layerRoot() const { return root_; }
    // The layer of the numeric id; null when absent. withGroups: groups answer too
    // (never layers, so it is ignored here).
    FLNT_Layer::shared_ptr findLayer(std::uint32_t id, bool withGroups) const;
    // The layer or group of the id text; null when absent.
    Foliant::LayerBase::shared_ptr layerFromID(const QString& idText) const;
    // The stack from the bottom layer up.
    std::vector<FLNT_Layer::shared_ptr> layersRearToFront() const;
    std::vector<FLNT_Layer::shared_ptr> layersFrontToRear() const { return root_.layers(); }
    std::size_t numberOfLayers() const { return root_.layers().size(); }

    // The layers the user selected, by id.
    const std::set<std::uint32_t>& selectedLayers() const { return selected_; }
    void selectLayer(std::uint32_t id, bool on);
    void vUnSelectAllLayers() { selected_.clear(); }
    // Drops the images cached for the layers (the count says how often).
    void flushImageCaches() { ++flushes_; }
    int imageCacheFlushes() const { return flushes_; }

    // The layer the host tracks (0: none).
    std::uint32_t trackingLayerID() const { return trackingLayer_; }
    void setTrackingLayerID(std::uint32_t id) { trackingLayer_ = id; }

private:
    Foliant::LayerRoot root_;
    std::set<std::uint32_t> selected_;
    std::uint32_t trackingLayer_ = 0;
    int flushes_ = 0;
};

// The current layer and the selection of the project's tools.
class FLNT_ToolManager {
public:
    FLNT_Layer::shared_ptr currentLayer() const { return current_; }
    const Prm::Context& currentContext() const { return context_; }
    // notify: tell the tools (no tools here).
    void setCurrentLayer(const FLNT_Layer::shared_ptr& layer, const Prm::Context& context, bool notify);
    void clearSelection() { ++clears_; }
    int selectionClears() const { return clears_; }

private:
    FLNT_Layer::shared_ptr current_;
    Prm::Context context_ = Prm::Context::staticContext();
    int clears_ = 0;
};

class FLNT_ProjectManager;

// Selects one layer (only it) at a context; undo puts the selection back.
class FLNT_SelectSelectionCommand : public Nubo::Command {
public:
    FLNT_SelectSelectionCommand(FLNT_ProjectManager& pm, const FLNT_Layer::shared_ptr& layer,
                                const Prm::Context& context);
    void doIt() { execute(); }
    void execute() override;
    void undo() override;
    QString name() const override { return QStringLiteral("Select Layer"); }
    bool changesSelection() const override { return true; }

private:
    FLNT_ProjectManager& pm_;
    FLNT_Layer::shared_ptr layer_;
    std::set<std::uint32_t> before_;
};

namespace Fol {

// The project's track meshes by id.
class TrackingMeshes {
public:
    std::shared_ptr<KQ::MeshTracking::ParameterSet> mesh(const QUuid& id) const;
    void add(const std::shared_ptr<KQ::MeshTracking::ParameterSet>& mesh);
    void remove(const QUuid& id);
    std::size_t size() const { return meshes_.size(); }
    const std::map<QUuid, std::shared_ptr<KQ::MeshTracking::ParameterSet>>& all() const { return meshes_; }

private:
    std::map<QUuid, std::shared_ptr<KQ::MeshTracking::ParameterSet>> meshes_;
};

}  // namespace Fol

namespace Foliant {
class ProjectsCache;
}

class FLNT_ProjectManager {
public:
    FLNT_ProjectManager();
    // Takes the project's entry out of the projects cache.
    ~FLNT_ProjectManager();
    FLNT_ProjectManager(const FLNT_ProjectManager&) = delete;
    FLNT_ProjectManager& operator=(const FLNT_ProjectManager&) = delete;

    KQ::Scene3DParameterSet& scene3D() { return *scene_; }
    const KQ::Scene3DParameterSet& scene3D() const { return *scene_; }
    boost::shared_ptr<KQ::Scene3DParameterSet> scene3DPtr() const { return scene_; }
    FLNT_SelectionManager& selectionManager() { return selection_; }
    const FLNT_SelectionManager& selectionManager() const { return selection_; }
    FLNT_FrameManager& frameManager() { return frames_; }
    const FLNT_FrameManager& frameManager() const { return frames_; }
    // Shared by the UI thread, workers and engine threads (thread-safe).
    FLNT_ProgressDialog& progressDialog() const { return *progress_; }
    KQ::Callbacks& callbacks() const { return *callbacks_; }
    Foliant::CommandManager& commandManager() { return commands_; }
    FLNT_ToolManager& toolManager() { return tools_; }
    const FLNT_ToolManager& toolManager() const { return tools_; }
    // Frames are fields (two a frame) in this project.
    bool isFieldMode() const { return fields_; }
    void setFieldMode(bool fields) { fields_ = fields; }
    // The flag a project section is stored with in a host's handle.
    bool projectSectionFlag() const { return true; }
    Prm::ParameterTree& parameterTree() { return tree_; }
    Fol::TrackingMeshes& trackingMeshes() { return meshes_; }
    const Fol::TrackingMeshes& trackingMeshes() const { return meshes_; }
    Fol::TrackPreProcessClips& trackPreProcessClips() { return preProcess_; }
    const Fol::TrackPreProcessClips& trackPreProcessClips() const { return preProcess_; }

    // Frames of the playback range (workArea: the work area instead; the same here).
    std::uint32_t playbackInPoint(bool workArea) const;
    std::uint32_t playbackOutPoint(bool workArea) const;
    void setPlaybackRange(std::uint32_t in, std::uint32_t out);
    const Prm::Context& currentFrame() const { return current_; }
    void setCurrentFrame(const Prm::Context& c) { current_ = c; }

    // Every parameter of the scene, its cameras and feature sets, the layers,
    // groups and track meshes, and the project's own state, as text: two
    // projects in the same state describe the same.
    QString describe() const;

    // The project's own byte form, as a host's project handle stores it:
    // the playback range, the current frame and the layer stack with its
    // groups. forHost: the form for a host's handle (the same here).
    QByteArray toByteArray(bool forHost) const;
    // A project from the bytes of toByteArray; null for bytes that are not
    // one (they come from the host and are not trusted).
    static std::shared_ptr<FLNT_ProjectManager> createFromHandle(const QByteArray& bytes);
    // The process's cache of projects handed to hosts; made on first use when create is set.
    static Foliant::ProjectsCache* projectsCache(bool create);

    bool projectHasChanged() const { return changed_; }
    void vSetProjectHasChanged(bool changed) { changed_ = changed; }
    // The mark every save resets (set again by whoever needs a save to notice).
    std::uint8_t saveMark() const { return saveMark_; }
    void setSaveMark(std::uint8_t mark) { saveMark_ = mark; }

private:
    boost::shared_ptr<KQ::Scene3DParameterSet> scene_;
    FLNT_SelectionManager selection_;
    FLNT_FrameManager frames_;
    std::unique_ptr<FLNT_ProgressDialog> progress_;
    std::unique_ptr<KQ::Callbacks> callbacks_;
    Foliant::CommandManager commands_;
    Prm::ParameterTree tree_;
    Fol::TrackingMeshes meshes_;
    Fol::TrackPreProcessClips preProcess_;
    std::uint32_t in_ = 0;
    std::uint32_t out_ = 0;
    Prm::Context current_ = Prm::Context::atFrame(0);
    bool changed_ = false;
    std::uint8_t saveMark_ = 0;
    FLNT_ToolManager tools_;
    bool fields_ = false;
};

namespace Foliant {

// The byte forms of the projects last handed to a host, by project.
class ProjectsCache {
public:
    // Stores blob for the project (its own byte form when blob is empty).
    void updateByBlob(const FLNT_ProjectManager& pm, const QByteArray& blob, int flags);
    QByteArray blob(const FLNT_ProjectManager& pm) const;
    // Drops the project's entry (a project that ends).
    void forget(const FLNT_ProjectManager& pm);
    std::size_t size() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<const FLNT_ProjectManager*, QByteArray> blobs_;
};

}  // namespace Foliant
