// The node-table file: gzip round trips checked by the system's gzip, the
// opposite byte order written by an independent Python peer, widening of old
// records, the text dump and the 8-bit to UTF-8 conversion.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/prefs/prefs.h"
#include "engine/scenedb/node_io.h"
#include "engine/scenedb/scene.h"
#include "testsupport/store_fixtures.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::Gunzip;
using corvex::test::GzipTest;
using corvex::test::NodeStream;
using corvex::test::ReadFile;
using corvex::test::Rng;
using corvex::test::TempDir;
using corvex::test::WriteGzip;

// The copy owns its bytes, so a dump taken here can still be compared after the store has changed.
std::string DumpOf(Scene& s) { return std::string(s.DumpText()); }

// Both levels must give the same uncompressed stream, and loading then saving again must reproduce
// it byte for byte. A field lost by either the writer or the reader would therefore show up in the
// dump or in the second stream.
TEST(NodeFile, EveryValueTypeRoundTripsAtLevels9And0) {
    TempDir dir;
    Scene s;
    corvex::test::FillEveryValueType(s, Rng());
    const std::string dump = DumpOf(s);
    std::string firstStream;
    for (int level : {9, 0}) {
        SCOPED_TRACE(level);
        std::string path = dir.file("every" + std::to_string(level) + ".cxi");
        ASSERT_EQ(s.SaveLevel(path.c_str(), level), 1) << save_error_message;
        // A successful save leaves the global message empty, so a caller can tell from it that
        // nothing went wrong.
        EXPECT_STREQ(save_error_message, "");
        EXPECT_EQ(GzipTest(path), 0);
        std::string stream = Gunzip(path);
        ASSERT_FALSE(stream.empty());
        // The first pass has nothing to compare with and only keeps its stream; the second pass
        // compares against it.
        if (firstStream.empty())
            firstStream = stream;
        else
            EXPECT_EQ(stream, firstStream);  // the level changes only the compression
        if (level == 0) {
            // Level 0 does not compress, so the file holds the whole stream plus the gzip header,
            // block headers and trailer, and must be larger than the stream itself.
            EXPECT_GT(ReadFile(path).size(), stream.size());  // stored blocks
        } else {
            EXPECT_LT(ReadFile(path).size(), stream.size());
        }

        Scene back;
        ASSERT_EQ(back.Load(path.c_str()), 1) << load_error_message;
        EXPECT_EQ(crc_error_count, 0);
        EXPECT_EQ(DumpOf(back), dump);
        std::string again = dir.file("again.cxi");
        ASSERT_EQ(back.SaveLevel(again.c_str(), level), 1);
        EXPECT_EQ(Gunzip(again), stream);
    }
}

// Preference 19 is the switch that Save reads, while SaveLevel takes its level from the caller.
// The test checks only that 1 gives a smaller file than 0 and that both unpack to the same stream.
TEST(NodeFile, SaveFollowsTheCompressPreference) {
    TempDir dir;
    ResetPrefs(1);
    Scene s;
    corvex::test::FillEveryValueType(s, Rng());
    SetPrefI(19, 0);
    ASSERT_EQ(s.Save(dir.file("plain.cxi").c_str()), 1);
    SetPrefI(19, 1);
    ASSERT_EQ(s.Save(dir.file("packed.cxi").c_str()), 1);
    EXPECT_LT(ReadFile(dir.file("packed.cxi")).size(), ReadFile(dir.file("plain.cxi")).size());
    EXPECT_EQ(Gunzip(dir.file("packed.cxi")), Gunzip(dir.file("plain.cxi")));
    // The preferences are a global object. Nulling the pointer after the delete keeps later tests
    // from following it into freed memory or inheriting the value set here.
    delete prefs;
    prefs = nullptr;
}

// A table is written as a 32-bit child count followed by its children, so a root without children
// is just the count 0.
TEST(NodeFile, EmptyStoreIsFourZeroBytes) {
    TempDir dir;
    Scene s;
    ASSERT_EQ(s.SaveLevel(dir.file("e.cxi").c_str(), 9), 1);
    EXPECT_EQ(Gunzip(dir.file("e.cxi")), std::string(4, '\0'));
    Scene back;
    ASSERT_EQ(back.Load(dir.file("e.cxi").c_str()), 1);
    EXPECT_EQ(back.GetCount(), 0);
}

