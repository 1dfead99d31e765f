#pragma once
// The common base of the UI process's two host adapters: writes the project
// into the host's project handle, deciding on every save whether the host
// should keep parameter data in its newer byte form.

#include <QString>

#include "applib/ipc/zvh_handle_data.h"
#include "applib/kestrel_host.h"

namespace GUI {

class KestrelInteractiveHost : public Foliant::KestrelHost {
    Q_OBJECT
public:
    KestrelInteractiveHost(ZVHHost& host, KQ::Callbacks& callbacks);

    // True when the project was written to the host's handle and the host took it.
    bool saveProjectToHandle(bool sectionFlag, bool skip) override;
    bool isInteractive() const override { return true; }

    // Sets or removes the byte-form option in data (out-of-process UIs on
    // hosts that support the feature only); may ask the user.
    void decideByteForm(ZVH::HandleData& data);

    // The upgrade question; answers the option's new value ("" for none).
    QString askUpgrade();
};

}  // namespace GUI
