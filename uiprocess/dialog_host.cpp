/*
 * Runs the dialogs a host asks for while the host is held in its modal state, which lasts as long
 * as the adapter from makeDialogHost. chooseLayers opens the host's project through that adapter,
 * lets the user pick a layer and saves the project back into the host's handle; its failures leave
 * as exceptions. showHostMessageBox needs no project and turns its failures into status codes.
 */
#include "uiprocess/dialog_host.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>

#include "applib/flnt_project_manager.h"
#include "applib/gui_app.h"
#include "applib/gui_views.h"
#include "applib/ipc/zvh_handle_data.h"
#include "uiprocess/host_messages.h"

namespace GUI {

KestrelDialogHost::KestrelDialogHost(GUIApplication* app, ZVHHost& host, KQ::Callbacks& callbacks)
    : KestrelInteractiveHost(host, callbacks), app_(app) {
    const M_Status s = enterModal();
    // Throwing from the constructor means this class's destructor does not run, so exitModal is
    // not called for a state that was never entered.
    if (s != eStatus_OK) throw Foliant::PluginHost::StatusException(s, QString());
}

KestrelDialogHost::~KestrelDialogHost() {
    // Destructors are noexcept by default: an exception that got out of here would end the
    // process.
    try {
        exitModal();
    } catch (...) {
        // A host gone at the end of its dialog has nothing left to be told.
    }
}

void KestrelDialogHost::refreshProjectsCache() {
    Foliant::ProjectsCache* cache = FLNT_ProjectManager::projectsCache(true);
    // Does nothing without both a cache and an open project, so it can be called whether or not
    // openProject succeeded.
    if (cache && pm()) cache->updateByBlob(*pm(), QByteArray(), 0);
}

bool KestrelDialogHost::openProject() {
    Foliant::KestrelHost::openProject([this] { return openFromHandle(); });
    // The answer is whether a project is held afterwards; the base call's own result is not used.
    return pm() != nullptr;
}

std::shared_ptr<FLNT_ProjectManager> KestrelDialogHost::openFromHandle() {
    FLNT_BaseClipInfo base;
    KQ_ClipInfo info;
    conformClipInfo(base, info);
    const std::shared_ptr<ZVH::Handle> handle = zvhHost().projectHandle(0);
    if (!handle) return nullptr;
    const ZVH::HandleData data(*handle);
    // Invalid data gives null, just like a missing handle, so the caller sees one case: no
    // project.
    if (!data.isValid()) return nullptr;
    return FLNT_ProjectManager::createFromHandle(data.data(ZVH::HandleData::SectionGuids::projectFile));
}

std::shared_ptr<KestrelDialogHost> makeDialogHost(GUIApplication* app, ZVHHost& host,
                                                  KQ::Callbacks& callbacks) {
    // An adapter returned from here has already entered the modal state and leaves it when the
    // last shared pointer goes. Callers must expect null for the other modes.
    switch (int(host.callMode())) {
        case 4:
        case 6:
        case 8:
        case 17:
        case 20:
            return std::make_shared<KestrelDialogHost>(app, host, callbacks);
        default:
            return nullptr;
    }
}

namespace {

QString trApp(const char* text) { return QCoreApplication::translate("GUIApplication", text); }

const Prm::Context kNoTime(Prm::Time::INVALID_TIME_VALUE, Prm::View::defaultViewId(), 3);

}  // namespace

bool chooseLayers(KestrelDialogHost& adapter, QWidget* parent, unsigned columns,
                  const std::shared_ptr<KQ::ProgressWatcher>& watcher) {
    Foliant::ProgressBridge progress(adapter, watcher);
    progress.showMessage(trApp("Loading Vantor project"));
    // Dispose below gets rid of the chooser on every way out, exceptions included. deleteLater
    // waits for the event loop, so the chooser is detached first and no longer belongs to parent
    // in the meantime.
    auto* chooser = new LayerChooser(parent, Qt::WindowFlags(), columns, true);
    struct Dispose {
        LayerChooser* c;
        ~Dispose() {
            c->setParent(nullptr);
            c->deleteLater();
        }
    } dispose{chooser};
    try {
        // The result is not looked at: an open that fails without throwing shows up as a null pm
        // below.
        adapter.openProject();
    } catch (const FLNT_Exception& e) {
        VantorUI::showHostMessage(adapter.zvhHost(), e.message(), parent);
        throw;
    } catch (...) {
        VantorUI::showHostMessage(adapter.zvhHost(), QStringLiteral("Unknown exception!"), parent);
        throw;
    }
    progress.finished();
    const std::shared_ptr<FLNT_ProjectManager> pm = adapter.pm();
    // No handle, or none that holds a project: nothing to choose in. A
    // failure the user is told of once (by the dialog call), never a cancel.
    if (!pm)
        throw Foliant::PluginHost::StatusException(eStatus_UnknownError,
                                                   trApp("The host's project could not be opened."));
    // A save the host's handle did not take is a failure the user hears of
    // once, never the user's cancel: the chosen layer is not in the host's project.
    auto save = [&] {
        if (!adapter.saveProjectToHandle(pm->projectSectionFlag(), false))
            throw Foliant::PluginHost::StatusException(
                eStatus_UnknownError, trApp("The project could not be saved into the host's handle."));
    };
    FLNT_ToolManager& tools = pm->toolManager();
    FLNT_SelectionManager& selection = pm->selectionManager();
    chooser->setProjectManager(pm);
    // Put back after the dialog, accepted or cancelled, because the chooser works on the project's
    // real current layer.
    const FLNT_Layer::shared_ptr remembered = tools.currentLayer();
    const FLNT_Layer::shared_ptr tracking = adapter.trackingLayer(false);
    // The fallback layer only decides what the chooser starts on. tracking stays separate because
    // it is compared with the choice later: if it was null, accepting the suggested layer still
    // counts as a change and is saved.
    const FLNT_Layer::shared_ptr preselect = tracking ? tracking : adapter.trackingLayer(true);

    // With a single layer there is nothing to choose, so no dialog appears. If tracking already
    // has that layer's id the project is not saved either, and the answer is still true.
    if (selection.numberOfLayers() == 1 && (columns & LayerTreeProxyModel::SingleLayerShortcut)) {
        const FLNT_Layer::shared_ptr top = selection.layerRoot().topLayer();
        if (!tracking || tracking->id() != top->id()) {
            selection.setTrackingLayerID(top->id());
            save();
        }
        return true;
    }

    tools.clearSelection();
    // The current layer goes through null first, so setting preselect starts from no layer even if
    // it was current already.
    tools.setCurrentLayer(nullptr, kNoTime, false);
    tools.setCurrentLayer(preselect, kNoTime, false);
    // The chooser shows the layer made current.
    chooser->setProjectManager(pm);
    const bool accepted = chooser->exec() == QDialog::Accepted;
    // The chooser outlives this function until its deferred deletion, so it lets go of the project
    // here, before the tools are changed back.
    chooser->setProjectManager(nullptr);
    tools.setCurrentLayer(remembered, kNoTime, false);
    if (accepted) {
        const FLNT_Layer::shared_ptr now = adapter.trackingLayer(false);
        // Compares layer pointers: accepting the layer that was already tracked saves nothing
        // unless AlwaysSave is set.
        if ((columns & LayerTreeProxyModel::AlwaysSave) || now != tracking) {
            progress.showMessage(trApp("Saving Vantor project"));
            save();
        }
        progress.finished();
        return true;
    }
    // Reached on cancel only; nothing is written to the host's handle on this path.
    adapter.refreshProjectsCache();
    return false;
}

int showHostMessageBox(KestrelDialogHost& adapter, QWidget* parent) {
    try {
        ZVHHost& host = adapter.zvhHost();
        if (!host.supportsFeature(ZVH::HostFeatureType::ShowMessageBox)) return eStatus_NotSupportedByHost;
        ZVH::MessageBoxInfo info;
        if (host.messageBoxInfo(info) != eStatus_OK) return eStatus_UnknownError;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // A missing type counts as 0, and 0 or an unlisted value shows the box without an icon.
        switch (info.type.value_or(0)) {
            case 1:
                icon = QMessageBox::Information;
                break;
            case 2:
                icon = QMessageBox::Warning;
                break;
            case 3:
                icon = QMessageBox::Critical;
                break;
            default:
                break;
        }
        // An empty title is treated like a missing one and replaced by the product's caption.
        const QString title = info.title && !info.title->empty() ? QString::fromStdString(*info.title)
                                                                 : TQVGUISharedFunctions::qstrGetCaption();
        QMessageBox box(icon, title, QString::fromStdString(info.text.value_or(std::string())),
                        QMessageBox::Ok, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        // The host's texts are text: markup in them is shown as it stands.
        box.setTextFormat(Qt::PlainText);
        if (info.informativeText) {
            box.setInformativeText(QString::fromStdString(*info.informativeText));
            // The label is looked up after setInformativeText, which creates it. Its object name
            // is internal to Qt, so it may not be found.
            if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
                label->setTextFormat(Qt::PlainText);
        }
        box.setWindowModality(Qt::ApplicationModal);
        box.setWindowFlags(box.windowFlags() & ~Qt::WindowContextHelpButtonHint);
        box.exec();
        return eStatus_OK;
    } catch (...) {
        // Exceptions end here as a status, so the caller has one way of learning that the box
        // failed.
        return eStatus_UnknownError;
    }
}

}  // namespace GUI
