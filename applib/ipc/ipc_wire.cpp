#include "applib/ipc/ipc_wire.h"

#include <cstring>

namespace IPC::wire {

namespace {

[[noreturn]] void bad(const std::string& what) { throw Channel::ProtocolException("host message: " + what); }

template <class T>
void put(std::string& out, T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof v);
    out.append(b, sizeof b);
}

// Numbered fields of the call record; a field's type is part of its number's meaning.
enum Field : uint16_t {
    fCallMode = 1,
    fEffectContext,
    fCurrentFrame,
    fCurrentView,
    fNumFramesOrFields,
    fTime,
    fTotal,
    fPart,
    fFps,
    fPixelAspect,
    fCurrentWidth,
    fCurrentHeight,
    fProjectWidth,
    fProjectHeight,
    fTrimIn,
    fTrimOut,
    fVideoFormat,
    fNumSources,
    fHostVersion,
    fGamma,
    fViewMatteFlags,
    fInvert,
    fFeather,
    fDilate,
    fDilateQuality,
    fInverseTracking,
    fRelativeTracking,
    fProxyScale,
    fHostName,
};
enum FieldType : uint8_t { tInt = 0, tReal = 1, tText = 2 };
constexpr uint32_t kMaxFields = 1024;

}  // namespace

const char* queryName(QueryKind kind) {
    switch (kind) {
        case QueryKind::SupportsFeature:
            return "supportsFeature";
        case QueryKind::ViewsCount:
            return "viewsCount";
        case QueryKind::HostId:
            return "hostId";
        case QueryKind::SilentMode:
            return "silentMode";
        case QueryKind::MessageBoxInfo:
            return "messageBoxInfo";
        case QueryKind::ProjectHandle:
            return "projectHandle";
        case QueryKind::SetProjectHandle:
            return "setProjectHandle";
        case QueryKind::EnterModal:
            return "enterModal";
        case QueryKind::ExitModal:
            return "exitModal";
        case QueryKind::SuiteVersion:
            return "suiteVersion";
        case QueryKind::TrackCount:
            return "trackCount";
        case QueryKind::Track:
            return "track";
        case QueryKind::FrameRange:
            return "frameRange";
        case QueryKind::SetPointData:
            return "setPointData";
        case QueryKind::SetSurfaceData:
            return "setSurfaceData";
    }
    return "unknown";
}

Writer::Writer(Kind kind, uint32_t seq) {
    out_.push_back(static_cast<char>(kind));
    out_.push_back(static_cast<char>(kProtocolVersion));
    put<uint16_t>(out_, 0);
    put<uint32_t>(out_, seq);
}

Writer& Writer::u8(uint8_t v) {
    out_.push_back(static_cast<char>(v));
    return *this;
}
Writer& Writer::u16(uint16_t v) {
    put(out_, v);
    return *this;
}
Writer& Writer::u32(uint32_t v) {
    put(out_, v);
    return *this;
}
Writer& Writer::u64(uint64_t v) {
    put(out_, v);
    return *this;
}
Writer& Writer::f64(double v) {
    put(out_, v);
    return *this;
}
Writer& Writer::bytes(std::string_view b) {
    if (b.size() > Channel::kMaxMessageBytes) throw Channel::Exception("host message field too large");
    put<uint32_t>(out_, static_cast<uint32_t>(b.size()));
    out_.append(b);
    return *this;
}
Writer& Writer::optText(const std::optional<std::string>& t) {
    boolean(t.has_value());
    if (t) bytes(*t);
    return *this;
}

Reader::Reader(std::string_view message) : in_(message) {
    need(kHeaderBytes);
    const auto kind = static_cast<uint8_t>(in_[0]);
    if (kind < static_cast<uint8_t>(Kind::Hello) || kind > static_cast<uint8_t>(Kind::Answer)) {
        bad("unknown kind " + std::to_string(kind));
    }
    const auto version = static_cast<uint8_t>(in_[1]);
    if (version != kProtocolVersion) bad("protocol version " + std::to_string(version));
    if (in_[2] != 0 || in_[3] != 0) bad("reserved bytes set");
    kind_ = static_cast<Kind>(kind);
    at_ = 4;
    seq_ = u32();
}

void Reader::need(size_t n) const {
    if (n > in_.size() - at_)
        bad("truncated (" + std::to_string(n) + " bytes wanted, " + std::to_string(left()) + " left)");
}

uint8_t Reader::u8() {
    need(1);
    return static_cast<uint8_t>(in_[at_++]);
}
bool Reader::boolean() {
    const uint8_t v = u8();
    if (v > 1) bad("flag value " + std::to_string(v));
    return v == 1;
}
uint16_t Reader::u16() {
    need(2);
    uint16_t v;
    std::memcpy(&v, in_.data() + at_, 2);
    at_ += 2;
    return v;
}
uint32_t Reader::u32() {
    need(4);
    uint32_t v;
    std::memcpy(&v, in_.data() + at_, 4);
    at_ += 4;
    return v;
}
uint64_t Reader::u64() {
    need(8);
    uint64_t v;
    std::memcpy(&v, in_.data() + at_, 8);
    at_ += 8;
    return v;
}
double Reader::f64() {
    need(8);
    double v;
    std::memcpy(&v, in_.data() + at_, 8);
    at_ += 8;
    return v;
}
std::string Reader::bytes() {
    const uint32_t n = u32();
    need(n);
    std::string s(in_.substr(at_, n));
    at_ += n;
    return s;
}
std::optional<std::string> Reader::optText() {
    if (!boolean()) return std::nullopt;
    return bytes();
}
void Reader::end() const {
    if (left() != 0) bad(std::to_string(left()) + " trailing bytes");
}

