// The UI process's two command lines from any bytes: the arguments are the
// bytes cut at each zero. The channel options a host plug-in passes and the
// stand-alone project, clip and clip settings are both scanned; a pixel
// aspect the scan keeps must be positive.

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "applib/product_info.h"
#include "fuzz/fuzz_support.h"
#include "uiprocess/command_line.h"

namespace {

std::string Joined(std::initializer_list<const char*> args) {
    std::string out;
    for (const char* a : args) out.append(a, std::char_traits<char>::length(a) + 1);
    return out;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    seeds.Add("channel.txt",
              Joined({"vantorui", "--shared-memory-name=corvex-1", "--c2s-size=4096", "--s2c-size=65536"}));
    seeds.Add("standalone.txt",
              Joined({"vantorui", "shot.vantor", "clip.mov", "-o", "out.txt", "--frame-rate", "23.976",
                      "--in", "-5", "--out", "1e30", "--par", "2", "--interlace-mode", "1", "--", "--clip"}));
    seeds.Add("unreadable.txt", Joined({"vantorui", "--c2s-size=-1", "--s2c-size=18446744073709551616",
                                        "--par", "nan", "--frame-rate", "inf", "-k"}));
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= bytes.size()) {
        const size_t zero = bytes.find('\0', from);
        const size_t end = zero == std::string::npos ? bytes.size() : zero;
        parts.push_back(bytes.substr(from, end - from));
        from = end + 1;
    }
    std::vector<const char*> argv;
    QStringList arguments;
    for (const std::string& p : parts) {
        argv.push_back(p.c_str());
        arguments.push_back(QString::fromUtf8(p.c_str()));
    }
    const VantorUI::ChannelOptions o = VantorUI::scanChannelArguments(int(argv.size()), argv.data());
    // An empty name is stand-alone; a named channel came from an argument.
    if (!o.name.isEmpty() && bytes.find("--shared-memory-name=") == std::string::npos) std::abort();
    CLI::NewProjectArgs args;
    const QString exportPath = VantorUI::scanStandaloneArguments(arguments, args);
    if (!(args.pixelAspectRatio > 0.0)) std::abort();
    (void)exportPath;
    return 0;
}
