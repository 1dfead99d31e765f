// The project handle's sections and options: round trips, and handle bytes
// from a broken or hostile host.

#include "applib/ipc/zvh_handle_data.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>

#include "applib/tests/qt_gtest.h"

namespace {

using ZVH::HandleData;
using ZVH::Vantor::HandleOptions;
const HandleData::Guid& kProject = HandleData::SectionGuids::projectFile;
const HandleData::Guid& kOptions = HandleData::SectionGuids::options;

TEST(ZvhHandleData, SectionsRoundTripThroughTheHandle) {
    HandleData d;
    EXPECT_TRUE(d.isValid());
    EXPECT_TRUE(d.toBytes().isEmpty());
    // The length is given because the text starts with a zero byte, at which a plain literal would
    // end.
    d.set(kProject, QByteArray("\0project\xff", 9), true);
    d.set(kOptions, QByteArray(R"({"OfxParamTypeBytes":"true"})"), false);
    // A second set on the same id replaces its bytes and keeps its place, as the order checked
    // below shows: project first, then options.
    d.set(kProject, QByteArray("replaced"), true);
    ZVH::Handle h;
    ASSERT_TRUE(d.writeToHandle(h));
    const HandleData back(h);
    EXPECT_TRUE(back.isValid()) << back.error().toStdString();
    EXPECT_EQ(back.data(kProject), "replaced");
    EXPECT_TRUE(back.flag(kProject));
    EXPECT_FALSE(back.flag(kOptions));
    EXPECT_EQ(back.sections(), (std::vector<HandleData::Guid>{kProject, kOptions}));
    EXPECT_EQ(back.getOptions().value(HandleOptions::Names::OfxParamTypeBytes), HandleOptions::Values::True);
    // Works on a copy. A section taken out reads like one that was never there: no bytes and no
    // options.
    HandleData removed = back;
    removed.unset(kOptions);
    EXPECT_FALSE(removed.has(kOptions));
    EXPECT_TRUE(removed.data(kOptions).isEmpty());
    EXPECT_TRUE(removed.getOptions().isEmpty());
    EXPECT_NE(kProject, kOptions);
    EXPECT_FALSE(kProject.isNull());
    // An empty handle is empty data, not an error.
    EXPECT_TRUE(HandleData(ZVH::Handle()).isValid());
}

TEST(ZvhHandleData, ReadOnlyHandleRefusesTheWrite) {
    ZVH::Handle h(QByteArray("host bytes"), true);
    HandleData d;
    d.set(kProject, "p", false);
    EXPECT_FALSE(d.writeToHandle(h));
    EXPECT_EQ(h.bytes(), "host bytes");
}

// Copies the number's bytes as they lie in memory, which is little-endian order on a little-endian
// machine; the tests count on running on one.
QByteArray Le32(uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); }
QByteArray Le64(uint64_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 8); }

TEST(ZvhHandleData, HostileBytesReadAsEmptyDataThatSaysWhy) {
    HandleData good;
    good.set(kProject, "abc", false);
    const QByteArray valid = good.toBytes();
    const QByteArray id = kProject.toRfc4122();
    // Handle data is "ZVHD", a version and a count of 4 bytes each, then for each section a
    // 16-byte id, 4 bytes of flags, 8 of length and the data. So valid has 12 + 28 + 3 = 43 bytes.
    const QByteArray head = QByteArray("ZVHD") + Le32(1);
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // The largest 64-bit length would wrap round if added to a position, so it has to be compared
    // with the bytes left. A length of 4 over the 3 bytes of "abc" catches a check that is off by
    // one.
    const std::vector<Case> cases = {
        {"not handle data", QByteArray("project file text")},
        {"short", QByteArray("ZVHD")},
        {"version", QByteArray("ZVHD") + Le32(2) + Le32(0)},
        {"count beyond the bytes", head + Le32(0xffffffffu)},
        {"section truncated", valid.left(valid.size() - 1)},
        {"length beyond the bytes", head + Le32(1) + id + Le32(0) + Le64(UINT64_MAX)},
        {"length one past", head + Le32(1) + id + Le32(0) + Le64(4) + "abc"},
        {"unknown flags", head + Le32(1) + id + Le32(6) + Le64(0)},
        {"repeated id", head + Le32(2) + id + Le32(0) + Le64(0) + id + Le32(0) + Le64(0)},
        {"trailing bytes", valid + "x"},
    };
    for (const Case& c : cases) {
        const HandleData d(c.bytes);
        EXPECT_FALSE(d.isValid()) << c.what;
        EXPECT_TRUE(d.isEmpty()) << c.what;
        // Also holds for the repeated id, whose first section is well formed: nothing read before
        // the error is kept.
        EXPECT_TRUE(d.data(kProject).isEmpty()) << c.what;
        EXPECT_TRUE(d.error().startsWith("project handle data: ")) << c.what;
    }
    EXPECT_TRUE(HandleData(valid).isValid());
}