TEST(NodeFile, SaveIntoAMissingFolderFails) {
    TempDir dir;
    Scene s;
    EXPECT_EQ(s.SaveLevel(dir.file("no/such/folder/x.cxi").c_str(), 9), 0);
    EXPECT_STREQ(save_error_message, "couldn't open output file");
    // A later good save has to clear the message of the failed one; otherwise the old text would
    // be taken for a new failure.
    EXPECT_EQ(s.SaveLevel(dir.file("ok.cxi").c_str(), 9), 1);
    EXPECT_STREQ(save_error_message, "");
}

// Reads the native file, writes it in big-endian order with every value's
// words swapped by its type, and counts the records it walked.
const char kSwapPeer[] = R"PY(
import gzip, struct, sys
data = gzip.open(sys.argv[1], 'rb').read()
pos = 0
out = bytearray()
RUNS = {3: [(0, 4, 1)], 18: [(0, 4, 1)], 4: [(0, 8, 1)], 32: [(0, 8, 1)], 6: [(0, 8, 3)],
        7: [(0, 8, 12)], 8: [(0, 4, 3)], 17: [(0, 4, 3)], 9: [(0, 4, 4)], 19: [(0, 4, 4)],
        10: [(0, 8, 12), (96, 4, 2)], 11: [(0, 8, 1), (8, 4, 2)], 12: [(0, 4, 4)], 13: [(0, 8, 2)],
        15: [(0, 8, 1), (8, 4, 2), (16, 4, 2), (24, 2, 4)], 16: [(0, 4, 1), (8, 8, 20)],
        20: [(0, 4, 1), (8, 8, 3)], 21: [(0, 4, 1), (8, 8, 4)], 23: [(0, 4, 3), (12, 4, 6), (36, 4, 100)],
        24: [(24, 4, 2), (0, 8, 3)], 29: [(0, 4, 3)], 30: [(0, 4, 16)], 31: [(0, 4, 8)],
        33: [(0, 4, 3)], 34: [(0, 4, 1)], 35: [(0, 8, 6), (48, 4, 2)]}
records = 0
def i32():
    global pos
    v = struct.unpack_from('<i', data, pos)[0]
    pos += 4
    out.extend(struct.pack('>i', v))
    return v
