#include "bridge/solve_manager.h"

#include "applib/product_settings.h"

namespace Trivex {

const QString SolveManager::SolveStatus::Success = QStringLiteral("Success");
const QString SolveManager::SolveStatus::Failure = QStringLiteral("Failed");
const QString SolveManager::SolveStatus::Cancelled = QStringLiteral("Cancelled");
const QString SolveManager::SolveStatus::AbortedBadVideoIO = QStringLiteral("AbortedBadVideoIO");

const QString SolveManager::SettingName::enableThreadedImageReaders =
    QStringLiteral("/CameraSolve/EnableCorvexThreadedImageRead");

bool SolveManager::useThreadedImageReaders() {
    static const bool removedOldKey = [] {
        Product::Settings::remove(QStringLiteral("/CameraSolve/DisableCorvexThreadedImageRead"), false);
        return true;
    }();
    (void)removedOldKey;
    return Product::Settings::value(SettingName::enableThreadedImageReaders, false, true).toBool();
}

}  // namespace Trivex
