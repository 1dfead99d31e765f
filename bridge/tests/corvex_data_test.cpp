#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QLocale>

#include "bridge/bridge_errors.h"
#include "bridge/corvex_data.h"
#include "testsupport/testsupport.h"

namespace {

using Trivex::CorvexData;

QByteArray cdPayload(const CorvexData& data) {
    return qUncompress(QByteArray::fromBase64(data.asByteArray()));
}
QByteArray cdWrap(const QByteArray& payload) { return qCompress(payload).toBase64(); }

CorvexData cdThreeTrackers() {
    CorvexData data;
    data.trackerSize = 0.035;
    data.trackerAspect = 1.5;
    for (int t = 0; t < 3; t++) {
        CorvexLib::AutoTracker tracker;
        tracker.type = 2 * t - 1;
        tracker.error = 0.125 + t;
        // Floats with every mantissa bit in use: any rounding through the blob shows.
        for (int k = 0; k < 2 * t + 1; k++)
            tracker.keyframes.push_back({-3 + 7 * k, 1919.999f / (k + 3), 0.1f * (k + 1) - 7.3f});
        data.trackers.push_back(tracker);
    }
    return data;
}

void cdExpectSame(const CorvexData& a, const CorvexData& b) {
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.trackerSize, b.trackerSize);
    EXPECT_EQ(a.trackerAspect, b.trackerAspect);
    ASSERT_EQ(a.trackers.size(), b.trackers.size());
    for (size_t t = 0; t < a.trackers.size(); t++) {
        EXPECT_EQ(a.trackers[t].type, b.trackers[t].type);
        EXPECT_EQ(a.trackers[t].error, b.trackers[t].error);
        ASSERT_EQ(a.trackers[t].keyframes.size(), b.trackers[t].keyframes.size());
        for (size_t k = 0; k < a.trackers[t].keyframes.size(); k++) {
            EXPECT_EQ(a.trackers[t].keyframes[k].frame, b.trackers[t].keyframes[k].frame);
            EXPECT_EQ(a.trackers[t].keyframes[k].x, b.trackers[t].keyframes[k].x);
            EXPECT_EQ(a.trackers[t].keyframes[k].y, b.trackers[t].keyframes[k].y);
        }
    }
}

// The refusal's title and line, or "" when the blob was read.
// The title and line of the refusal; its message goes to message when asked
// for (a limit is named there), else it must be empty (shown as the title).
std::pair<QString, int> cdRefusal(CorvexData& data, const QByteArray& blob, QString* message = nullptr) {
    try {
        data.readFromByteArray(blob);
    } catch (const Trivex::CorvexDataException& e) {
        EXPECT_STREQ(e.kind(), "CorvexData Exception");
        EXPECT_EQ(e.source(), "CorvexData");
        if (message)
            *message = e.message();
        else
            EXPECT_EQ(e.message(), e.title());  // thrown with an empty message
        return {e.title(), e.line()};
    }
    return {QString(), 0};
}

const QString kInterpret = "Could not interpret Corvex tracker data";

}  // namespace

TEST(CorvexData, DefaultPayloadIsTheListedBytes) {
    const CorvexData data;
    const QByteArray blob = data.asByteArray();
    // Base64 with padding and no line breaks over qCompress: 4-byte length, then zlib.
    EXPECT_EQ(blob, QByteArray::fromBase64(blob).toBase64());
    EXPECT_FALSE(blob.contains('\n'));
    EXPECT_EQ(cdPayload(data).toHex(' ').toStdString(),
              "5e 0d a7 a0 00 00 00 01 3f f0 00 00 00 00 00 00 "
              "3f 94 7a e1 47 ae 14 7b 00 00 00 00 00 00 00 00");
    EXPECT_TRUE(data.hasTrackerErrors());
}

