#pragma once
// The host session's messages, carried one per channel message.
//
// Every message: u8 kind, u8 protocol version (1), u16 zero, u32 sequence
// number, then the kind's body in little-endian fields. Texts and byte
// blocks are a u32 length and the bytes; an optional value is a u8 presence
// flag (0 or 1) and the value. The reader checks every length against the
// bytes left and refuses trailing bytes, a bad flag or an unknown kind with
// Channel::ProtocolException.
//
// Host (client) to UI process (server): Call (the CallContext as a list of
// numbered fields, so that either side may know fields the other does not),
// Shutdown, End, Fail, Answer. UI process to host: Hello, Query, CallDone,
// ShutdownDone. A Query carries its QueryKind and arguments; the Answer has
// the same sequence number and kind.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "applib/ipc/ipc_channel.h"
#include "applib/ipc/zvh_types.h"

namespace IPC::wire {

constexpr uint8_t kProtocolVersion = 1;
constexpr size_t kHeaderBytes = 8;

enum class Kind : uint8_t {
    Hello = 1,
    Call = 2,
    CallDone = 3,
    Shutdown = 4,
    ShutdownDone = 5,
    End = 6,
    Fail = 7,
    Query = 8,
    Answer = 9,
};

enum class QueryKind : uint8_t {
    SupportsFeature = 1,
    ViewsCount = 2,
    HostId = 3,
    SilentMode = 4,
    MessageBoxInfo = 5,
    ProjectHandle = 6,
    SetProjectHandle = 7,
    EnterModal = 8,
    ExitModal = 9,
    SuiteVersion = 10,
    TrackCount = 11,
    Track = 12,
    FrameRange = 13,
    SetPointData = 14,
    SetSurfaceData = 15,
};
const char* queryName(QueryKind kind);

class Writer {
public:
    Writer(Kind kind, uint32_t seq);
    Writer& u8(uint8_t v);
    Writer& boolean(bool v) { return u8(v ? 1 : 0); }
    Writer& u16(uint16_t v);
    Writer& u32(uint32_t v);
    Writer& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Writer& u64(uint64_t v);
    Writer& f64(double v);
    Writer& bytes(std::string_view b);
    Writer& optText(const std::optional<std::string>& t);
    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

class Reader {
public:
    // Reads the header; throws on a short message, a bad version or kind.
    explicit Reader(std::string_view message);
    Kind kind() const { return kind_; }
    uint32_t seq() const { return seq_; }
    uint8_t u8();
    bool boolean();
    uint16_t u16();
    uint32_t u32();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64();
    double f64();
    std::string bytes();
    std::optional<std::string> optText();
    size_t left() const { return in_.size() - at_; }
    // Throws when bytes are left over.
    void end() const;

private:
    void need(size_t n) const;
    std::string_view in_;
    size_t at_ = 0;
    Kind kind_;
    uint32_t seq_;
};

void writeContext(Writer& w, const ZVH::CallContext& c);
ZVH::CallContext readContext(Reader& r);

}  // namespace IPC::wire
