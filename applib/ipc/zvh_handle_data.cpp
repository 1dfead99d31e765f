#include "applib/ipc/zvh_handle_data.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <cstring>
#include <utility>

namespace ZVH {

namespace {

constexpr char kMagic[4] = {'Z', 'V', 'H', 'D'};
constexpr uint32_t kVersion = 1;
constexpr qsizetype kFixedBytes = 12;                 // magic, version, count
constexpr qsizetype kSectionFixedBytes = 16 + 4 + 8;  // id, flags, length
constexpr uint32_t kFlagBit = 1;

template <class T>
void put(QByteArray& out, T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof v);
    out.append(b, sizeof b);
}

// The caller has checked that sizeof(T) bytes are left. GCC cannot see that
// and takes the pointer for Qt's one-byte shared empty array.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
template <class T>
T take(const QByteArray& in, qsizetype& at) {
    T v;
    std::memcpy(&v, in.constData() + at, sizeof v);
    at += sizeof v;
    return v;
}
#pragma GCC diagnostic pop

}  // namespace

const HandleData::Guid HandleData::SectionGuids::projectFile{
    QUuid::fromString(QStringLiteral("{6a1f3c52-9d4e-4b7a-8c21-5e0f7d9b3a14}"))};
const HandleData::Guid HandleData::SectionGuids::options{
    QUuid::fromString(QStringLiteral("{c3b8e0d1-2f47-4e96-a5d3-71b9f0c8e262}"))};

const QString Vantor::HandleOptions::Names::OfxParamTypeBytes = QStringLiteral("OfxParamTypeBytes");
const QString Vantor::HandleOptions::Values::True = QStringLiteral("true");
const QString Vantor::HandleOptions::Values::False = QStringLiteral("false");

bool Handle::setBytes(const QByteArray& bytes) {
    if (readOnly_) return false;
    bytes_ = bytes;
    return true;
}

QString Vantor::HandleOptions::toJson() const {
    QJsonObject o;
    for (auto it = map_.cbegin(); it != map_.cend(); ++it) o.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

Vantor::HandleOptions Vantor::HandleOptions::fromJson(const QByteArray& json, bool* ok) {
    HandleOptions options;
    if (ok) *ok = true;
    if (json.isEmpty()) return options;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        if (ok) *ok = false;
        return options;
    }
    const QJsonObject o = doc.object();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        if (it.value().isString()) options.map_.insert(it.key(), it.value().toString());
    }
    return options;
}

HandleData::HandleData(const Handle& handle) { parse(handle.bytes()); }

HandleData::HandleData(const QByteArray& bytes) { parse(bytes); }