// A host's handle may hold up to kMaxBytes: each section's id is checked
// against those before it without walking them all (a million empty
// sections, 28 MB, did not finish in two minutes when it did).
TEST(ZvhHandleData, AMillionSectionsReadInOnePass) {
    const uint32_t count = 1000000;
    QByteArray bytes = QByteArray("ZVHD") + Le32(1) + Le32(count);
    // 12 bytes of head and 28 a section give 28,000,012 in all, reserved at once so that appending
    // does not move the data.
    bytes.reserve(bytes.size() + qsizetype{count} * 28);
    for (uint32_t k = 0; k < count; ++k) {
        char id[16] = {};
        std::memcpy(id, &k, sizeof k);
        bytes.append(id, 16).append(Le32(0)).append(Le64(0));
    }
    const HandleData d(bytes);
    ASSERT_TRUE(d.isValid()) << d.error().toStdString();
    EXPECT_EQ(d.sections().size(), count);
    // The same with the last id repeating the first: still refused.
    std::memset(bytes.data() + bytes.size() - 28, 0, 16);
    // The equal ids are the first and last of a million, so comparing neighbours would not find
    // them.
    const HandleData repeated(bytes);
    EXPECT_FALSE(repeated.isValid());
    EXPECT_TRUE(repeated.isEmpty());
    EXPECT_TRUE(repeated.error().contains("repeats an id")) << repeated.error().toStdString();
}

TEST(ZvhHandleOptions, KeysAndValuesGoThroughJson) {
    HandleOptions o;
    EXPECT_TRUE(o.value("absent").isEmpty());
    o.insert(HandleOptions::Names::OfxParamTypeBytes, HandleOptions::Values::False);
    o.insert(QString::fromUtf8("kéy \"quoted\""), QString::fromUtf8("välue\n"));
    bool ok = false;
    const HandleOptions back = HandleOptions::fromJson(o.toJson().toUtf8(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back, o);
    o.remove(HandleOptions::Names::OfxParamTypeBytes);
    EXPECT_EQ(o.size(), 1);
    EXPECT_EQ(HandleOptions::Names::OfxParamTypeBytes, "OfxParamTypeBytes");
    EXPECT_EQ(HandleOptions::Values::True, "true");
    EXPECT_EQ(HandleOptions::Values::False, "false");

    // Python's json reads the same object.
    QProcess py;
    py.start("/usr/bin/python3",
             {"-c", "import json,sys; d=json.loads(sys.stdin.read()); print(d['OfxParamTypeBytes'])"});
    ASSERT_TRUE(py.waitForStarted());
    py.write(back.toJson().toUtf8());
    // Ends Python's input; without it sys.stdin.read() would wait for more and the process would
    // not finish.
    py.closeWriteChannel();
    ASSERT_TRUE(py.waitForFinished());
    EXPECT_EQ(py.readAllStandardOutput().trimmed(), "false");

    // What is not an object of strings.
    for (const char* bad : {"[1,2]", "{", "\"text\"", "{\"a\":1,\"b\":\"x\"}"}) {
        // ok is still true before the first text and false before the last, so fromJson has to
        // write both outcomes.
        const HandleOptions r = HandleOptions::fromJson(bad, &ok);
        // An object with a member that is not a string is still accepted: the number under a is
        // dropped and b is kept.
        if (std::strcmp(bad, "{\"a\":1,\"b\":\"x\"}") == 0) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(r.size(), 1);
            EXPECT_EQ(r.value("b"), "x");
        } else {
            EXPECT_FALSE(ok) << bad;
            EXPECT_TRUE(r.isEmpty()) << bad;
        }
    }
}

}  // namespace