TEST(CorvexData, ThreeTrackersRoundTripExactly) {
    const CorvexData written = cdThreeTrackers();
    CorvexData read;
    read.trackerSize = 9;
    read.readFromByteArray(written.asByteArray());
    cdExpectSame(written, read);
    // 32 header bytes, then 20 + 20K bytes per tracker of version 1.
    EXPECT_EQ(cdPayload(written).size(), 32 + (20 + 20) + (20 + 60) + (20 + 100));

    CorvexData old = cdThreeTrackers();
    old.version = 0;
    EXPECT_EQ(cdPayload(old).size(), 32 + (12 + 20) + (12 + 60) + (12 + 100));
    read.readFromByteArray(old.asByteArray());
    EXPECT_FALSE(read.hasTrackerErrors());
    ASSERT_EQ(read.trackers.size(), 3u);
    EXPECT_EQ(read.trackers[2].error, 0);  // not in the blob: the record's default
    EXPECT_EQ(read.trackers[2].keyframes[4].x, old.trackers[2].keyframes[4].x);
}

// Python's struct, zlib and base64 read the bridge's blob and write one of their own.
TEST(CorvexData, PythonPeerReadsAndWritesTheFormat) {
    const std::string script = R"(
import base64, struct, sys, zlib
mode = sys.argv[1]
if mode == 'read':
    raw = base64.b64decode(sys.stdin.read(), validate=True)
    payload = zlib.decompress(raw[4:])
    assert struct.unpack('>I', raw[:4])[0] == len(payload)
    magic, version, aspect, size, count = struct.unpack_from('>Iiddq', payload, 0)
    at = 32
    out = ['%08x %d %r %r %d' % (magic, version, aspect, size, count)]
    for _ in range(count):
        kind, = struct.unpack_from('>i', payload, at); at += 4
        error = None
        if version:
            error, = struct.unpack_from('>d', payload, at); at += 8
        keys, = struct.unpack_from('>q', payload, at); at += 8
        frames = []
        for _ in range(keys):
            frames.append('%d:%r,%r' % struct.unpack_from('>idd', payload, at)); at += 20
        out.append('%d %r %s' % (kind, error, ' '.join(frames)))
    assert at == len(payload)
    print('\n'.join(out))
else:
    p = struct.pack('>Iiddq', 0x5E0DA7A0, 0, 2.0, 0.05, 2)
    p += struct.pack('>iq', 7, 1) + struct.pack('>idd', 12, 0.5, 300.25)
    p += struct.pack('>iq', -1, 2) + struct.pack('>idd', 1, 2.0, 3.0) + struct.pack('>idd', 2, 4.0, 5.0)
    sys.stdout.write(base64.b64encode(struct.pack('>I', len(p)) + zlib.compress(p)).decode())
)";
    const CorvexData written = cdThreeTrackers();
    // Python prints the shortest text that reads back, as 'g' with the shortest precision does here.
    auto shortest = [](double v) {
        QString text = QString::number(v, 'g', QLocale::FloatingPointShortest);
        return text.contains('.') || text.contains('e') ? text : text + ".0";
    };
    QString expected = "5e0da7a0 1 1.5 0.035 3\n";
    for (const auto& t : written.trackers) {
        expected += QString::number(t.type) + " " + shortest(t.error);
        for (const auto& k : t.keyframes)
            expected += QString(" %1:%2,%3").arg(k.frame).arg(shortest(k.x)).arg(shortest(k.y));
        expected += "\n";
    }
    EXPECT_EQ(corvex::test::RunPython(script, {"read"}, written.asByteArray().toStdString()),
              expected.toStdString());

    CorvexData read;
    read.readFromByteArray(QByteArray::fromStdString(corvex::test::RunPython(script, {"write"})));
    EXPECT_EQ(read.version, 0);
    EXPECT_EQ(read.trackerAspect, 2.0);
    EXPECT_EQ(read.trackerSize, 0.05);
    ASSERT_EQ(read.trackers.size(), 2u);
    EXPECT_EQ(read.trackers[0].type, 7);
    ASSERT_EQ(read.trackers[0].keyframes.size(), 1u);
    EXPECT_EQ(read.trackers[0].keyframes[0].frame, 12);
    EXPECT_EQ(read.trackers[0].keyframes[0].y, 300.25f);
    ASSERT_EQ(read.trackers[1].keyframes.size(), 2u);
    EXPECT_EQ(read.trackers[1].keyframes[1].x, 4.0f);
}