void HandleData::parse(const QByteArray& in) {
    if (in.isEmpty()) return;
    auto fail = [&](const QString& why) {
        sections_.clear();
        error_ = QStringLiteral("project handle data: ") + why;
    };
    if (in.size() < kFixedBytes || std::memcmp(in.constData(), kMagic, 4) != 0) {
        return fail(QStringLiteral("not handle data"));
    }
    qsizetype at = 4;
    const auto version = take<uint32_t>(in, at);
    if (version != kVersion) return fail(QStringLiteral("version %1").arg(version));
    const auto count = take<uint32_t>(in, at);
    // Checked against the bytes there before anything is kept.
    if (count > static_cast<uint64_t>(in.size() - at) / kSectionFixedBytes) {
        return fail(QStringLiteral("%1 sections in %2 bytes").arg(count).arg(in.size()));
    }
    // The first section that breaks the format; a repeated id before it is
    // reported instead, as a walk that checked each id in turn would.
    QString broken;
    uint32_t parsed = count;
    auto stop = [&](uint32_t k, const QString& why) {
        broken = why;
        parsed = k;
    };
    for (uint32_t k = 0; k < count; ++k) {
        if (in.size() - at < kSectionFixedBytes) {
            stop(k, QStringLiteral("section %1 truncated").arg(k));
            break;
        }
        Section s;
        s.id = QUuid::fromRfc4122(QByteArrayView(in.constData() + at, 16));
        at += 16;
        const auto flags = take<uint32_t>(in, at);
        const auto length = take<uint64_t>(in, at);
        if (flags & ~kFlagBit) {
            stop(k, QStringLiteral("section %1 has unknown flags %2").arg(k).arg(flags));
            break;
        }
        if (length > static_cast<uint64_t>(in.size() - at)) {
            stop(
                k,
                QStringLiteral("section %1 claims %2 bytes, %3 left").arg(k).arg(length).arg(in.size() - at));
            break;
        }
        s.flag = flags & kFlagBit;
        s.bytes = in.mid(at, static_cast<qsizetype>(length));
        at += static_cast<qsizetype>(length);
        sections_.push_back(std::move(s));
    }
    // Repeated ids by sorting: a search of the earlier sections for each id
    // is quadratic in a count that the bytes allow into the millions, and a
    // hash of ids chosen by the host can be made to collide.
    std::vector<std::pair<Guid, uint32_t>> ids;
    ids.reserve(sections_.size());
    for (uint32_t k = 0; k < sections_.size(); ++k) ids.emplace_back(sections_[k].id, k);
    std::sort(ids.begin(), ids.end());
    uint32_t firstRepeat = UINT32_MAX;
    for (size_t i = 1; i < ids.size(); ++i) {
        // Equal ids sit together in order of position: the second is a repeat.
        if (ids[i].first == ids[i - 1].first) firstRepeat = std::min(firstRepeat, ids[i].second);
    }
    if (firstRepeat < parsed) return fail(QStringLiteral("section %1 repeats an id").arg(firstRepeat));
    if (!broken.isEmpty()) return fail(broken);
    if (at != in.size()) return fail(QStringLiteral("%1 trailing bytes").arg(in.size() - at));
}

QByteArray HandleData::data(const Guid& section) const {
    for (const Section& s : sections_) {
        if (s.id == section) return s.bytes;
    }
    return QByteArray();
}

bool HandleData::has(const Guid& section) const {
    for (const Section& s : sections_) {
        if (s.id == section) return true;
    }
    return false;
}

bool HandleData::flag(const Guid& section) const {
    for (const Section& s : sections_) {
        if (s.id == section) return s.flag;
    }
    return false;
}

void HandleData::set(const Guid& section, const QByteArray& bytes, bool flag) {
    for (Section& s : sections_) {
        if (s.id == section) {
            s.bytes = bytes;
            s.flag = flag;
            return;
        }
    }
    sections_.push_back({section, flag, bytes});
}

void HandleData::unset(const Guid& section) {
    std::erase_if(sections_, [&](const Section& s) { return s.id == section; });
}

std::vector<HandleData::Guid> HandleData::sections() const {
    std::vector<Guid> ids;
    for (const Section& s : sections_) ids.push_back(s.id);
    return ids;
}

Vantor::HandleOptions HandleData::getOptions() const {
    return Vantor::HandleOptions::fromJson(data(SectionGuids::options));
}

QByteArray HandleData::toBytes() const {
    QByteArray out;
    if (sections_.empty()) return out;
    out.append(kMagic, 4);
    put<uint32_t>(out, kVersion);
    put<uint32_t>(out, static_cast<uint32_t>(sections_.size()));
    for (const Section& s : sections_) {
        out.append(s.id.toRfc4122());
        put<uint32_t>(out, s.flag ? kFlagBit : 0);
        put<uint64_t>(out, static_cast<uint64_t>(s.bytes.size()));
        out.append(s.bytes);
    }
    return out;
}

bool HandleData::writeToHandle(Handle& handle) const {
    if (handle.isReadOnly()) return false;
    qsizetype total = sections_.empty() ? 0 : kFixedBytes;
    for (const Section& s : sections_) total += kSectionFixedBytes + s.bytes.size();
    if (total > kMaxBytes) return false;
    return handle.setBytes(toBytes());
}

}  // namespace ZVH
