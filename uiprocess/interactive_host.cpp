/*
 * Writes the current project into the host's project handle and settles which byte-form option
 * goes with it. saveProjectToHandle loads what the handle already holds, lets decideByteForm
 * adjust the options, replaces the project section and offers the handle back to the host.
 * decideByteForm turns to askUpgrade only when neither the preference nor the handle has an
 * answer, so a save can open a question before anything has been written.
 */
#include "uiprocess/interactive_host.h"

#include <QCoreApplication>

#include "applib/flnt_project_manager.h"
#include "applib/gui_app.h"
#include "applib/nubo_logger.h"
#include "applib/product_info.h"
#include "applib/product_settings.h"

namespace GUI {
namespace {

// The adapters' texts are translated in their base class's context; the
// class's own tr would look them up under its own name.
QString hostTr(const char* text) { return QCoreApplication::translate("Foliant::KestrelHost", text); }

using Options = ZVH::Vantor::HandleOptions;

}  // namespace

KestrelInteractiveHost::KestrelInteractiveHost(ZVHHost& host, KQ::Callbacks& callbacks)
    : Foliant::KestrelHost(host, callbacks, true) {}

bool KestrelInteractiveHost::saveProjectToHandle(bool sectionFlag, bool skip) {
    if (skip) return false;
    const std::shared_ptr<FLNT_ProjectManager> project = pm();
    if (!project) return false;
    const QByteArray bytes = project->toByteArray(true);
    std::shared_ptr<ZVH::Handle> handle = zvhHost().projectHandle(0);
    if (!handle) return false;
    ZVH::HandleData data(*handle);
    // Bytes we cannot read are the host's: written over, they would be lost.
    if (!data.isValid()) {
        Nubo::Logger::logger().log(Core::LoggerBase::Error, "The host's project handle is not readable (" +
                                                                data.error().toStdString() +
                                                                "): the project was not saved into it");
        return false;
    }
    // Must run before writeToHandle, so that the option and the project reach the handle in the
    // same write.
    decideByteForm(data);
    data.set(ZVH::HandleData::SectionGuids::projectFile, bytes, sectionFlag);
    // A failed write does not end the save here: the handle is still offered to the host, but the
    // result is false and the project is not marked unchanged.
    const bool written = data.writeToHandle(*handle);
    project->setSaveMark(0);
    if (zvhHost().setProjectHandle(0, *handle) != eStatus_OK) return false;
    // Unchanged only when the project really went into the handle the host took.
    if (written) project->vSetProjectHasChanged(false);
    return written;
}

void KestrelInteractiveHost::decideByteForm(ZVH::HandleData& data) {
    if (!Product::isOutOfProcessPluginUI() || !canSupport(int(ZVH::HostFeatureType::OfxParamTypeBytes)))
        return;
    const Product::Preference pref = Product::Settings::useOfxParamTypeBytes(true);
    Options options = data.getOptions();
    const QString current = options.value(Options::Names::OfxParamTypeBytes);
    QString next;
    // Yes overrides whatever the handle says. Undecided keeps a value the handle already has and
    // asks only when there is none. No leaves next empty, which removes the option below instead
    // of storing Values::False.
    if (pref == Product::Preference::Yes)
        next = Options::Values::True;
    else if (pref == Product::Preference::Undecided)
        next = current.isEmpty() ? askUpgrade() : current;
    if (next.isEmpty())
        options.remove(Options::Names::OfxParamTypeBytes);
    else
        options.insert(Options::Names::OfxParamTypeBytes, next);
    // With no option left the whole section is dropped, rather than kept as an empty JSON object.
    if (options.isEmpty())
        data.unset(ZVH::HandleData::SectionGuids::options);
    else
        data.set(ZVH::HandleData::SectionGuids::options, options.toJson().toUtf8(), false);
}

QString KestrelInteractiveHost::askUpgrade() {
    const std::shared_ptr<FLNT_ProjectManager> project = pm();
    KQ::Callbacks& cb = project ? project->callbacks() : callbacks();
    Foliant::MessageBoxQuestion question(
        cb, hostTr("WARNING! Confirm project upgrade"),
        hostTr("Do you wish to upgrade this project to a new host format?"),
        hostTr("This version of %1 can save projects in a new format which improves performance and reduces "
               "file "
               "size.\nProjects saved in this format may not be compatible with older versions of %1 or %2")
            .arg(Nubo::Plugin::friendlyName(), Product::name()),
        0, 0x10000);
    question.setCheckBoxText(hostTr("Apply to all"));
    question.addButton(hostTr("&Upgrade"), 0);
    question.addButton(hostTr("&Don't Upgrade"), 1);
    question.addButton(hostTr("Decide &later"), 2);
    // The result is the number given to the pressed button above, so those numbers and the cases
    // below must stay in step. Any other result stores no option and touches no preference, so a
    // later save can ask again.
    const int role = question.exec(GuiAppCreator::getParentWidget(nullptr));
    const bool all = question.checkBoxChecked();
    switch (role) {
        case 2:
            if (all) Product::Settings::setUseOfxParamTypeBytes(Product::Preference::Undecided, false);
            Product::Settings::setUseOfxParamTypeBytes(Product::Preference::No, true);
            return QString();
        case 0:
            // Without the tick no preference is written: the answer lives only in the returned
            // value, which decideByteForm finds in the handle on the next save.
            if (all) Product::Settings::setUseOfxParamTypeBytes(Product::Preference::Yes, false);
            return Options::Values::True;
        case 1:
            if (all) Product::Settings::setUseOfxParamTypeBytes(Product::Preference::No, false);
            return Options::Values::False;
        default:
            return QString();
    }
}

}  // namespace GUI
