#include "bridge/solver_base.h"

#include <QCoreApplication>

namespace Trivex {

QString SolverBase::Error::userMessage() const {
    switch (code) {
    case CorvexLib::NoError:
        return QCoreApplication::translate("3DCameraSolver", "No error");
    case CorvexLib::ProjectFileError:
        return QCoreApplication::translate("3DCameraSolver", "Error processing Corvex project file.\n");
    case CorvexLib::SilentError:
        return QString();
    case CorvexLib::LocaleError:
        return QCoreApplication::translate("3DCameraSolver", "Failed to set the current locale.");
    case CorvexLib::ProjectError:
        return QCoreApplication::translate("3DCameraSolver", "Error with corvex project.");
    case CorvexLib::FrameUnavailable:
        return QCoreApplication::translate("3DCameraSolver", "Failed to get a frame.");
    default:
        // SolveFailed carries the engine's own summary in message; the rest say no more.
        return QCoreApplication::translate("3DCameraSolver", "Error");
    }
}

}  // namespace Trivex
