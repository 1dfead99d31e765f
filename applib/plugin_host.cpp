#include "applib/plugin_host.h"

#include <QCoreApplication>

namespace Foliant {

QString statusText(std::int32_t status) {
    static const char* const kTexts[] = {"Ok",
                                         "Operation cancelled",
                                         "Memory error",
                                         "Unimplemented",
                                         "Unknown error",
                                         "Not supported by host",
                                         "Bad argument provided",
                                         "Clip not connected",
                                         "Clip not connected",
                                         "Ignored",
                                         "No connection with host"};
    const char* text = status >= 0 && status <= 10 ? kTexts[status] : "Unknown status";
    return QCoreApplication::translate("FLNT_ErrorHandler", text);
}

PluginHost::StatusException::StatusException(std::int32_t status, const QString& message)
    : FLNT_Exception("PluginHost", 0, QString(), message.isEmpty() ? Foliant::statusText(status) : message),
      status_(status),
      statusText_(Foliant::statusText(status)) {}

}  // namespace Foliant
