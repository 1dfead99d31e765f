/*
 * Keeps the view state in process-wide singletons, fills and reads back the layer chooser, and
 * passes progress text on to a watcher. The chooser works in two steps: setProjectManager() fills
 * the list from a project's selection manager, and accept() writes the highlighted row's id back
 * to that same project. Layer ids travel in the rows' Qt::UserRole data, so a row is not looked up
 * by its name.
 */
#include "applib/gui_views.h"

#include <QListWidget>
#include <QVBoxLayout>

#include "applib/flnt_project_manager.h"

ViewManager& ViewManager::instance() {
    static ViewManager v;
    return v;
}

void ViewManager::setSurfaceVisible(bool visible, bool) { surface_ = visible; }

void ViewManager::reset() {
    clip_ = 0;
    surface_ = false;
}

namespace GUI {

Project& Project::get() {
    static Project p;
    return p;
}

std::shared_ptr<FLNT_ProjectManager> Project::projectManager() const {
    // Building a shared_ptr from an empty weak_ptr throws too, so without this test "none set"
    // would look the same as "gone".
    if (!set_) return nullptr;
    return std::shared_ptr<FLNT_ProjectManager>(pm_);
}

void LayerControls::setProjectManager(const std::shared_ptr<FLNT_ProjectManager>& pm) { pm_ = pm; }

LayerChooser::LayerChooser(QWidget* parent, Qt::WindowFlags flags, unsigned columns, bool modal)
    : QDialog(parent, flags), columns_(columns), list_(new QListWidget(this)) {
    setModal(modal);
    setWindowTitle(tr("Choose Layer"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
}

void LayerChooser::setProjectManager(const std::shared_ptr<FLNT_ProjectManager>& pm) {
    LayerControls::setProjectManager(pm);
    list_->clear();
    if (!pm) return;
    const std::uint32_t tracking = pm->selectionManager().trackingLayerID();
    for (const auto& layer : pm->selectionManager().layersFrontToRear()) {
        auto* item = new QListWidgetItem(layer->name(), list_);
        item->setData(Qt::UserRole, layer->id());
        if (layer->id() == tracking) list_->setCurrentItem(item);
    }
    // The tool's current layer is only a fallback, for when no row matched the tracking layer's
    // id.
    if (const auto current = pm->toolManager().currentLayer(); current && !list_->currentItem())
        for (int i = 0; i < list_->count(); ++i)
            if (list_->item(i)->data(Qt::UserRole).toUInt() == current->id()) list_->setCurrentRow(i);
}

void LayerChooser::accept() {
    // With no project or no highlighted row the dialog still closes as accepted, and the tracking
    // layer stays as it was.
    if (pm_ && list_->currentItem())
        pm_->selectionManager().setTrackingLayerID(list_->currentItem()->data(Qt::UserRole).toUInt());
    QDialog::accept();
}

}  // namespace GUI

namespace Foliant {

ProgressBridge::ProgressBridge(PluginHost&, const std::shared_ptr<KQ::ProgressWatcher>& watcher)
    : watcher_(watcher) {}

ProgressBridge::~ProgressBridge() {
    if (watcher_) watcher_->finish();
}

void ProgressBridge::showMessage(const QString& message) {
    if (watcher_) watcher_->show(message);
}

void ProgressBridge::finished() {
    if (watcher_) watcher_->finish();
}

}  // namespace Foliant
