/*
 * Exercises ConfigDB, a store of numbers and texts keyed by a pair of packed four-letter codes,
 * through its setters, listings and text and binary files. Several tests write a filled database,
 * read it into an empty one and compare the Listing of both, which shows changes of membership and
 * order as well as of values. Others feed handmade files to the readers and check that a refused
 * file leaves the database as it was. Each file test works in a temporary folder of its own.
 */
#include "engine/prefs/config_db.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/bounded_run.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::ReadFile;
using corvex::test::TempDir;
using corvex::test::WriteFile;

int Code(const char* s) { return ConfigDB::MultiFix(s); }

// Copies a Tab into a vector, which gtest can compare and print as a whole.
std::vector<int> Listed(const Tab<int>& t) { return std::vector<int>(t.begin(), t.end()); }

std::vector<int> LocateOf(const ConfigDB& db, int param) {
    Tab<int> t;
    db.Locate(param, t);
    return Listed(t);
}

std::vector<int> ContentsOf(const ConfigDB& db, int conf) {
    Tab<int> t;
    db.Contents(conf, t);
    return Listed(t);
}

std::vector<int> ConfsOf(const ConfigDB& db) {
    Tab<int> t;
    db.ConfList(t);
    return Listed(t);
}

// Every listing a reader can see: the configurations, each one's parameters
// and each parameter's configurations, with every value and text.
std::string Listing(const ConfigDB& db) {
    std::string out;
    std::vector<int> params;
    for (int c : ConfsOf(db)) {
        out += "conf " + std::to_string(c) + ":";
        for (int p : ContentsOf(db, c)) {
            out += " " + std::to_string(p);
            params.push_back(p);
            // A null text marks a numeric entry. to_string prints six decimals, so -3.25e-7
            // appears as -0.000000; ByteLayoutAndRoundTrip compares that value directly.
            const char* s = db.GetS(c, p);
            out += s ? "=\"" + std::string(s) + "\"" : "=" + std::to_string(db.GetD(c, p));
        }
        out += "\n";
    }
    // A parameter held by several configurations was collected several times. unique drops only
    // equal neighbours, so the sort must come first. The configurations listed under each
    // parameter keep the order the database gives.
    std::sort(params.begin(), params.end());
    params.erase(std::unique(params.begin(), params.end()), params.end());
    for (int p : params) {
        out += "param " + std::to_string(p) + ":";
        for (int c : LocateOf(db, p)) out += " " + std::to_string(c);
        out += "\n";
    }
    return out;
}

// The sample shared by many tests: 12 entries in four configurations, three of them texts. Tests
// below count on these numbers (five entries in cam1, three in lens), so an added entry changes
// their expected values too.
void Fill(ConfigDB& db) {
    db.SetS(Code("cam1"), Code("name"), "Main camera");
    db.SetD(Code("cam1"), Code("xgrd"), 1920);
    db.SetD(Code("cam1"), Code("ygrd"), 1080);
    db.SetD(Code("cam1"), Code("refx"), 0.5);
    db.SetD(Code("cam1"), Code("schx"), -3.25e-7);
    db.SetS(Code("lens"), Code("name"), "Wide lens (24mm)");
    db.SetD(Code("lens"), Code("refy"), 0.125);
    db.SetD(Code("lens"), Code("xgrd"), 3840);
    db.SetD(Code("solv"), Code("mest"), 2);
    db.SetD(Code("solv"), Code("itrs"), 1e12);
    db.SetS(Code("solv"), Code("note"), "uses 'single' quotes");
    db.SetD(Code("glob"), Code("dcor"), 1);
}

