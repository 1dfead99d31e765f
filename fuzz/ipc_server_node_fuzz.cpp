// The server node's readers: operation requests, heartbeats and endings from
// a client, the node's own messages as a client reads them, and whole
// sessions of them. See ipc_node_probe.h for the input's form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "applib/ipc/ipc_server_node_wire.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/ipc_node_probe.h"

namespace {

namespace nw = IPC::nodewire;

std::string Session(const std::vector<std::string>& ms) {
    std::string s(1, '\1');
    for (const std::string& m : ms) {
        const auto n = static_cast<uint16_t>(m.size());
        s.append(reinterpret_cast<const char*>(&n), 2);
        s.append(m);
    }
    return s;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    IPC::ServerNode::OperationParams p;
    p.callMode = ZVH::HostCallMode::GetTrackingData;
    p.context.frame = 12;
    p.context.frames_per_second = 25;
    p.project = "project";
    p.pointLabels = {"a", "bc", ""};
    p.invertMask = true;
    const std::string op = nw::encodeOperation(1, p);
    seeds.Add("operation.bin", std::string(1, '\0') + op);
    seeds.Add("hello.bin", std::string(1, '\0') + nw::encodeHello({1, 42, 3000}));
    seeds.Add("done.bin", std::string(1, '\0') + nw::encodeDone({1, true, false}));
    seeds.Add("session.bin",
              Session({nw::encodeHeartbeat(), op, nw::encodeOperation(2, {}), nw::encodeEnd(3)}));
    seeds.Add("session_fail.bin", Session({op, nw::encodeFail(2, std::string("why"))}));
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("applib/tests/data/ipc_node_fuzz", "")) {
        seeds.Add("kept_" + name, bytes);
    }
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    corvex::fuzz::ProbeNode(data, size);
    return 0;
}
