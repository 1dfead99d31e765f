#pragma once
// The application's views and dialogs that the host adapters drive: the
// view manager (the clip shown, the tracked surface), the current project's
// holder, the layer chooser, and the progress shown while a host waits.

#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class FLNT_ProjectManager;
class QListWidget;

namespace Foliant {
class PluginHost;
}

class ViewManager {
public:
    static ViewManager& instance();
    // The id of the clip the current view shows (0: none).
    std::uint32_t currentViewClip() const { return clip_; }
    void setClipToDisplay(std::uint32_t clip) { clip_ = clip; }
    bool surfaceVisible() const { return surface_; }
    // refresh: redraw the views (none here).
    void setSurfaceVisible(bool visible, bool refresh);
    // Back to a new view's state.
    void reset();

private:
    std::uint32_t clip_ = 0;
    bool surface_ = false;
};

namespace GUI {

// The project the main window shows, held weakly: the window owns it.
class Project {
public:
    static Project& get();
    void set(const std::shared_ptr<FLNT_ProjectManager>& pm) {
        pm_ = pm;
        set_ = pm != nullptr;
    }
    void clear() {
        pm_.reset();
        set_ = false;
    }
    // Null when none was set; throws std::bad_weak_ptr when the one set has gone.
    std::shared_ptr<FLNT_ProjectManager> projectManager() const;

private:
    std::weak_ptr<FLNT_ProjectManager> pm_;
    bool set_ = false;
};

// The layer tree's columns a chooser shows (and the two behaviour bits the host dialogs test).
namespace LayerTreeProxyModel {
enum ColumnBit : unsigned {
    Name = 0x001,
    AlwaysSave = 0x002,
    SingleLayerShortcut = 0x200,
};
}

class LayerControls {
public:
    virtual ~LayerControls() = default;
    // The project whose layers the controls show (null detaches them).
    virtual void setProjectManager(const std::shared_ptr<FLNT_ProjectManager>& pm);
    std::shared_ptr<FLNT_ProjectManager> projectManager() const { return pm_; }

protected:
    std::shared_ptr<FLNT_ProjectManager> pm_;
};

// Lists the project's layers (top first) to choose the tracking layer from;
// accepting makes the chosen one the project's tracking layer.
class LayerChooser : public QDialog, public LayerControls {
    Q_OBJECT
public:
    LayerChooser(QWidget* parent, Qt::WindowFlags flags, unsigned columns, bool modal);
    void setProjectManager(const std::shared_ptr<FLNT_ProjectManager>& pm) override;
    unsigned columns() const { return columns_; }
    QListWidget* list() const { return list_; }
    void accept() override;

private:
    unsigned columns_;
    QListWidget* list_;
};

}  // namespace GUI

namespace KQ {

// Keeps what the application shows of a long operation.
class ProgressWatcher : public QObject {
    Q_OBJECT
public:
    const QStringList& messages() const { return messages_; }
    bool finished() const { return finished_; }
    void show(const QString& message) {
        messages_ << message;
        finished_ = false;
    }
    void finish() { finished_ = true; }

private:
    QStringList messages_;
    bool finished_ = true;
};

}  // namespace KQ

namespace Foliant {

// Shows a host call's progress through the application's watcher.
class ProgressBridge {
public:
    ProgressBridge(PluginHost& host, const std::shared_ptr<KQ::ProgressWatcher>& watcher);
    ~ProgressBridge();
    void showMessage(const QString& message);
    void finished();

private:
    std::shared_ptr<KQ::ProgressWatcher> watcher_;
};

}  // namespace Foliant