// The run's zero-weighted trackers (set aside, or added after the solve)
// once came back from the project weighing, and a refine through the stored
// copy let them pull on the solve. Their indices follow the records under a
// tag of their own, written only when there is one: the bytes before are
// the listed format unchanged, which a reader that knows no more reads
// without looking further.
TEST(CorvexData, ZeroWeightedTrackersComeBackFlagged) {
    for (const int version : {1, 0}) {
        SCOPED_TRACE("version " + std::to_string(version));
        CorvexData plain = cdThreeTrackers();
        plain.version = version;
        if (version == 0)
            for (auto& t : plain.trackers) t.error = 0;  // not in such a blob
        CorvexData flagged = plain;
        flagged.trackers[0].zeroWeighted = true;
        flagged.trackers[2].zeroWeighted = true;
        const QByteArray payload = cdPayload(flagged), listed = cdPayload(plain);
        EXPECT_EQ(payload.left(listed.size()), listed);
        EXPECT_EQ(payload.mid(listed.size()).toHex().toStdString(),
                  "5e0da7a5"
                  "0000000000000002"
                  "0000000000000000"
                  "0000000000000002");
        CorvexData read;
        read.readFromByteArray(flagged.asByteArray());
        cdExpectSame(flagged, read);
        ASSERT_EQ(read.trackers.size(), 3u);
        EXPECT_TRUE(read.trackers[0].zeroWeighted);
        EXPECT_FALSE(read.trackers[1].zeroWeighted);
        EXPECT_TRUE(read.trackers[2].zeroWeighted);
        // A blob with none is the listed format, and reads with none.
        read.readFromByteArray(plain.asByteArray());
        for (const auto& t : read.trackers) EXPECT_FALSE(t.zeroWeighted);
    }

    const QByteArray listed = cdPayload(cdThreeTrackers());
    auto withTail = [&](const char* hex) { return cdWrap(listed + QByteArray::fromHex(hex)); };
    struct Case {
        const char* label;
        QByteArray blob;
        bool refused;
    };
    const Case cases[] = {
        {"an index past the trackers", withTail("5e0da7a5 0000000000000001 0000000000000003"), true},
        {"a negative index", withTail("5e0da7a5 0000000000000001 ffffffffffffffff"), true},
        {"a count past the bytes", withTail("5e0da7a5 0000000000000002 0000000000000001"), true},
        {"a count past the trackers",
         withTail("5e0da7a5 0000000000000004 0000000000000000 0000000000000001 "
                  "0000000000000002 0000000000000000"),
         true},
        {"a negative count", withTail("5e0da7a5 ffffffffffffffff"), true},
        {"the tag alone", withTail("5e0da7a5"), true},
        {"another writer's section", withTail("5e0da7ff 0000000000000001 0000000000000000"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CorvexData data = cdThreeTrackers();
        const auto refusal = cdRefusal(data, c.blob);
        if (c.refused) {
            EXPECT_EQ(refusal, std::make_pair(kInterpret, 72));
            EXPECT_TRUE(data.trackers.empty());
        } else {
            EXPECT_EQ(refusal.first, QString());
            cdExpectSame(data, cdThreeTrackers());
            for (const auto& t : data.trackers) EXPECT_FALSE(t.zeroWeighted);
        }
    }
}

TEST(CorvexData, DamagedBlobsAreRefusedAndLeaveNoTrackers) {
    QByteArray payload = cdPayload(cdThreeTrackers());
    auto patched = [&](int at, const QByteArray& bytes) {
        QByteArray p = payload;
        p.replace(at, bytes.size(), bytes);
        return cdWrap(p);
    };
    const QByteArray be64Huge = QByteArray::fromHex("4000000000000000");
    const QByteArray be64Minus = QByteArray::fromHex("ffffffffffffffff");
    QByteArray lyingLength = QByteArray::fromBase64(cdThreeTrackers().asByteArray());
    lyingLength.replace(0, 4, QByteArray::fromHex("7ffffff0"));
    struct Case {
        const char* label;
        QByteArray blob;
        QString title;
        int line;
        QString message = {};  // empty, or the limit the data is over
    };
    const Case cases[] = {
        {"empty", QByteArray(), "Could not decode Corvex tracker data", 59},
        {"no Base64 in it", "!!!!", "Could not decode Corvex tracker data", 59},
        {"not zlib, a plausible length",
         QByteArray("\0\0\0\x10"
                    "0123456789abcdef",
                    20)
             .toBase64(),
         "Could not decompress Corvex tracker data", 63},
        // Its first four bytes read as a claimed length, over the cap.
        {"not zlib", QByteArray("0123456789abcdef").toBase64(), "Could not decompress Corvex tracker data",
         63},
        // qUncompress would allocate the claimed 2 GiB before finding out.
        {"lying length", lyingLength.toBase64(), "Could not decompress Corvex tracker data", 63,
         "The data claims 2147483632 bytes, over the limit of 1073741824 bytes (1 GiB)"},
        {"magic", patched(0, QByteArray::fromHex("5e0da7a1")), kInterpret, 72},
        {"version 2", patched(4, QByteArray::fromHex("00000002")),
         "Cannot read tracker data from newer Vantor version", 78},
        {"version -1", patched(4, QByteArray::fromHex("ffffffff")),
         "Cannot read tracker data from newer Vantor version", 78},
        {"huge tracker count", patched(24, be64Huge), kInterpret, 72,
         "The data holds 4611686018427387904 trackers, over the limit of 89478485"},
        {"negative tracker count", patched(24, be64Minus), kInterpret, 72},
        {"one tracker too many", patched(24, QByteArray::fromHex("0000000000000004")), kInterpret, 72},
        {"huge keyframe count", patched(32 + 12, be64Huge), kInterpret, 72},
        {"negative keyframe count", patched(32 + 12, be64Minus), kInterpret, 72},
    };
    for (const Case& c : cases) {
        CorvexData data = cdThreeTrackers();
        QString why;
        EXPECT_EQ(cdRefusal(data, c.blob, &why), std::make_pair(c.title, c.line)) << c.label;
        EXPECT_EQ(why, c.message.isEmpty() ? c.title : c.message) << c.label;
        EXPECT_TRUE(data.trackers.empty()) << c.label;
    }
    // An absolute cap, whatever the bytes could describe: zeros inflate about
    // a thousandfold, so a blob of 1 MiB could claim a gigabyte honestly.
    {
        const qint64 claimed = (qint64(1) << 30) + 1;
        QByteArray blob = QByteArray::fromHex("40000001");
        blob.append(QByteArray(int(claimed / 1032) + 1, 'x'));
        CorvexData data = cdThreeTrackers();
        QString why;
        EXPECT_EQ(cdRefusal(data, blob.toBase64(), &why),
                  std::make_pair(QString("Could not decompress Corvex tracker data"), 63));
        EXPECT_EQ(
            why,
            QString("The data claims %1 bytes, over the limit of 1073741824 bytes (1 GiB)").arg(claimed));
        EXPECT_TRUE(data.trackers.empty());
    }
    {
        QByteArray many = cdPayload(CorvexData());
        many.replace(24, 8, QByteArray::fromHex("000000000555555e"));
        CorvexData data = cdThreeTrackers();
        QString why;
        EXPECT_EQ(cdRefusal(data, cdWrap(many), &why), std::make_pair(kInterpret, 72));
        EXPECT_EQ(why, "The data holds 89478494 trackers, over the limit of 89478485");
        EXPECT_TRUE(data.trackers.empty());
    }
    // Every proper prefix of the payload is refused, none read with zeros for the rest.
    for (int n = 4; n < payload.size(); n++) {
        CorvexData data = cdThreeTrackers();
        EXPECT_EQ(cdRefusal(data, cdWrap(payload.left(n))).first, kInterpret) << n << " bytes";
        EXPECT_TRUE(data.trackers.empty());
    }
}

// What the writer makes of a long shot's solve is read back: 3.4 million
// keyframes (a payload past 64 MiB) over more than a million trackers.
TEST(CorvexData, ALongShotsTrackersReadBack) {
    CorvexData written;
    written.trackers.resize(1100000);
    for (size_t t = 0; t < written.trackers.size(); t++) {
        CorvexLib::AutoTracker& tracker = written.trackers[t];
        tracker.type = int(t % 3);
        tracker.error = 0.5 / double(t + 1);
        const int keys = t < 1000 ? 2300 : 1;
        for (int k = 0; k < keys; k++)
            tracker.keyframes.push_back(
                {int(t % 5000) + k, 0.37f * float(k) + float(t % 97), 0.11f * float(t)});
    }
    ASSERT_GT(cdPayload(written).size(), 64 << 20);
    CorvexData read;
    EXPECT_EQ(cdRefusal(read, written.asByteArray()).first, QString());
    cdExpectSame(read, written);
}
