// The inter-process channel's readers: queue frames with hostile indices and
// lengths, host-session messages (calls, answers of every query, endings)
// and project handle bytes. See ipc_probe.h for the input's form.

#include <cstddef>
#include <cstdint>
#include <string>

#include "applib/ipc/ipc_wire.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/ipc_probe.h"

namespace {

using IPC::wire::Kind;
using IPC::wire::QueryKind;
using IPC::wire::Writer;

// Builds seeds for three input forms, told apart by a leading byte (0 a queue's positions and
// ring, 1 a run of length-prefixed messages, 2 raw handle bytes), and passes each input whole to
// the shared probe. The seeds are made with the channel's own frame header and message writer, so
// they follow the wire format when it changes.
std::string Le64(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

std::string Framed(const std::string& m) { return IPC::ChannelInternals::frameHeader(m.size()) + m; }

std::string Messages(const std::vector<std::string>& ms) {
    std::string s(1, '\1');
    for (const std::string& m : ms) {
        // The length prefix is two bytes, so a message has to stay below 65536 bytes for its
        // prefix to match.
        const auto n = static_cast<uint16_t>(m.size());
        s.append(reinterpret_cast<const char*>(&n), 2);
        s.append(m);
    }
    return s;
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    // Queues: two messages from the start, and one that wraps at the end.
    std::string ring = Framed("nop") + Framed("get-count");
    // The two frames take 16 + 3 + 16 + 9 = 44 bytes, and zeros fill the ring up to its 64.
    ring.resize(64, '\0');
    seeds.Add("queue_two.bin", std::string(1, '\0') + Le64(16 + 3 + 16 + 9) + Le64(0) + ring);
    std::string wrap = Framed(std::string(40, 'w'));
    // The 56-byte frame is split after 30 bytes: its tail of 26 opens the ring, 8 zeros follow,
    // and its head fills offsets 34 to 63. The positions below keep counting past the ring's size:
    // 64 * 5 - 30 = 290 is offset 34, where the frame starts, and 290 + 56 = 346 is offset 26,
    // where it ends.
    std::string rotated = wrap.substr(30) + std::string(64 - wrap.size(), '\0') + wrap.substr(0, 30);
    seeds.Add("queue_wrap.bin",
              std::string(1, '\0') + Le64(64 * 5 - 30 + wrap.size()) + Le64(64 * 5 - 30) + rotated);

    // A session: one call answered query by query, then the end.
    ZVH::CallContext context;
    context.callMode = ZVH::HostCallMode::GetTrackingData;
    Writer call(Kind::Call, 1);
    IPC::wire::writeContext(call, context);
    ZVH::HandleData handle;
    handle.set(ZVH::HandleData::SectionGuids::projectFile, "project", true);
    handle.set(ZVH::HandleData::SectionGuids::options, R"({"OfxParamTypeBytes":"false"})", false);
    const std::string handleBytes = handle.toBytes().toStdString();
    uint32_t seq = 1;
    // Each answer takes the next number from 1 up, so adding or moving one below renumbers those
    // after it.
    auto a = [&](QueryKind k) { return Writer(Kind::Answer, seq++).u8(static_cast<uint8_t>(k)); };
    std::vector<std::string> ms{call.take()};
    ms.push_back(a(QueryKind::SupportsFeature).boolean(true).take());
    ms.push_back(a(QueryKind::ViewsCount).i32(2).take());
    ms.push_back(a(QueryKind::HostId).i32(0).take());
    ms.push_back(a(QueryKind::SilentMode).boolean(false).take());
    ms.push_back(a(QueryKind::MessageBoxInfo)
                     .i32(0)
                     .boolean(true)
                     .i32(1)
                     .optText("t")
                     .optText("x")
                     .optText({})
                     .take());
    ms.push_back(a(QueryKind::ProjectHandle).boolean(true).boolean(false).bytes(handleBytes).take());
    ms.push_back(a(QueryKind::SetProjectHandle).i32(0).take());
    ms.push_back(a(QueryKind::EnterModal).i32(0).take());
    ms.push_back(a(QueryKind::SuiteVersion).i32(3).take());
    ms.push_back(a(QueryKind::TrackCount).i32(1).take());
    ms.push_back(
        a(QueryKind::Track).boolean(true).i32(3).u32(9).boolean(true).boolean(true).optText("s").take());
    ms.push_back(a(QueryKind::FrameRange).boolean(true).f64(0).f64(9).take());
    ms.push_back(a(QueryKind::SetSurfaceData).i32(0).take());
    ms.push_back(a(QueryKind::SetPointData).i32(0).take());
    ms.push_back(a(QueryKind::ExitModal).i32(0).take());
    ms.push_back(Writer(Kind::Shutdown, 2).take());
    ms.push_back(Writer(Kind::End, 3).take());
    seeds.Add("session_call.bin", Messages(ms));
    seeds.Add("session_fail.bin", Messages({Writer(Kind::Fail, 1).optText("why").take()}));

    // The same handle bytes that the ProjectHandle answer carries, here given to the handle reader
    // directly.
    seeds.Add("handle.bin", std::string(1, '\2') + handleBytes);
    // The prefix keeps a fixture's name apart from the seeds built above.
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("applib/tests/data/ipc_fuzz", "")) {
        seeds.Add("kept_" + name, bytes);
    }
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    corvex::fuzz::ProbeIpc(data, size);
    return 0;
}
