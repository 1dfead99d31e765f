#pragma once
// The application's view of the host it runs under as a plug-in: what the
// host supports, who it is, its project manager; and the status codes host
// operations answer with, carried through the application as exceptions.

#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "applib/flnt_exception.h"

class FLNT_ProjectManager;

namespace Foliant {

// The translated user text of a host status code ("Unknown status" for codes outside the table).
QString statusText(std::int32_t status);

class PluginHost {
public:
    class StatusException : public FLNT_Exception {
    public:
        // message: empty takes the code's user text.
        StatusException(std::int32_t status, const QString& message);
        std::int32_t status() const { return status_; }
        const QString& statusText() const { return statusText_; }
        const char* kind() const override { return "Status"; }

    private:
        std::int32_t status_;
        QString statusText_;
    };

    virtual ~PluginHost() = default;

    // Host feature types and their values are the host-exchange interface's.
    virtual bool canSupport(int feature) const = 0;
    // The host's id as text ("0": a host the application does not recognise).
    virtual QString hostId() const = 0;
    // Whether the host is the one kind of host that keeps its own window modality.
    virtual bool isBeryl() const { return false; }
    // How many views the application may show for this host.
    virtual int hostViewCount() const { return 0; }
    // The application's main window runs under this host (not a single dialog).
    virtual bool runsMainWindow() const { return false; }

    std::shared_ptr<FLNT_ProjectManager> pm() const { return pm_; }
    void setPM(const std::shared_ptr<FLNT_ProjectManager>& pm) { pm_ = pm; }

    // Writes the project into the host's project handle; true when the host took it.
    virtual bool saveProjectToHandle(bool sectionFlag, bool skip) = 0;
    // Opens the host's project (the adapter keeps its project manager); false when none opens.
    virtual bool openProject() { return false; }
    // The host's clip format taken into the project.
    virtual void conformProject() {}
    // Run when the project is shown (the GUI adapter selects the host's tracked layer).
    virtual void checkLayerSelection() {}

private:
    std::shared_ptr<FLNT_ProjectManager> pm_;
};

}  // namespace Foliant