TEST(ConfigCodes, PackingAndPrinting) {
    // The first letter takes the highest byte: 0x6E, 0x61, 0x6D and 0x65 give 0x6E616D65.
    EXPECT_EQ(Code("name"), ('n' << 24) | ('a' << 16) | ('m' << 8) | 'e');
    EXPECT_EQ(Code("glob"), 0x676C6F62);
    EXPECT_EQ(Code("dcor"), 0x64636F72);
    EXPECT_EQ(Code("abcdef"), Code("cdef"));  // only the last four count
    // Short names sit at the low end: "def" is 0x00646566, with a zero byte on top that FourQ has
    // to skip when printing.
    EXPECT_EQ(Code("def"), ('d' << 16) | ('e' << 8) | 'f');
    EXPECT_EQ(Code(""), 0);

    char buf[5];
    struct Case {
        int code;
        const char* text;
    };
    // The case with 0xFF7E2041 covers the ends of the printable range: 0xFF is dropped, while "~"
    // (0x7E) and the space (0x20) stay.
    const Case cases[] = {
        {Code("name"), "name"},
        {0x00616263, "abc"},  // a leading zero byte is skipped
        {0x61626300, "abc"},  // trailing zero bytes end the text
        {0x61270A62, "ab"},   // quote and control byte dropped
        {0x22616263, "abc"},
        {static_cast<int>(0xFF7E2041u), "~ A"},
        {0, ""},
    };
    for (const Case& c : cases) {
        ConfigDB::FourQ(c.code, buf);
        EXPECT_STREQ(buf, c.text) << std::hex << c.code;
    }
}

TEST(ConfigDB, SettersKeepOneEntryPerPair) {
    ConfigDB db;
    int c = Code("cfg"), p = Code("parm");
    EXPECT_EQ(db.Contains(c, p), 0);
    EXPECT_EQ(db.GetD(c, p), 0);
    EXPECT_EQ(db.GetI(c, p), 0);
    EXPECT_EQ(db.GetS(c, p), nullptr);

    db.SetD(c, p, 4.5);
    // An entry is either a number or a text. Storing the text replaces the 4.5 in place, so the
    // count stays 1 and the number reads as 0; SetI below turns it back and the text is gone.
    db.SetS(c, p, "text now");
    EXPECT_EQ(db.EntryCount(), 1);
    EXPECT_EQ(db.GetD(c, p), 0);
    EXPECT_STREQ(db.GetS(c, p), "text now");
    db.SetI(c, p, 7);
    EXPECT_EQ(db.EntryCount(), 1);
    EXPECT_EQ(db.GetS(c, p), nullptr);
    EXPECT_EQ(db.GetD(c, p), 7.0);

    struct Round {
        double v;
        int want;
    };
    // GetI rounds to the nearest int and takes halves to the even neighbour, so 2.5 gives 2 but
    // 3.5 gives 4. A value beyond the int range is held at its end, as 1e300 shows.
    for (Round r : {Round{2.5, 2}, {3.5, 4}, {-2.5, -2}, {2.4999, 2}, {-0.6, -1}, {1e300, 2147483647}}) {
        db.SetD(c, p, r.v);
        EXPECT_EQ(db.GetI(c, p), r.want) << r.v;
    }

    // The result tells whether there was an entry to remove.
    EXPECT_EQ(db.Chuck(c, p), 1);
    EXPECT_EQ(db.Chuck(c, p), 0);
    EXPECT_EQ(db.EntryCount(), 0);
}

TEST(ConfigDB, ListingsWalkTheBuckets) {
    ConfigDB db;
    int p = Code("name");
    // Pick two configurations whose entries for p fall in different buckets,
    // and insert the one in the later bucket first.
    int early = 0, late = 0;
    // These loops count on an entry's bucket being its two codes xored, modulo 71. A database with
    // another hash or bucket count needs the same change here, or the order expected below no
    // longer follows.
    for (int c = 1; !early; c++)
        if ((static_cast<unsigned>(c) ^ static_cast<unsigned>(p)) % 71 == 3) early = c;
    for (int c = 1; !late; c++)
        if ((static_cast<unsigned>(c) ^ static_cast<unsigned>(p)) % 71 == 40) late = c;
    db.SetD(late, p, 1);
    db.SetD(early, p, 2);
    // The walk goes by bucket, not by time of insertion: bucket 3 comes before bucket 40 although
    // it was filled second.
    EXPECT_EQ(LocateOf(db, p), (std::vector<int>{early, late}));

    Tab<int> confs;
    confs.Append(99);
    confs.Append(late);
    EXPECT_EQ(db.ConfList(confs), 3);  // appends only what is new
    // 99 and late were in the table beforehand and keep their places; early is the one addition,
    // which makes the returned length 3.
    EXPECT_EQ(Listed(confs), (std::vector<int>{99, late, early}));

    Fill(db);
    std::vector<int> cam = ContentsOf(db, Code("cam1"));
    EXPECT_EQ(cam.size(), 5u);
    // Removing a configuration must not touch entries that share a parameter with it: xgrd was in
    // both cam1 and lens and stays in lens.
    db.DeleteConf(Code("cam1"));
    EXPECT_TRUE(ContentsOf(db, Code("cam1")).empty());
    EXPECT_EQ(ContentsOf(db, Code("lens")).size(), 3u);
    EXPECT_EQ(LocateOf(db, Code("xgrd")), (std::vector<int>{Code("lens")}));
}

