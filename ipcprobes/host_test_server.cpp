/*
 * A session on one channel drives reports on another: run() opens the debug channel, builds the
 * host, sends the greeting, then gives execIPCSession a callback that queries the host and sends
 * the answers. The debug channel must exist before the session starts, because the callback writes
 * to it through the member pointer. A session that fails becomes an exception, which the guard in
 * main turns into status 1.
 */
#include "ipcprobes/host_test_server.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "applib/ipc/ipc_host.h"
#include "ipcprobes/probe_main.h"

bool HostTestServer::reportHostCall(ZVHHost& host) {
    QJsonObject o;
    o["getTotal()"] = host.getTotal();
    o["getTime()"] = static_cast<double>(host.getTime());
    o["getPart()"] = host.getPart();
    // The getters fill references, so these zeros are what gets reported if one leaves its
    // argument untouched.
    float fps = 0.0f, aspect = 0.0f;
    host.getFPS(fps);
    o["getFPS()"] = static_cast<double>(fps);
    host.getPixelAspect(aspect);
    o["getPixelAspect()"] = static_cast<double>(aspect);
    int width = 0, height = 0;
    host.getCurrWidth(width);
    o["getCurrWidth()"] = width;
    host.getCurrHeight(height);
    o["getCurrHeight()"] = height;
    int in = 0, out = 0;
    host.getTrim(in, out);
    o["getTrim()[in]"] = in;
    o["getTrim()[out]"] = out;
    IPC::Buffer message(QJsonDocument(o).toJson(QJsonDocument::Indented));
    message.detach();
    m_testChannel->sendMessage(message, true);
    return true;
}

int HostTestServer::run() {
    // The old channel goes first: the new one takes its name.
    m_testChannel.reset();
    m_testChannel = std::make_unique<IPC::Channel>(TEST_CHANNEL_NAME, IPC::SERVER_ROLE,
                                                   IPC::BufferSizes{TEST_CHANNEL_BYTES, TEST_CHANNEL_BYTES});
    auto host = std::make_unique<IPC::Host>(std::string(), IPC::BufferSizes{0, 0}, nullptr);
    m_testChannel->sendMessage(IPC::Buffer(HOST_INITIALISED), true);
    const bool ended = host->execIPCSession([this](ZVHHost& h) { return reportHostCall(h); }, {});
    // The reason is fetched before the host is destroyed, since the throw below still needs it.
    const std::string why = host->failure();
    host.reset();
    if (!ended) throw IPC::Channel::Exception("the host session failed: " + why);
    return 0;
}

int main() {
    HostTestServer server;
    return ipcprobes::guardedMain("host_test_server", [&] { return server.run(); });
}
