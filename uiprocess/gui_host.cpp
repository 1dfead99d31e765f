/*
 * Ties the application's main window to a host's modal session. The constructor enters the modal
 * state, openProject loads the host's project through the main window and looks for a surface
 * among its point tracks, and checkLayerSelection shows that surface, so it depends on openProject
 * having run. exitModal cleans the project up before leaving the state, and the destructor calls
 * it if modal_ says it is still due.
 */
#include "uiprocess/gui_host.h"

#include <QCoreApplication>
#include <optional>

#include "applib/flnt_project_manager.h"
#include "applib/gui_app.h"
#include "applib/gui_views.h"
#include "applib/ipc/zvh_handle_data.h"
#include "applib/product_info.h"
#include "applib/product_settings.h"

namespace GUI {
namespace {

const Prm::Context kNoTime(Prm::Time::INVALID_TIME_VALUE, Prm::View::defaultViewId(), 3);

// The most views the product shows: the setting "MaxViews" (default 3) when it has the feature "mv".
std::optional<bool>& multiView() {
    // Unset means not looked up yet, which differs from a known false; forgetViewFeatures returns
    // it to unset.
    static std::optional<bool> known;
    return known;
}

unsigned maximumViews() {
    if (!multiView()) multiView() = Product::features().contains(QStringLiteral("mv"));
    // Without the feature the answer is 2 and MaxViews is not read. With it, a setting of 1 or 0,
    // or one that is not a number, makes hostViewCount answer 0.
    if (!*multiView()) return 2;
    return Product::Settings::value(QStringLiteral("MaxViews"), 3u).toUInt();
}

}  // namespace

void forgetViewFeatures() { multiView().reset(); }

KestrelGuiHost::KestrelGuiHost(GUIApplication* app, ZVHHost& host, KQ::Callbacks& callbacks)
    : KestrelInteractiveHost(host, callbacks), app_(app) {
    const M_Status s = KestrelHost::enterModal();
    if (s != eStatus_OK) throw Foliant::PluginHost::StatusException(s, QString());
    // Set only after the host has agreed; the destructor goes by it.
    modal_ = true;
}

KestrelGuiHost::~KestrelGuiHost() {
    try {
        if (modal_) exitModal();
    } catch (...) {
        // A host gone while its window closed has nothing left to be told.
    }
}

// Empties the layer selection and the tools' current layer together, as they are separate states.
// Without a project it does nothing.
void KestrelGuiHost::clearSelection() {
    const auto project = pm();
    if (!project) return;
    project->selectionManager().vUnSelectAllLayers();
    project->toolManager().setCurrentLayer(nullptr, kNoTime, false);
}

M_Status KestrelGuiHost::exitModal() {
    if (const auto project = pm()) {
        // The project is tidied while the host is still modal: selection, image caches, then the
        // command history.
        clearSelection();
        project->selectionManager().flushImageCaches();
        project->commandManager().clear();
    }
    // Cleared before the host is called, so if that call throws, the destructor does not try to
    // leave a second time. A failure in the tidying above leaves it set, and the destructor tries
    // again.
    modal_ = false;
    return KestrelHost::exitModal();
}

void KestrelGuiHost::checkLayerSelection() {
    const auto project = pm();
    if (!project) return;
    // The first active track that has any layers decides. Inactive tracks and those without layers
    // are passed over, but if the deciding track's own id is missing or null among its layers, the
    // search stops with the selection unchanged.
    for (const auto& track : pointTracks()) {
        if (!track->isActive()) continue;
        const auto layers = findPointTrackingLayers(track->layerId());
        if (layers.empty()) continue;
        const auto it = layers.find(track->layerId());
        if (it == layers.end() || !it->second) break;
        // Cleared first, so that the tracked layer ends up as the whole selection rather than
        // being added to an older one.
        clearSelection();
        FLNT_SelectSelectionCommand select(*project, it->second, project->currentFrame());
        select.doIt();
        if (app_ && app_->mainWindow()) app_->mainWindow()->zoomToSelected();
        break;
    }
    if (surfaceVisible_) ViewManager::instance().setSurfaceVisible(true, true);
    if (Product::Settings::warnIfUnknownPluginHost(true)) {
        // Turned off before the host is examined, so the check is made once, whether or not it
        // leads to a warning.
        Product::Settings::setWarnIfUnknownPluginHost(false, true);
        if (canSupport(int(ZVH::HostFeatureType::HostID)) && zvhHost().hostId() == 0)
            TQVGUISharedFunctions::showDialogBoxWarning(
                nullptr, QString(),
                QStringLiteral("Warning: Unknown plugin host detected '%1'").arg(hostId()).toStdString());
    }
}

void KestrelGuiHost::conformProject() {
    const auto project = pm();
    if (!project) return;
    const auto clip = project->frameManager().defaultTrackableClipPtr();
    // The format has to be read before the base call, which may change it; the lens distortion is
    // then scaled from this value to the new one. Without a clip the 0 is not used.
    const double before = clip ? clip->baseInfo().format() : 0.0;
    KestrelHost::conformProject();
    if (clip && !clip->cameraParameters().scaleDistortionParameters(before, clip->baseInfo().format()))
        TQVGUISharedFunctions::showDialogBoxWarning(
            nullptr, QString(),
            QCoreApplication::translate(
                "GUI::KestrelInteractiveHost",
                "The lens distortion parameters could not be adjusted to fit the host clip because it has a "
                "different aspect ratio to the clip used to calibrate the lens. If the lens data was "
                "calibrated on "
                "this clip, ensure that the aspect ratio has not been changed in any way. Otherwise, you "
                "should "
                "calibrate the distortion parameters for this clip separately.")
                .toStdString());
    ViewManager& views = ViewManager::instance();
    if (const auto shown = project->frameManager().findClip(KQ::ClipID(views.currentViewClip()));
        shown && !shown->hasFrame(project->currentFrame())) {
        // Switching the displayed clip is not an edit, so the project's changed flag is saved and
        // put back around it.
        const bool changed = project->projectHasChanged();
        views.setClipToDisplay(4294967293u);
        project->vSetProjectHasChanged(changed);
    }
}

void KestrelGuiHost::checkSurfaceTracking(const ZVH::PT::Track& track) {
    // Once true it stays true for this adapter, and later tracks are not examined.
    if (surfaceVisible_) return;
    // The version tests come first so that a track is not asked for what its version lacks. A
    // version 1 track gives false unasked; a version 3 track without hasSurface still counts if it
    // has a surface data handle.
    surfaceVisible_ = (track.version() >= 2 && track.hasSurface()) ||
                      (track.version() >= 3 && track.surfaceDataHandle() != nullptr);
}

bool KestrelGuiHost::openProject() {
    const bool opened = KestrelHost::openProject([this]() -> std::shared_ptr<FLNT_ProjectManager> {
        if (app_ && app_->mainWindow()) {
            if (const auto handle = zvhHost().projectHandle(0)) {
                const ZVH::HandleData data(*handle);
                if (data.isValid())
                    app_->mainWindow()->openProjectHandle(
                        data.data(ZVH::HandleData::SectionGuids::projectFile));
            }
        }
        // Answers the application's current project, which the main window has just replaced if
        // there was a window and a valid handle; otherwise it is whatever was open before.
        return GUI::Project::get().projectManager();
    });
    if (!opened) {
        // Drops any project still held, so the methods that test pm() do nothing after a failed
        // open.
        setPM(nullptr);
        return false;
    }
    for (const auto& track : pointTracks()) checkSurfaceTracking(*track);
    return true;
}

int KestrelGuiHost::hostViewCount() const {
    if (!Product::features().contains(QStringLiteral("stereo"))) return 0;
    if (maximumViews() <= 1) return 0;
    // Asked before viewsCount, so a host without split views is not queried for a number. The
    // host's count is returned as it is, not capped at maximumViews.
    if (!canSupport(int(ZVH::HostFeatureType::SplitViews))) return 0;
    return zvhHost().viewsCount();
}

std::shared_ptr<KestrelGuiHost> makeGuiHost(GUIApplication* app, ZVHHost& host, KQ::Callbacks& callbacks) {
    const int mode = int(host.callMode());
    // For other modes no adapter is built and the host's modal state is not entered.
    if (mode != 0 && mode != 2) return nullptr;
    return std::make_shared<KestrelGuiHost>(app, host, callbacks);
}

}  // namespace GUI
