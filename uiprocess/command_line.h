#pragma once
// The UI process's two command lines: the channel options a host plug-in
// passes, and the project, clip and clip settings of a stand-alone start.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

#include "applib/product_info.h"

namespace VantorUI {

struct ChannelOptions {
    QString name;           // empty: stand-alone
    // The name as the host wrote it: a name that is not UTF-8 would not
    // come back the same from the text.
    std::string nameBytes;
    std::uint64_t c2s = 0;  // client-to-server queue bytes, 0 when absent or unreadable
    std::uint64_t s2c = 0;
};

// Every argument, the program name included; a repeated option replaces the earlier value.
ChannelOptions scanChannelArguments(int argc, const char* const* argv);

// Walks the stand-alone arguments (the program name left out) into args;
// answers the export path ("" when none).
QString scanStandaloneArguments(const QStringList& arguments, CLI::NewProjectArgs& args);

}  // namespace VantorUI
