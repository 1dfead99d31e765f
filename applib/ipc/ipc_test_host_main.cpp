// ipc_test_host: plays the host plug-in for a UI process.
//
//   ipc_test_host --script=FILE [--report=FILE] [--name=NAME] [--c2s-size=N]
//                 [--s2c-size=N] [--timeout-ms=N] [--pass-name=TEXT]
//                 [--pass-c2s=TEXT] [--pass-s2c=TEXT] [-- PROGRAM ARGS...]
//
// With a program: creates the channel, starts the program with the channel
// options (or the --pass-* texts in their place), drives the script and
// waits for the program to exit. Without one: creates the channel, prints
// "ready" on its own line and drives whatever UI process joins. The JSON
// report goes to --report or to standard output. Exit status 0 when every
// step was answered and the ending sent, 1 otherwise, 2 for a bad command line.

#include <QFile>
#include <cstdio>
#include <iostream>
#include <string>

#include "applib/ipc/ipc_test_host.h"

namespace {

bool option(const std::string& a, const char* prefix, std::string& value) {
    const std::string p(prefix);
    if (a.compare(0, p.size(), p) != 0) return false;
    value = a.substr(p.size());
    return true;
}

int usage(const std::string& why) {
    std::cerr << "ipc_test_host: " << why << "\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scriptPath, reportPath, name, value;
    IPC::BufferSizes sizes{65536, 65536};
    IPC::Testing::Launch launch;
    launch.timeoutMs = 30000;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        try {
            if (option(a, "--script=", value))
                scriptPath = value;
            else if (option(a, "--report=", value))
                reportPath = value;
            else if (option(a, "--name=", value))
                name = value;
            else if (option(a, "--c2s-size=", value))
                sizes.c2s = std::stoull(value);
            else if (option(a, "--s2c-size=", value))
                sizes.s2c = std::stoull(value);
            else if (option(a, "--timeout-ms=", value))
                launch.timeoutMs = std::stoi(value);
            else if (option(a, "--pass-name=", value))
                launch.passName = value;
            else if (option(a, "--pass-c2s=", value))
                launch.passC2s = value;
            else if (option(a, "--pass-s2c=", value))
                launch.passS2c = value;
            else
                return usage("unknown option " + a);
        } catch (const std::exception&) {
            return usage("bad value in " + a);
        }
    }
    if (scriptPath.empty()) return usage("no --script");
    QFile file(QString::fromStdString(scriptPath));
    if (!file.open(QIODevice::ReadOnly)) return usage("cannot read " + scriptPath);
    QString error;
    const IPC::Testing::Script script = IPC::Testing::scriptFromJson(file.readAll(), &error);
    if (!error.isEmpty()) return usage("bad script: " + error.toStdString());

    IPC::Testing::Report report;
    try {
        if (i < argc) {
            launch.program = argv[i++];
            for (; i < argc; ++i) launch.args.push_back(argv[i]);
            report = IPC::Testing::runProgram(launch, script, sizes, name);
        } else {
            IPC::Testing::TestHost host(name.empty() ? IPC::Testing::uniqueChannelName() : name, sizes);
            std::cout << "ready" << std::endl;
            report = host.drive(script, launch.timeoutMs);
        }
    } catch (const std::exception& e) {
        report.error = e.what();
    }
    const QByteArray json = IPC::Testing::reportToJson(report);
    if (reportPath.empty()) {
        std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
    } else {
        QFile out(QString::fromStdString(reportPath));
        if (!out.open(QIODevice::WriteOnly) || out.write(json) != json.size())
            return usage("cannot write " + reportPath);
    }
    return report.ok ? 0 : 1;
}