void writeContext(Writer& w, const ZVH::CallContext& c) {
    uint32_t count = 0;
    Writer fields(Kind::Call, 0);  // scratch: only its body is used
    auto i = [&](Field f, int64_t v) {
        fields.u16(f).u8(tInt).u64(static_cast<uint64_t>(v));
        ++count;
    };
    auto r = [&](Field f, double v) {
        fields.u16(f).u8(tReal).f64(v);
        ++count;
    };
    i(fCallMode, static_cast<int32_t>(c.callMode));
    i(fEffectContext, c.effectContext);
    r(fCurrentFrame, c.currentFrame);
    i(fCurrentView, c.currentView);
    i(fNumFramesOrFields, c.numFramesOrFields);
    r(fTime, c.time);
    i(fTotal, c.total);
    i(fPart, c.part);
    r(fFps, c.fps);
    r(fPixelAspect, c.pixelAspect);
    i(fCurrentWidth, c.currentWidth);
    i(fCurrentHeight, c.currentHeight);
    i(fProjectWidth, c.projectWidth);
    i(fProjectHeight, c.projectHeight);
    i(fTrimIn, c.trimIn);
    i(fTrimOut, c.trimOut);
    i(fVideoFormat, c.videoFormat);
    i(fNumSources, c.numSources);
    i(fHostVersion, c.hostVersion);
    i(fGamma, c.gammaCorrectionRequired);
    i(fViewMatteFlags, c.viewMatteFlags);
    i(fInvert, c.invert);
    r(fFeather, c.feather);
    r(fDilate, c.dilate);
    i(fDilateQuality, c.dilateQuality);
    i(fInverseTracking, c.inverseTrackingData);
    i(fRelativeTracking, c.relativeTrackingData);
    r(fProxyScale, c.proxyScale);
    fields.u16(fHostName).u8(tText).bytes(c.hostName);
    ++count;
    w.u32(count);
    const std::string& body = fields.str();
    for (size_t k = kHeaderBytes; k < body.size(); ++k) w.u8(static_cast<uint8_t>(body[k]));
}

ZVH::CallContext readContext(Reader& r) {
    ZVH::CallContext c;
    const uint32_t count = r.u32();
    if (count > kMaxFields) bad(std::to_string(count) + " call fields");
    for (uint32_t k = 0; k < count; ++k) {
        const uint16_t id = r.u16();
        const uint8_t type = r.u8();
        int64_t iv = 0;
        double rv = 0.0;
        std::string tv;
        switch (type) {
            case tInt:
                iv = static_cast<int64_t>(r.u64());
                break;
            case tReal:
                rv = r.f64();
                break;
            case tText:
                tv = r.bytes();
                break;
            default:
                bad("call field type " + std::to_string(type));
        }
        auto want = [&](FieldType t) {
            if (type != t) bad("call field " + std::to_string(id) + " of the wrong type");
        };
        // Integers of 32-bit fields keep their low 32 bits, as the host sent them.
        auto i32 = [&] {
            want(tInt);
            return static_cast<int32_t>(static_cast<uint32_t>(iv));
        };
        auto flag = [&] {
            want(tInt);
            return iv != 0;
        };
        auto real = [&] {
            want(tReal);
            return rv;
        };
        switch (id) {
            case fCallMode:
                c.callMode = static_cast<ZVH::HostCallMode>(i32());
                break;
            case fEffectContext:
                c.effectContext = i32();
                break;
            case fCurrentFrame:
                c.currentFrame = real();
                break;
            case fCurrentView:
                c.currentView = i32();
                break;
            case fNumFramesOrFields:
                c.numFramesOrFields = i32();
                break;
            case fTime:
                c.time = static_cast<float>(real());
                break;
            case fTotal:
                c.total = i32();
                break;
            case fPart:
                c.part = i32();
                break;
            case fFps:
                c.fps = static_cast<float>(real());
                break;
            case fPixelAspect:
                c.pixelAspect = static_cast<float>(real());
                break;
            case fCurrentWidth:
                c.currentWidth = i32();
                break;
            case fCurrentHeight:
                c.currentHeight = i32();
                break;
            case fProjectWidth:
                c.projectWidth = i32();
                break;
            case fProjectHeight:
                c.projectHeight = i32();
                break;
            case fTrimIn:
                c.trimIn = i32();
                break;
            case fTrimOut:
                c.trimOut = i32();
                break;
            case fVideoFormat:
                c.videoFormat = i32();
                break;
            case fNumSources:
                c.numSources = i32();
                break;
            case fHostVersion:
                c.hostVersion = i32();
                break;
            case fGamma:
                c.gammaCorrectionRequired = flag();
                break;
            case fViewMatteFlags:
                c.viewMatteFlags = static_cast<uint32_t>(i32());
                break;
            case fInvert:
                c.invert = flag();
                break;
            case fFeather:
                c.feather = real();
                break;
            case fDilate:
                c.dilate = real();
                break;
            case fDilateQuality:
                c.dilateQuality = i32();
                break;
            case fInverseTracking:
                c.inverseTrackingData = flag();
                break;
            case fRelativeTracking:
                c.relativeTrackingData = flag();
                break;
            case fProxyScale:
                c.proxyScale = real();
                break;
            case fHostName:
                want(tText);
                c.hostName = std::move(tv);
                break;
            default:
                break;  // a field of a newer host
        }
    }
    return c;
}

}  // namespace IPC::wire
