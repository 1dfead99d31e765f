#include "bridge/corvex_data.h"

#include <QDataStream>
#include <QIODevice>

#include "applib/flnt_project_manager.h"
#include "bridge/bridge_errors.h"

namespace Trivex {

namespace {

constexpr int kStreamVersion = 19;
// Bytes a tracker record takes before its keyframes, with and without its error.
constexpr qint64 kTrackerHeadBytes = 4 + 8 + 8;
constexpr qint64 kTrackerHeadBytesNoError = 4 + 8;
constexpr qint64 kKeyframeBytes = 4 + 8 + 8;
// Deflate expands at most about 1032 to 1; a larger claimed length is a lie
// that qUncompress would otherwise allocate in full.
constexpr qint64 kMaxInflateRatio = 1032;
// Absolute bound whatever the ratio allows, so that a small blob of zeros
// cannot ask for gigabytes; it holds 53 million keyframes, where a long
// shot's solve makes a few million (3.4 million take 64 MiB).
constexpr qint64 kMaxPayloadBytes = qint64(1) << 30;
// The most tracker records such a payload can hold.
constexpr qint64 kMaxTrackers = kMaxPayloadBytes / kTrackerHeadBytesNoError;

[[noreturn]] void fail(int line, const char* title, const QString& message = QString()) {
    Foliant::throwException<CorvexDataException>("CorvexData", line, QString::fromUtf8(title), message);
}

qint64 claimedLength(const QByteArray& compressed) {
    const auto* b = reinterpret_cast<const unsigned char*>(compressed.constData());
    return (qint64(b[0]) << 24) | (qint64(b[1]) << 16) | (qint64(b[2]) << 8) | b[3];
}

bool claimedLengthPlausible(const QByteArray& compressed) {
    if (compressed.size() < 4) return false;
    const qint64 claimed = claimedLength(compressed);
    return claimed <= kMaxPayloadBytes && claimed <= (qint64(compressed.size()) - 4) * kMaxInflateRatio + 64;
}

qint64 bytesLeft(const QDataStream& in, const QByteArray& payload) {
    return qint64(payload.size()) - in.device()->pos();
}

}  // namespace

QByteArray CorvexData::asByteArray() const {
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << quint32(kMagic) << qint32(version);
        out.setVersion(kStreamVersion);
        out << trackerAspect << trackerSize << qint64(trackers.size());
        for (const CorvexLib::AutoTracker& t : trackers) {
            out << qint32(t.type);
            if (version != 0) out << t.error;
            out << qint64(t.keyframes.size());
            // Floats go out as doubles: the stream's default floating-point precision.
            for (const CorvexLib::TrackerKeyframe& k : t.keyframes)
                out << qint32(k.frame) << k.x << k.y;
        }
        // After the records, only when there is one to name: a reader that
        // knows no more stops at the records and the blob stays as it was.
        std::vector<qint64> zeroWeighted;
        for (size_t t = 0; t < trackers.size(); t++)
            if (trackers[t].zeroWeighted) zeroWeighted.push_back(qint64(t));
        if (!zeroWeighted.empty()) {
            out << quint32(kZeroWeightedTag) << qint64(zeroWeighted.size());
            for (const qint64 t : zeroWeighted) out << t;
        }
    }
    return qCompress(payload, -1).toBase64();
}