TEST(ConfigText, ReaderRules) {
    TempDir dir;
    std::string path = dir.file("config.txt");
    std::string longText(700, 'x');
    WriteFile(path,
              "# a comment\n"
              "   # still a comment\n"
              "\tname \"no config line yet\"\n"
              "xgrd 640\n"
              "config 'cam1'\n"
              "xgrd 1920\n"
              "xgrd 1280\n"    // the first definition wins
              "ygrd\n"         // a name alone is ignored
              "empt \"\"\n"    // an empty text matches nothing
              "mest 'abcd'\n"  // a code in single quotes
              "open \"runs to the end\n"
              "  refx   -0.5e1  trailing words\n"
              "long \"" +
                  longText + "\"\n" +
                  "config 'lens'\n"
                  "name \"Lens\"\n");
    ConfigDB db;
    ASSERT_EQ(db.ReadAsc(path.c_str()), 1);
    // Lines ahead of the first config line belong to a configuration named "def".
    int def = Code("def"), cam = Code("cam1");
    EXPECT_STREQ(db.GetS(def, Code("name")), "no config line yet");
    EXPECT_EQ(db.GetD(def, Code("xgrd")), 640);
    EXPECT_EQ(db.GetD(cam, Code("xgrd")), 1920);
    EXPECT_EQ(ContentsOf(db, cam).size(), 6u);  // xgrd twice, mest, open, refx, long
    EXPECT_EQ(db.Contains(cam, Code("ygrd")), 0);
    EXPECT_EQ(db.Contains(cam, Code("empt")), 0);
    // A code in single quotes is held as a number: 'abcd' is 0x61626364, so GetD returns
    // 1633837924.
    EXPECT_EQ(db.GetD(cam, Code("mest")), static_cast<double>(Code("abcd")));
    // Without a closing quote the text runs to the end of the line and takes the newline with it.
    // The writer later turns that newline into "_", as the last check of this test expects.
    EXPECT_STREQ(db.GetS(cam, Code("open")), "runs to the end\n");
    // -0.5e1 is -5: the exponent is read, while the spaces before the name and the words after the
    // number are ignored.
    EXPECT_EQ(db.GetD(cam, Code("refx")), -5);
    // A line past 511 characters goes on as the next line; nothing overruns.
    const char* firstRead = db.GetS(cam, Code("long"));
    ASSERT_TRUE(firstRead);
    // The first piece of the line has 511 characters, and the name, the space and the opening
    // quote use six, which leaves 505 letters. The other 195 letters form a line without a value,
    // so they add no entry to the six counted above.
    EXPECT_EQ(std::strlen(firstRead), 511u - 6u);
    EXPECT_STREQ(db.GetS(Code("lens"), Code("name")), "Lens");

    // Duplicates are written as often as they exist, each with the first value.
    std::string out = dir.file("out.txt");
    ASSERT_EQ(db.WriteAsc(out.c_str()), 1);
    std::string text = ReadFile(out);
    size_t first = text.find("xgrd 1920\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find("xgrd 1920\n", first + 1), std::string::npos);
    EXPECT_EQ(text.find("xgrd 1280"), std::string::npos);
    EXPECT_NE(text.find("config 'def'\n"), std::string::npos);
    EXPECT_NE(text.find("open \"runs to the end_\"\n"), std::string::npos);
}

TEST(ConfigText, ReadingDoesNotReplaceHeldPairs) {
    TempDir dir;
    std::string path = dir.file("c.txt");
    WriteFile(path, "config 'cam1'\nxgrd 5\nnewp 6\n");
    ConfigDB db;
    db.SetD(Code("cam1"), Code("xgrd"), 1);
    ASSERT_EQ(db.ReadAsc(path.c_str()), 1);
    EXPECT_EQ(db.GetD(Code("cam1"), Code("xgrd")), 1);
    EXPECT_EQ(db.GetD(Code("cam1"), Code("newp")), 6);
    // Three entries, not two: the file's xgrd 5 is added behind the held xgrd 1, which lookups
    // find first.
    EXPECT_EQ(db.EntryCount(), 3);

    // One snapshot serves both failures below, a read of an absent file and a write into a folder
    // that does not exist; neither may change an entry.
    std::string before = Listing(db);
    EXPECT_EQ(db.ReadAsc(dir.file("missing.txt").c_str()), 0);
    EXPECT_NE(std::string(db.LastError()).find("missing.txt"), std::string::npos);
    EXPECT_EQ(db.WriteAsc(dir.file("no/such/folder.txt").c_str()), 0);
    EXPECT_EQ(Listing(db), before);
}

TEST(ConfigText, WriteAndReadBackKeepTheListings) {
    TempDir dir;
    ConfigDB a;
    Fill(a);
    std::string path = dir.file("config.txt");
    ASSERT_EQ(a.WriteAsc(path.c_str()), 1);
    ConfigDB b;
    ASSERT_EQ(b.ReadAsc(path.c_str()), 1);
    // This comparison includes the order of configurations under each parameter. It holds for the
    // entries of Fill, but not for just any database; the random test below therefore sorts those
    // lists.
    EXPECT_EQ(Listing(a), Listing(b));
    EXPECT_EQ(b.GetD(Code("solv"), Code("itrs")), 1e12);
    EXPECT_STREQ(b.GetS(Code("solv"), Code("note")), "uses 'single' quotes");

    // Texts keep printable ASCII only: quotes and other bytes become "_".
    a.SetS(Code("lens"), Code("name"), "say \"hi\"\tnow\xc3\xa9");
    ASSERT_EQ(a.WriteAsc(path.c_str()), 1);
    ConfigDB c;
    ASSERT_EQ(c.ReadAsc(path.c_str()), 1);
    // The replacement is byte for byte: both quotes, the tab and the two bytes of the accented
    // letter each become one "_", so the text keeps its 14 characters.
    EXPECT_STREQ(c.GetS(Code("lens"), Code("name")), "say _hi__now__");
}

TEST(ConfigText, RandomDatabasesKeepContentsExactly) {
    TempDir dir;
    auto& rng = corvex::test::Rng();
    // Codes of letters and digits can be printed and packed again without loss, so each key
    // survives the text file.
    const char* letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    auto code = [&] {
        char s[5];
        for (int i = 0; i < 4; i++) s[i] = letters[rng() % 36];
        s[4] = 0;
        return Code(s);
    };
    for (int round = 0; round < 5; round++) {
        ConfigDB a;
        std::vector<int> confs, params;
        for (int i = 0; i < 6; i++) confs.push_back(code());
        for (int i = 0; i < 20; i++) params.push_back(code());
        // 80 writes spread over at most 6 x 20 = 120 pairs hit some pairs repeatedly, so numbers
        // and texts also overwrite one another.
        for (int i = 0; i < 80; i++) {
            int c = confs[rng() % confs.size()], p = params[rng() % params.size()];
            if (rng() % 3 == 0)
                a.SetS(c, p, ("text " + std::to_string(rng() % 1000)).c_str());
            else
                a.SetD(c, p, static_cast<double>(rng() % 100000) / 64.0);
        }
        std::string path = dir.file("r.txt");
        ASSERT_EQ(a.WriteAsc(path.c_str()), 1);
        ConfigDB b;
        ASSERT_EQ(b.ReadAsc(path.c_str()), 1);
        EXPECT_EQ(a.EntryCount(), b.EntryCount());
        for (int c : confs) {
            // Within one configuration even the order must survive the file, so these lists are
            // compared unsorted.
            EXPECT_EQ(ContentsOf(a, c), ContentsOf(b, c));
            for (int p : ContentsOf(a, c)) {
                // The numbers are multiples of 1/64 (0.015625), which need at most six decimals,
                // so the decimal text can hold them exactly and an exact comparison is fair.
                EXPECT_EQ(a.GetD(c, p), b.GetD(c, p));
                // "-" marks an entry without text. No generated text equals it, so an entry that
                // is a text on one side and a number on the other fails here.
                EXPECT_STREQ(a.GetS(c, p) ? a.GetS(c, p) : "-", b.GetS(c, p) ? b.GetS(c, p) : "-");
            }
        }
        // Configurations are written one after another, so two of them that
        // share a parameter and a bucket may swap places; the sets agree.
        for (int p : params) {
            std::vector<int> la = LocateOf(a, p), lb = LocateOf(b, p);
            std::sort(la.begin(), la.end());
            std::sort(lb.begin(), lb.end());
            EXPECT_EQ(la, lb);
        }
    }
}

// These helpers copy a value's bytes as they lie in memory, so the Le names hold on a
// little-endian host. The Be versions reverse those bytes.
std::string Le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string LeDouble(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string Be32(uint32_t v) { return Le32(__builtin_bswap32(v)); }
std::string BeDouble(double v) {
    uint64_t b;
    // The bits are swapped as an integer, because a reversed double may be a pattern that does not
    // survive being passed around as a floating-point value.
    std::memcpy(&b, &v, 8);
    b = __builtin_bswap64(b);
    return std::string(reinterpret_cast<const char*>(&b), 8);
}

TEST(ConfigBinary, ByteLayoutAndRoundTrip) {
    TempDir dir;
    ConfigDB one;
    one.SetS(Code("cam1"), Code("name"), "Cam");
    std::string path = dir.file("config.bin");
    ASSERT_EQ(one.WriteBin(path.c_str()), 1);
    // An entry is two 4-byte codes, an 8-byte number (0 for a text), a 4-byte length and the text.
    // The length counts the closing zero, so "Cam" has 4 and the file is 4 + 20 + 4 = 28 bytes.
    std::string want =
        "gfcs" + Le32(Code("cam1")) + Le32(Code("name")) + LeDouble(0) + Le32(4) + std::string("Cam\0", 4);
    EXPECT_EQ(corvex::test::Hex(ReadFile(path)), corvex::test::Hex(want));

    ConfigDB a;
    Fill(a);
    ASSERT_EQ(a.WriteBin(path.c_str()), 1);
    ConfigDB b;
    ASSERT_EQ(b.ReadBin(path.c_str()), 1);
    EXPECT_EQ(Listing(a), Listing(b));
    EXPECT_EQ(b.GetD(Code("cam1"), Code("schx")), -3.25e-7);

    // An independent reader of the same bytes.
    if (corvex::test::PythonHas({"struct"})) {
        // "<" asks for little-endian fields without padding, so a head is 4 + 4 + 8 + 4 = 20
        // bytes. The texts are sorted, which keeps the expected line independent of the order of
        // entries in the file.
        std::string got = corvex::test::RunPython(
            "import struct,sys\n"
            "d=open(sys.argv[1],'rb').read()\n"
            "assert d[:4]==b'gfcs'\n"
            "i=4;n=0;texts=[]\n"
            "while i<len(d):\n"
            "  c,p,v,l=struct.unpack_from('<iidi',d,i);i+=20\n"
            "  if l: texts.append(d[i:i+l-1].decode());i+=l\n"
            "  n+=1\n"
            "print(n, '|'.join(sorted(texts)))\n",
            {path});
        EXPECT_EQ(got, "12 Main camera|Wide lens (24mm)|uses 'single' quotes\n");
    }
}

TEST(ConfigBinary, OppositeByteOrderIsSwapped) {
    TempDir dir;
    std::string path = dir.file("be.bin");
    // A number entry with length 0, then a text entry of three bytes. Each numeric field is
    // reversed, the length included, but text bytes keep their order. The file starts with "scfg"
    // instead of "gfcs", and nothing else in it tells the reader to swap.
    WriteFile(path, Be32(ConfigDB::kMagic) + Be32(Code("cam1")) + Be32(Code("xgrd")) + BeDouble(1920.5) +
                        Be32(0) + Be32(Code("cam1")) + Be32(Code("name")) + BeDouble(0) + Be32(3) +
                        std::string("AB\0", 3));
    ConfigDB db;
    ASSERT_EQ(db.ReadBin(path.c_str()), 1);
    EXPECT_EQ(db.GetD(Code("cam1"), Code("xgrd")), 1920.5);
    EXPECT_STREQ(db.GetS(Code("cam1"), Code("name")), "AB");
}

TEST(ConfigBinary, BadFilesAreRefusedAndChangeNothing) {
    TempDir dir;
    ConfigDB src;
    Fill(src);
    std::string good = dir.file("good.bin");
    ASSERT_EQ(src.WriteBin(good.c_str()), 1);
    std::string bytes = ReadFile(good);

    // Entry boundaries: a file cut exactly there is a valid shorter file.
    std::vector<size_t> bounds = {4};
    // The length lies 16 bytes into an entry (4 + 4 + 8), and the next entry starts 20 + len bytes
    // after this one. The boundary at 4 is a file of the magic alone, which reads as an empty
    // database.
    for (size_t at = 4; at < bytes.size();) {
        uint32_t len;
        std::memcpy(&len, bytes.data() + at + 16, 4);
        at += 20 + len;
        bounds.push_back(at);
    }

    ConfigDB held;
    held.SetS(Code("keep"), Code("name"), "kept");
    held.SetD(Code("keep"), Code("xgrd"), 12);
    const std::string before = Listing(held);
    std::string cut = dir.file("cut.bin");
    for (size_t n = 0; n < bytes.size(); n++) {
        WriteFile(cut, bytes.substr(0, n));
        bool boundary = std::find(bounds.begin(), bounds.end(), n) != bounds.end();
        // A successful read appends, so cuts at a boundary go into a scratch database. The others
        // are read into held, which must look the same after each refusal.
        if (boundary) {
            ConfigDB scratch;
            EXPECT_EQ(scratch.ReadBin(cut.c_str()), 1) << n;
        } else {
            EXPECT_EQ(held.ReadBin(cut.c_str()), 0) << n;
            EXPECT_EQ(Listing(held), before) << n;
            EXPECT_GT(std::strlen(held.LastError()), 0u);
        }
    }

    struct Bad {
        std::string bytes;
        const char* why;
    };
    // The second field is a piece of the expected error, so each file must be refused for its own
    // reason. The two "claims" files give a length far beyond the bytes left and a negative one;
    // the last file ends four bytes before its entry head is complete.
    const Bad bad[] = {
        {"gfcx" + bytes.substr(4), "wrong magic"},
        {"", "too short"},
        {"gfcs" + Le32(1) + Le32(2) + LeDouble(0) + Le32(0x7fffffff) + "abc", "claims"},
        {"gfcs" + Le32(1) + Le32(2) + LeDouble(0) + Le32(static_cast<uint32_t>(-5)) + "abcde", "claims"},
        {"gfcs" + Le32(1) + Le32(2) + LeDouble(0), "cut short"},
    };
    for (const Bad& b : bad) {
        WriteFile(cut, b.bytes);
        EXPECT_EQ(held.ReadBin(cut.c_str()), 0) << b.why;
        EXPECT_NE(std::string(held.LastError()).find(b.why), std::string::npos) << held.LastError();
        EXPECT_EQ(Listing(held), before);
    }
    EXPECT_EQ(held.ReadBin(dir.file("absent.bin").c_str()), 0);
    EXPECT_EQ(Listing(held), before);

    // A text without its closing zero is taken as it stands.
    WriteFile(cut, "gfcs" + Le32(Code("cam1")) + Le32(Code("name")) + LeDouble(0) + Le32(3) + "xyz");
    ConfigDB loose;
    ASSERT_EQ(loose.ReadBin(cut.c_str()), 1);
    // The length is 3 and no zero follows, so the last byte belongs to the text and must not be
    // dropped as a terminator.
    EXPECT_STREQ(loose.GetS(Code("cam1"), Code("name")), "xyz");

    // A good file read into a database appends to what it holds.
    ASSERT_EQ(held.ReadBin(good.c_str()), 1);
    EXPECT_EQ(held.EntryCount(), 2 + src.EntryCount());
    // The previous read into held failed on the absent file, so the empty text shows that a
    // success clears the old error.
    EXPECT_STREQ(held.LastError(), "");
}

TEST(ConfigFiles, ReadFromPrefersTheTextFile) {
    TempDir dir;
    ConfigDB db;
    EXPECT_EQ(db.ReadFrom(dir.path().c_str()), 0);  // neither file

    ConfigDB src;
    Fill(src);
    ASSERT_EQ(src.WriteBin(dir.file("config.bin").c_str()), 1);
    ASSERT_EQ(db.ReadFrom(dir.path().c_str()), 1);
    EXPECT_EQ(Listing(db), Listing(src));

    WriteFile(dir.file("config.txt"), "config 'only'\nxgrd 3\n");
    ConfigDB fromText;
    ASSERT_EQ(fromText.ReadFrom(dir.path().c_str()), 1);
    // One entry, not 13: the twelve of the binary file are not merged in when the text file
    // exists.
    EXPECT_EQ(fromText.EntryCount(), 1);
    // The binary file now holds what the text file gave.
    ConfigDB bin;
    ASSERT_EQ(bin.ReadBin(dir.file("config.bin").c_str()), 1);
    EXPECT_EQ(Listing(bin), Listing(fromText));
}

// A write that fails part way (here a file-size limit, as a full disk would)
// reports the failure and leaves the file it was replacing whole.
TEST(ConfigFiles, AFailedWriteKeepsTheOldFile) {
    // Pairs each file form with its reader, so both go through the same steps below.
    struct Writer {
        const char* name;
        std::function<int(const ConfigDB&, const char*)> write;
        std::function<int(ConfigDB&, const char*)> read;
    };
    const Writer writers[] = {
        {"text", [](const ConfigDB& db, const char* p) { return db.WriteAsc(p); },
         [](ConfigDB& db, const char* p) { return db.ReadAsc(p); }},
        {"binary", [](const ConfigDB& db, const char* p) { return db.WriteBin(p); },
         [](ConfigDB& db, const char* p) { return db.ReadBin(p); }},
    };
    ConfigDB old;
    Fill(old);
    ConfigDB big;
    // 400 texts of 60 characters are at least 24000 bytes in either form, far past the 4096-byte
    // limit set below, so the write cannot finish.
    for (int i = 0; i < 400; i++) big.SetS(Code("big1"), 1000 + i, std::string(60, 'a' + i % 26).c_str());
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        const std::string path = dir.file("config");
        ASSERT_EQ(w.write(old, path.c_str()), 1);
        const std::string before = ReadFile(path);
        const pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
        // A file-size limit holds for the whole process, so it is set in a child; the parent can
        // go on writing files.
        if (child == 0) {
            // Going past the limit raises SIGXFSZ, which by default ends the process. With the
            // signal ignored the write call fails instead, and the writer gets the chance to
            // report it.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            // _exit leaves without running the exit handlers or flushing the stdio buffers copied
            // from the parent. Status 0 means that the writer reported the failure.
            _exit(w.write(big, path.c_str()) == 0 ? 0 : 1);
        }
        // -1 does not decode as a normal exit, so the check below fails if waitpid never fills it
        // in.
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write said it succeeded";
        EXPECT_EQ(ReadFile(path), before);
        ConfigDB back;
        ASSERT_EQ(w.read(back, path.c_str()), 1);
        EXPECT_EQ(Listing(back), Listing(old));
        int files = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
        EXPECT_EQ(files, 1) << "a temporary was left behind";

        // A device is written in place, not replaced.
        EXPECT_EQ(w.write(big, "/dev/null"), 1);
        struct stat st;
        ASSERT_EQ(stat("/dev/null", &st), 0);
        // Renaming a finished temporary over the path would leave a regular file there, so the
        // node must still be a character device.
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

}  // namespace
