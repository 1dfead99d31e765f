/*
 * Turns the session's messages into byte strings and back. Out appends fields after a common
 * header, and In reads them in the same order with a bounds check before each read. The encode
 * functions and the two decoders therefore have to change together: a field added, moved or
 * resized on one side shifts all that follows it. Each decoder checks the header for its
 * direction, reads the body by kind and finishes by insisting that no bytes remain.
 */
#include "applib/ipc/ipc_server_node_wire.h"

#include <cstring>

namespace IPC::nodewire {

namespace {

[[noreturn]] void bad(const std::string& what) {
    throw Channel::ProtocolException("operation message: " + what);
}

class Out {
public:
    // Writes 1 + 1 + 2 + 4 = 8 bytes, the size kHeaderBytes states.
    Out(Kind kind, uint32_t seq) {
        u8(static_cast<uint8_t>(kind));
        u8(kProtocolVersion);
        // The type is spelled out because a plain 0 is an int and would take four bytes.
        put<uint16_t>(0);
        put(seq);
    }
    // The argument's type alone sets the width on the wire, which is why callers cast sizes and
    // enums first. Bytes go out in the processor's own order.
    template <class T>
    Out& put(T v) {
        char b[sizeof(T)];
        std::memcpy(b, &v, sizeof v);
        s_.append(b, sizeof b);
        return *this;
    }
    Out& u8(uint8_t v) { return put(v); }
    Out& flag(bool v) { return u8(v ? 1 : 0); }
    Out& text(std::string_view t) {
        if (t.size() > Channel::kMaxMessageBytes)
            throw Channel::Exception("operation message text too large");
        put(static_cast<uint32_t>(t.size()));
        s_.append(t);
        return *this;
    }
    // Moves the buffer out, so this is the last call on an Out. The result is a value and outlives
    // the temporary that the encoders chain on.
    std::string take() { return std::move(s_); }

private:
    std::string s_;
};

// A cursor over bytes it does not own: they must outlive it. Texts are copied out, so decoded
// messages do not depend on them.
class In {
public:
    explicit In(std::string_view s) : s_(s) {}
    template <class T>
    T get() {
        need(sizeof(T));
        T v;
        // Copied because fields are packed without alignment: an operation's first double starts
        // at byte 8 + 4 + 3 = 15.
        std::memcpy(&v, s_.data() + at_, sizeof v);
        at_ += sizeof v;
        return v;
    }
    uint8_t u8() { return get<uint8_t>(); }
    bool flag() {
        const uint8_t v = u8();
        if (v > 1) bad("flag byte " + std::to_string(v));
        return v == 1;
    }
    std::string text() {
        const auto n = get<uint32_t>();
        // Checked first because substr would quietly shorten a text that runs past the end.
        need(n);
        std::string t(s_.substr(at_, n));
        at_ += n;
        return t;
    }
    size_t left() const { return s_.size() - at_; }
    void end() const {
        if (left() != 0) bad(std::to_string(left()) + " bytes left over");
    }

private:
    void need(size_t n) const {
        // Compared with what is left, so no sum of position and length can overflow. at_ never
        // passes the end, which keeps left() from wrapping.
        if (n > left()) bad("needs " + std::to_string(n) + " bytes, " + std::to_string(left()) + " left");
    }
    std::string_view s_;
    size_t at_ = 0;
};

// Goes field by field, so the struct's padding never reaches the wire: 63 bytes here against 72 in
// memory. getContext reads the same order.
void putContext(Out& o, const VantorContext& c) {
    o.flag(c.single_field_of_two_p).flag(c.upper_field_first_p).flag(c.ae_field_render_mode_p);
    o.put(c.frame).put(c.total_frames).put(c.trim_in).put(c.trim_out);
    o.put(c.percent_time).put(c.frames_per_second).put(c.pixel_aspect_ratio);
    o.put(c.frame_offset).put(c.scaled_project_xdim).put(c.scaled_project_ydim);
}

VantorContext getContext(In& in) {
    VantorContext c;
    c.single_field_of_two_p = in.flag();
    c.upper_field_first_p = in.flag();
    c.ae_field_render_mode_p = in.flag();
    c.frame = in.get<double>();
    c.total_frames = in.get<double>();
    c.trim_in = in.get<double>();
    c.trim_out = in.get<double>();
    c.percent_time = in.get<float>();
    c.frames_per_second = in.get<float>();
    c.pixel_aspect_ratio = in.get<float>();
    c.frame_offset = in.get<double>();
    c.scaled_project_xdim = in.get<int32_t>();
    c.scaled_project_ydim = in.get<int32_t>();
    return c;
}

// The header; the kind must be one of the receiving side's.
Message header(In& in, bool fromClient) {
    Message m;
    const uint8_t kind = in.u8();
    const uint8_t version = in.u8();
    const auto reserved = in.get<uint16_t>();
    m.seq = in.get<uint32_t>();
    if (version != kProtocolVersion) bad("protocol version " + std::to_string(version));
    if (reserved != 0) bad("reserved bytes set");
    // Kind has a fixed underlying type, so holding an unlisted byte such as 0x47 is well defined
    // until the test below refuses it.
    m.kind = static_cast<Kind>(kind);
    const bool ok =
        fromClient ? (m.kind == Kind::Operation || m.kind == Kind::Heartbeat || m.kind == Kind::End ||
                      m.kind == Kind::Fail)
                   : (m.kind == Kind::Hello || m.kind == Kind::Heartbeat || m.kind == Kind::OperationDone);
    if (!ok) bad("unexpected kind " + std::to_string(kind));
    return m;
}

}  // namespace

std::string encodeHello(const Hello& h) {
    return Out(Kind::Hello, 0).put(h.version).put(h.pid).put(h.heartbeatMs).take();
}

std::string encodeHeartbeat() { return Out(Kind::Heartbeat, 0).take(); }

// An empty project and no labels give the shortest request: 8 header, 4 mode, 63 context, 4
// length, 3 flags and 4 count, 86 bytes in all.
std::string encodeOperation(uint32_t seq, const ServerNode::OperationParams& p) {
    Out o(Kind::Operation, seq);
    o.put(static_cast<int32_t>(p.callMode));
    putContext(o, p.context);
    o.text(p.project).flag(p.invertMask).flag(p.generatorMode).flag(p.pointsForAllFrames);
    if (p.pointLabels.size() > UINT32_MAX) throw Channel::Exception("too many point labels");
    o.put(static_cast<uint32_t>(p.pointLabels.size()));
    for (const std::string& l : p.pointLabels) o.text(l);
    return o.take();
}

std::string encodeDone(const Done& d) {
    // The sequence number travels in the header, and the body is just the two flags.
    return Out(Kind::OperationDone, d.seq).flag(d.result).flag(d.failed).take();
}

std::string encodeEnd(uint32_t seq) { return Out(Kind::End, seq).take(); }

std::string encodeFail(uint32_t seq, const std::optional<std::string>& reason) {
    Out o(Kind::Fail, seq);
    // Keeps a missing reason apart from an empty one: flag 0 and nothing more, or flag 1 and a
    // length of 0.
    o.flag(reason.has_value());
    if (reason) o.text(*reason);
    return o.take();
}

Message decodeFromClient(std::string_view bytes) {
    In in(bytes);
    Message m = header(in, true);
    switch (m.kind) {
        case Kind::Operation: {
            ServerNode::OperationParams& p = m.operation;
            p.callMode = static_cast<ZVH::HostCallMode>(in.get<int32_t>());
            p.context = getContext(in);
            p.project = in.text();
            p.invertMask = in.flag();
            p.generatorMode = in.flag();
            p.pointsForAllFrames = in.flag();
            // With 19 bytes left at most 19 / 4 = 4 labels can follow, so a count of 5 is refused.
            // The labels' own lengths are still checked by text().
            const auto count = in.get<uint32_t>();
            // Each label takes at least its length field: a count the bytes
            // cannot hold is refused before anything is reserved for it.
            if (count > in.left() / sizeof(uint32_t)) {
                bad(std::to_string(count) + " point labels in " + std::to_string(in.left()) + " bytes");
            }
            p.pointLabels.reserve(count);
            for (uint32_t k = 0; k < count; ++k) p.pointLabels.push_back(in.text());
            break;
        }
        case Kind::Fail:
            if (in.flag()) m.reason = in.text();
            break;
        // Heartbeat and End have no body, so end() accepts them only at exactly 8 bytes.
        default:
            break;
    }
    in.end();
    return m;
}

Message decodeFromNode(std::string_view bytes) {
    In in(bytes);
    Message m = header(in, false);
    switch (m.kind) {
        case Kind::Hello:
            m.hello.version = in.get<uint32_t>();
            m.hello.pid = in.get<int32_t>();
            m.hello.heartbeatMs = in.get<int32_t>();
            break;
        case Kind::OperationDone:
            // Copied from the header, so that done holds the same three values encodeDone was
            // given.
            m.done.seq = m.seq;
            m.done.result = in.flag();
            m.done.failed = in.flag();
            break;
        default:
            break;
    }
    in.end();
    return m;
}

}  // namespace IPC::nodewire