def value(t, n):
    global pos
    b = bytearray(data[pos:pos + n])
    pos += n
    runs = [(0, 4, n // 4)] if t in (25, 26, 28) else RUNS.get(t, [])
    for off, w, count in runs:
        for k in range(count):
            a = off + k * w
            if a + w <= n:
                b[a:a + w] = b[a:a + w][::-1]
    out.extend(b)
def table():
    global records
    records += 1
    for _ in range(i32()):
        code = i32()
        if code == 1:
            table()
        elif code == 2:
            records += 1
            t, l, c = i32(), i32(), i32()
            for _ in range(c + 1):
                value(t, l)
        elif code != 0:
            records += 1
            value(code, i32())
table()
assert pos == len(data), (pos, len(data))
with open(sys.argv[2], 'wb') as f:
    f.write(gzip.compress(bytes(out), mtime=0))
print(records)
)PY";

TEST(NodeFile, OppositeByteOrderLoadsToTheSameStore) {
    if (!corvex::test::PythonHas({"gzip", "struct"})) GTEST_SKIP() << "no python peer";
    TempDir dir;
    Scene s;
    corvex::test::FillEveryValueType(s, Rng());
    std::string native = dir.file("native.cxi"), swapped = dir.file("swapped.cxi");
    ASSERT_EQ(s.SaveLevel(native.c_str(), 9), 1);
    // The peer's RUNS table lists (offset, width, count) for the words to reverse. Type 11 is (0,
    // 8, 1) and (8, 4, 2): one 8-byte word, then two 4-byte words at 8 and 12. Types without an
    // entry, such as 5 or 14, are copied unchanged, apart from 25, 26 and 28, which are swapped as
    // 4-byte words throughout. A new type holding multi-byte words needs an entry here.
    std::string records = corvex::test::RunPython(kSwapPeer, {native, swapped});
    // The count covers tables, lists and datums but not null children or single list elements. The
    // lower bound shows that the peer walked a full store and did not stop after a few records.
    EXPECT_GT(std::stoi(records), 80);
    // If the peer had copied the stream unchanged, the load below would succeed without testing
    // any swapping.
    ASSERT_NE(Gunzip(swapped), Gunzip(native));
    Scene back;
    ASSERT_EQ(back.Load(swapped.c_str()), 1) << load_error_message;
    EXPECT_EQ(DumpOf(back), DumpOf(s));
    // Saved again it is native once more.
    ASSERT_EQ(back.SaveLevel(dir.file("resaved.cxi").c_str(), 9), 1);
    EXPECT_EQ(Gunzip(dir.file("resaved.cxi")), Gunzip(native));
}

// Appends the raw 8 bytes of each number in the machine's own order, without padding, so the
// string length is exactly the record length.
std::string Doubles(std::initializer_list<double> v) {
    std::string s;
    for (double d : v) s.append(reinterpret_cast<const char*>(&d), 8);
    return s;
}

std::string Ints(std::initializer_list<int32_t> v) {
    std::string s;
    for (int32_t i : v) s.append(reinterpret_cast<const char*>(&i), 4);
    return s;
}

// Each record is written by hand in a shorter, older layout, and the test checks the length and
// bytes it has after loading. The six children of table 0 are two datums that grow, one of unknown
// size, and three lists, because list elements take their length from the list and not from each
// value.
TEST(NodeFile, OldRecordsAreWidened) {
    TempDir dir;
    std::string p0 = Doubles({1.5, -2}), p1 = Doubles({3, 4}), p2 = Doubles({5, 6});
    std::string fov = Doubles({0.75}) + Ints({1});            // 12 bytes
    std::string twenty = Ints({9}) + std::string(160, '\0');  // 164 bytes
    for (int i = 0; i < 20; i++) {
        double d = i + 0.5;
        // The old layout packs the doubles straight after the 4-byte integer, at 4, 12, 20 and so
        // on. Those offsets are not multiples of 8, hence memcpy instead of a cast.
        std::memcpy(&twenty[size_t(4 + 8 * i)], &d, 8);
    }
    std::string xform(100, '\0');
    for (int i = 0; i < 12; i++) {
        double d = i;
        std::memcpy(&xform[size_t(8 * i)], &d, 8);
    }
    int32_t flag = 2;
    // Twelve doubles fill bytes 0 to 95, so the integer sits at 96 and the record ends at 100.
    std::memcpy(&xform[96], &flag, 4);
    NodeStream st;
    // Reads as: the root has 1 child, that child is a table (code 1), and the table has 6
    // children.
    st.I32(1).I32(1).I32(6);
    // A list is code 2, then type, element length and count, then count + 1 values with the
    // default first. Here count is 2, so p0 is the default and p1 and p2 are elements 0 and 1.
    st.I32(2).I32(6).I32(16).I32(2).Raw(p0).Raw(p1).Raw(p2);  // 2-D points under the vector code
    st.I32(11).I32(12).Raw(fov);
    st.I32(16).I32(164).Raw(twenty);
    // The filler is nonzero so that any of these bytes surviving the load would be seen in the
    // comparison with zeros.
    st.I32(16).I32(20).Raw(std::string(20, '\x7f'));          // any other size: zeros
    st.I32(2).I32(10).I32(100).I32(1).Raw(xform).Raw(xform);  // old path keys in a list
    st.I32(2).I32(11).I32(12).I32(1).Raw(fov).Raw(fov);
    std::string path = dir.file("old.cxi");
    ASSERT_TRUE(WriteGzip(path, st.bytes));
    Scene s;
    ASSERT_EQ(s.Load(path.c_str()), 1) << load_error_message;

    EXPECT_EQ(s.GetType(0, 0), kNodeList);
    // A type 6 value normally has 24 bytes. The 16-byte length marks these as points, so the
    // list's type changes while the values stay as they were.
    EXPECT_EQ(s.GetType(0, 0, 0), kTypePoint);
    PoinT p;
    s.GetP(p, 0, 0, 1);
    EXPECT_EQ(p, PoinT(5, 6));
    s.GetP(p, 0, 0, 7);
    EXPECT_EQ(p, PoinT(1.5, -2));  // the default element

    ASSERT_EQ(s.GetLength(0, 1), 16);
    char fk[16];
    s.Get(kTypeFovKey, fk, 16, 0, 1);
    EXPECT_EQ(std::string(fk, 12), fov);
    // The four added bytes must be zero and not leftovers from memory, since they form a field of
    // the wider record.
    EXPECT_EQ(std::string(fk + 12, 4), std::string(4, '\0'));

    ASSERT_EQ(s.GetLength(0, 2), 168);
    auto* tw = static_cast<const char*>(s.GetQuickDatumPtr(kTypeTwentyDouble, 168, 0, 2));
    EXPECT_EQ(std::string(tw, 4), twenty.substr(0, 4));
    // In the wide layout the doubles start at 8, leaving four bytes after the integer: 8 + 160 =
    // 168.
    EXPECT_EQ(std::string(tw + 8, 160), twenty.substr(4));
    ASSERT_EQ(s.GetLength(0, 3), 168);
    EXPECT_EQ(std::string(static_cast<const char*>(s.GetQuickDatumPtr(16, 168, 0, 3)), 168),
              std::string(168, '\0'));

    // On a list the length is that of one element, so 104 shows that the element size itself was
    // widened from 100.
    EXPECT_EQ(s.GetLength(0, 4), 104);
    char xk[104];
    s.Get(kTypeXformKey, xk, 104, 0, 4, 0);
    EXPECT_EQ(std::string(xk, 100), xform);
    EXPECT_EQ(std::string(xk + 100, 4), std::string(4, '\0'));
    EXPECT_EQ(s.GetLength(0, 5), 16);
    // Widening changes the size of the elements but not their number.
    EXPECT_EQ(s.GetCount(0, 5), 1);
}

// The old length must be recognised after swapping: read unswapped, the length 12 would be
// 0x0c000000. The value's words must also be swapped at their old offsets.
TEST(NodeFile, WideningAndSwappingTogether) {
    TempDir dir;
    auto be32 = [](int32_t v) { return nodeio::Swap32(v); };
    std::string fov = Doubles({0.75}) + Ints({1});
    // The double and the integer are reversed separately. Reversing all 12 bytes at once would
    // also exchange the two fields.
    std::reverse(fov.begin(), fov.begin() + 8);
    std::reverse(fov.begin() + 8, fov.end());
    NodeStream st;
    st.I32(be32(1)).I32(be32(11)).I32(be32(12)).Raw(fov);
    std::string path = dir.file("be.cxi");
    ASSERT_TRUE(WriteGzip(path, st.bytes));
    Scene s;
    ASSERT_EQ(s.Load(path.c_str()), 1) << load_error_message;
    char fk[16];
    s.Get(kTypeFovKey, fk, 16, 0);
    double v;
    int32_t valid, type;
    std::memcpy(&v, fk, 8);
    std::memcpy(&valid, fk + 8, 4);
    std::memcpy(&type, fk + 12, 4);
    EXPECT_EQ(v, 0.75);
    EXPECT_EQ(valid, 1);
    // This word is absent from the 12-byte record, so it can only be the zero added by widening.
    EXPECT_EQ(type, 0);
}

TEST(NodeFile, TextDumpOfEachType) {
    Scene s;
    UndoSuspender q(&s);
    s.Sprout(0);
    s.SetI(-5, 0, 0);
    s.SetD(2.5, 0, 1);
    s.SetS("hi", 0, 2);
    s.SetV(Vector(1, 2, 3), 0, 3);
    s.SetFV(FVectoR(0.5f, 1, 2), 0, 4);
    s.SetP(PoinT(0.25, -1), 0, 5);
    s.SetC(-3, 0, 6);
    s.SetRUID(1234567890123LL, 0, 7);
    s.SetF(1.5f, 0, 8);
    // The top bit carries the enable state and the lower bits the frame, which the dump prints as
    // "frm 12, enable 1".
    uint32_t on = 0x80000000u | 12;
    s.Set(kTypeEnableKey, &on, 4, 0, 9);
    std::string gk = Doubles({1, 2, 3}) + Ints({7, 2});
    s.Set(kTypeGenKey, gk.data(), 32, 0, 10);
    std::string ia = Ints({4, 5, 6});
    s.Set(kTypeIntArray, ia.data(), 12, 0, 11);
    std::string xf = Doubles({1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 8, 9});
    s.Set(kTypeXform, xf.data(), 96, 0, 12);
    // For a type the dump does not know, it prints only the type and length, not the bytes.
    s.Set(99, "zz", 2, 0, 13);
    std::string face = Ints({8, 1, 2, 3});
    s.Set(kTypeFace, face.data(), 16, 0, 14);
    // Five integers and three zero floats make 32 bytes. The first word is printed as tk and the
    // second as sh, the reverse of their stored order.
    std::string tl = Ints({10, 11, 1, 2, 3}) + std::string(12, '\0');
    s.Set(kTypeTripleLink, tl.data(), 32, 0, 15);
    // Writing slot 17 skips slot 16, which gives the dump a null child to print.
    s.SetI(1, 0, 17);
    s.SetList(kTypeInt, nullptr, 4, 1);
    // Writing element 1 of the empty list makes its count 2; element 0 takes the default, which is
    // zero because SetList was given a null default.
    s.SetI(3, 1, 1);
    EXPECT_EQ(std::string(s.DumpText()),
              "NODE TABLE:\n"
              "0\tNODE TABLE:\n"
              "0\t0\tint -5\n"
              "0\t1\tdouble 2.5\n"
              "0\t2\tstring hi\n"
              "0\t3\tvector 1,2,3\n"
              "0\t4\tvector 0.5,1,2\n"
              "0\t5\tpoint 0.25,-1\n"
              "0\t6\tchar -3\n"
              "0\t7\tlong ID 1234567890123\n"
              "0\t8\tfloat 1.5\n"
              "0\t9\tEnable key frm 12, enable 1\n"
              "0\t10\tgen key 1,2,3 @ F7 (ty 2)\n"
              "0\t11\tint-array data: 4 5 6\n"
              "0\t12\txform\n"
              "     1.000000 0.000000 0.000000\n"
              "     0.000000 1.000000 0.000000\n"
              "     0.000000 0.000000 1.000000\n"
              "     7.000000 8.000000 9.000000\n"
              "0\t13\tdatum type 99 len 2\n"
              "0\t14\tFace v 1 2 3 flg 8\n"
              "0\t15\tTripleLink sh=11 tk=10 v=1/2/3 abc 0.000000/0.000000/0.000000\n"
              "0\t16\t null node ptr\n"
              "0\t17\tint 1\n"
              "1\tLIST(ty=3, len=4, cnt=2),\n"
              "1\t0\tint 0\n"
              "1\t1\tint 3\n");
    TempDir dir;
    ASSERT_EQ(s.Dump(dir.file("d.txt").c_str()), 1);
    EXPECT_EQ(ReadFile(dir.file("d.txt")), std::string(s.DumpText()));
    EXPECT_EQ(s.Dump(dir.file("missing/d.txt").c_str()), 0);
}

TEST(NodeFile, EightBitStringsBecomeUTF8) {
    Scene s;
    {
        // Recording is off only for this block. The conversion afterwards must be recorded, so the
        // guard has to end before it.
        UndoSuspender q(&s);
        s.Sprout(0);
        s.SetS("caf\xe9", 0, 0);
        s.SetS("plain", 0, 1);
        s.Sprout(0, 2);
        s.SetS("\x80 sign", 0, 2, 0);
        s.Set(kTypeString, "\xe9x", 2, 0, 3);  // no terminating NUL: its last byte is dropped
        s.SetList(kTypeString, "\xe9\xe9\xe9", 4, 0, 4);
        s.Set(kTypeString, "\xe9\xe9\xe9", 4, 0, 4, 0);
    }
    // 65001 is the code page number of UTF-8 itself, so there is nothing to convert and the
    // strings stay as they are.
    EXPECT_EQ(s.ConvertToUTF8(65001, nullptr), 0);
    RString before = s.DumpText();
    // The three are slot 0, the nested string at 2/0 and slot 3. Pure ASCII text is the same in
    // UTF-8 and is not counted.
    EXPECT_EQ(s.ConvertToUTF8(1252, nullptr), 3);
    RString t;
    s.GetRS(t, 0, 0);
    EXPECT_STREQ(t, "caf\xc3\xa9");
    s.GetRS(t, 0, 1);
    EXPECT_STREQ(t, "plain");
    s.GetRS(t, 0, 2, 0);
    // In code page 1252 byte 0x80 is the euro sign, U+20AC, which takes three bytes in UTF-8.
    // Treating the input as Latin-1 would give a control character instead.
    EXPECT_STREQ(t, "\xe2\x82\xac sign");
    s.GetRS(t, 0, 3);
    EXPECT_STREQ(t, "\xc3\xa9");
    char raw[4];
    s.Get(kTypeString, raw, 4, 0, 4, 0);  // strings inside lists are left alone
    EXPECT_EQ(std::string(raw, 3), "\xe9\xe9\xe9");
    // Each converted string leaves one undo record, so Cancel can bring back the original bytes.
    EXPECT_EQ(s.PendingCount(), 3);
    s.Cancel();
    EXPECT_EQ(std::string(s.DumpText()), std::string(before));
}

}  // namespace
