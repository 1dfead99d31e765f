/*
 * Logs the message first and shows it second, so the log has the line even when a silent host
 * suppresses the box.
 */
#include "uiprocess/host_messages.h"

#include <QMessageBox>

#include "applib/gui_app.h"
#include "applib/ipc/zvh_host.h"
#include "applib/nubo_logger.h"
#include "applib/product_info.h"

namespace VantorUI {

void showHostMessage(ZVHHost& host, const QString& message, QWidget* parent) {
    Nubo::Logger::logger().log(Core::LoggerBase::Info,
                               QStringLiteral("[%1]: %2").arg(Product::name(), message).toStdString());
    // The silent setting is asked only of a host that supports the feature; any other host gets
    // the box.
    if (host.supportsFeature(ZVH::HostFeatureType::SilentMode) && host.silentMode()) return;
    if (GuiAppCreator::s_GUIApp) GuiAppCreator::s_GUIApp->setup();
    if (!parent) parent = GuiAppCreator::getParentWidget(nullptr);
    QMessageBox::information(parent, Product::name(), message, QMessageBox::Ok, QMessageBox::NoButton);
}

}  // namespace VantorUI
