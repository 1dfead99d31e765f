#include "applib/product_info.h"

#include <atomic>
#include <mutex>

namespace Product {
namespace {

struct Build {
    std::mutex mutex;
    UIMode mode = UIMode::OutOfProcessPlugin;
    QStringList features{QStringLiteral("auto_update")};
};

Build& build() {
    static Build b;
    return b;
}

}  // namespace

QString name() { return QStringLiteral("Vantor"); }
QString fileExtension() { return QStringLiteral(".vantor"); }
QString buildNumber() { return QStringLiteral("1001"); }

QStringList features() {
    std::lock_guard lock(build().mutex);
    return build().features;
}

UIMode uiMode() {
    std::lock_guard lock(build().mutex);
    return build().mode;
}

bool isPlugin() { return uiMode() != UIMode::Standalone; }
bool isInProcessPlugUI() { return uiMode() == UIMode::InProcessPlugin; }
bool isOutOfProcessPluginUI() { return uiMode() == UIMode::OutOfProcessPlugin; }

void setUIMode(UIMode mode) {
    std::lock_guard lock(build().mutex);
    build().mode = mode;
}

void setFeatures(const QStringList& features) {
    std::lock_guard lock(build().mutex);
    build().features = features;
}

}  // namespace Product

namespace Nubo {
namespace {
std::mutex g_reporterMutex;
std::weak_ptr<CrashReporter> g_reporter;
std::atomic<int> g_created{0};
}  // namespace

std::shared_ptr<CrashReporter> CrashReporter::instance() {
    std::lock_guard lock(g_reporterMutex);
    auto r = g_reporter.lock();
    if (!r) {
        r = std::shared_ptr<CrashReporter>(new CrashReporter);
        g_reporter = r;
        ++g_created;
    }
    return r;
}

int CrashReporter::created() { return g_created.load(); }

QString Plugin::friendlyName() { return Product::name() + QStringLiteral(" Plug-in"); }

}  // namespace Nubo

namespace CLI {
NewProjectArgs s_newProjectArgs;
Foliant::ExportFootageParams s_exportClipInfo;
}  // namespace CLI
