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

private:
    Foliant::LayerRoot root_;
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
};

namespace Foliant {

// The byte forms of the projects last handed to a host, by project.
class ProjectsCache {
public:
    // Stores blob for the project (its own byte form when blob is empty).
    void updateByBlob(const FLNT_ProjectManager& pm, const QByteArray& blob, int flags);
    QByteArray blob(const FLNT_ProjectManager& pm) const;
    std::size_t size() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<const FLNT_ProjectManager*, QByteArray> blobs_;
};

}  // namespace Foliant