void CorvexData::readFromByteArray(const QByteArray& blob) {
    trackers.clear();
    const QByteArray compressed = QByteArray::fromBase64Encoding(blob).decoded;
    if (compressed.isEmpty()) fail(59, "Could not decode Corvex tracker data");
    if (compressed.size() >= 4 && claimedLength(compressed) > kMaxPayloadBytes)
        fail(63, "Could not decompress Corvex tracker data",
             QStringLiteral("The data claims %1 bytes, over the limit of %2 bytes (1 GiB)")
                 .arg(claimedLength(compressed))
                 .arg(kMaxPayloadBytes));
    if (!claimedLengthPlausible(compressed)) fail(63, "Could not decompress Corvex tracker data");
    const QByteArray payload = qUncompress(compressed);
    if (payload.isEmpty()) fail(63, "Could not decompress Corvex tracker data");

    // Every count is checked against the bytes left and every read against the
    // stream's status: a short or forged payload is refused, never read as zeros.
    QDataStream in(payload);
    quint32 magic = 0;
    in >> magic;
    if (in.status() != QDataStream::Ok || magic != kMagic)
        fail(72, "Could not interpret Corvex tracker data");
    qint32 v = 0;
    in >> v;
    if (in.status() != QDataStream::Ok) fail(72, "Could not interpret Corvex tracker data");
    version = v;
    if (uint32_t(version) > 1) fail(78, "Cannot read tracker data from newer Vantor version");

    in.setVersion(kStreamVersion);
    double aspect = 0, size = 0;
    qint64 count = 0;
    in >> aspect;
    if (in.status() == QDataStream::Ok) trackerAspect = aspect;
    in >> size;
    if (in.status() == QDataStream::Ok) trackerSize = size;
    in >> count;
    if (in.status() == QDataStream::Ok && count > kMaxTrackers)
        fail(72, "Could not interpret Corvex tracker data",
             QStringLiteral("The data holds %1 trackers, over the limit of %2").arg(count).arg(kMaxTrackers));
    const qint64 headBytes = version != 0 ? kTrackerHeadBytes : kTrackerHeadBytesNoError;
    if (in.status() != QDataStream::Ok || count < 0 || count > kMaxTrackers ||
        count > bytesLeft(in, payload) / headBytes)
        fail(72, "Could not interpret Corvex tracker data");

    std::vector<CorvexLib::AutoTracker> read(static_cast<size_t>(count));
    for (CorvexLib::AutoTracker& t : read) {
        qint32 type = 0;
        double error = 0;
        qint64 keys = 0;
        in >> type;
        if (version != 0) in >> error;
        in >> keys;
        if (in.status() != QDataStream::Ok || keys < 0 ||
            keys > bytesLeft(in, payload) / kKeyframeBytes)
            fail(72, "Could not interpret Corvex tracker data");
        t.type = type;
        t.error = error;
        t.keyframes.resize(static_cast<size_t>(keys));
        for (CorvexLib::TrackerKeyframe& k : t.keyframes) {
            qint32 frame = 0;
            in >> frame >> k.x >> k.y;
            k.frame = frame;
        }
        if (in.status() != QDataStream::Ok) fail(72, "Could not interpret Corvex tracker data");
    }
    // The zero-weighted trackers, when the writer named any. Bytes after
    // the records under another tag are a later writer's: left unread.
    if (bytesLeft(in, payload) >= 4) {
        quint32 tag = 0;
        in >> tag;
        if (tag == kZeroWeightedTag) {
            qint64 n = 0;
            in >> n;
            if (in.status() != QDataStream::Ok || n < 0 || n > count || n > bytesLeft(in, payload) / 8)
                fail(72, "Could not interpret Corvex tracker data");
            for (qint64 i = 0; i < n; i++) {
                qint64 t = -1;
                in >> t;
                if (in.status() != QDataStream::Ok || t < 0 || t >= count)
                    fail(72, "Could not interpret Corvex tracker data");
                read[size_t(t)].zeroWeighted = true;
            }
        }
    }
    trackers = std::move(read);
}

void CorvexData::saveToParam(FLNT_ProjectManager& project, Nubo::CompositeCommand& command) const {
    project.scene3D().trackerData().appendStaticValueChange(asByteArray(), Prm::View::defaultViewId(),
                                                            command);
}

void CorvexData::readFromParam(const FLNT_ProjectManager& project) {
    const QByteArray blob = project.scene3D().trackerData().staticValue(Prm::View::defaultViewId());
    if (blob.isEmpty()) {
        trackers.clear();
        fail(118, "No Corvex tracker data found");
    }
    readFromByteArray(blob);
}

bool corvexDataHasTrackerErrors(const FLNT_ProjectManager& project) {
    CorvexData data;
    try {
        data.readFromParam(project);
    } catch (const CorvexDataException&) {
        return false;
    }
    return data.hasTrackerErrors();
}

}  // namespace Trivex
