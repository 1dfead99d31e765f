#pragma once
// How the UI process tells the user about a failure during a host call: a
// log line with the product's name in front and, unless the host runs
// silently, an information box.

#include <QString>

class QWidget;
class ZVHHost;

namespace VantorUI {

void showHostMessage(ZVHHost& host, const QString& message, QWidget* parent = nullptr);

}  // namespace VantorUI
