#pragma once
// Product information of the build (name, project extension, features, how
// the user interface runs), the crash reporter, and the records the
// stand-alone command line fills for the application to read at start.

#include <QString>
#include <QStringList>
#include <memory>

#include "applib/prm_context.h"

namespace Product {

QString name();           // "Vantor"
QString fileExtension();  // ".vantor", the project files' extension
QStringList features();   // "auto_update", ...
QString buildNumber();

// How this build's user interface runs: on its own, inside the host's
// process, or in a process of its own that the host plug-in starts.
enum class UIMode { Standalone, InProcessPlugin, OutOfProcessPlugin };
UIMode uiMode();
bool isPlugin();
bool isInProcessPlugUI();
bool isOutOfProcessPluginUI();

// The build's values are fixed at start; tests and the program's entry may set them.
void setUIMode(UIMode mode);
void setFeatures(const QStringList& features);

}  // namespace Product

namespace Nubo {

// One reporter per process while anyone holds it; instance() hands out the
// shared reference (a fresh reporter once every holder let it go).
class CrashReporter {
public:
    static std::shared_ptr<CrashReporter> instance();
    // Reporters made in this process so far.
    static int created();

private:
    CrashReporter() = default;
};

namespace Plugin {
// The name the host shows for the application's plug-in.
QString friendlyName();
}  // namespace Plugin

}  // namespace Nubo

namespace Foliant {

// Where a stand-alone run exports its footage.
class ExportFootageParams {
public:
    const QString& clipPath() const { return path_; }
    void setClipPath(const QString& path) { path_ = path; }
    const QString& clipExtension() const { return extension_; }
    void setClipExtension(const QString& ext) { extension_ = ext; }

private:
    QString path_;
    QString extension_;
};

}  // namespace Foliant

namespace CLI {

// The settings a stand-alone start takes from its command line.
struct NewProjectArgs {
    float frameRate = 0.0f;
    Prm::Time inTime = Prm::Time::INVALID_TIME_VALUE;
    Prm::Time outTime = Prm::Time::INVALID_TIME_VALUE;
    int interlaceMode = 0;
    double pixelAspectRatio = 1.0;

    const QString& projectFileName() const { return project_; }
    void setProjectFileName(const QString& name) { project_ = name; }
    const QString& inputClipName() const { return clip_; }
    void setInputClipName(const QString& name) { clip_ = name; }

private:
    QString project_;
    QString clip_;
};

extern NewProjectArgs s_newProjectArgs;
extern Foliant::ExportFootageParams s_exportClipInfo;

}  // namespace CLI
