/*
 * Tests a registry kept in a text file, both through the Reg* calls and through FileRegistry
 * directly. The calls change one shared table; closing the last open key writes that table to the
 * named file if it is dirty, and Read parses such text back into entries. A line holds a type in
 * eight hex digits, then key path, value name, write time and data, each led by a six-digit hex
 * count of its decoded bytes. Python scripts and a local escaper supply the expected bytes, so the
 * format is not checked against its own writer.
 */
#include "engine/platform/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/testsupport.h"

using corvex::test::ReadFile;
using corvex::test::Rng;
using corvex::test::RunPython;
using corvex::test::TempDir;
using corvex::test::UserFolder;
using corvex::test::WriteFile;

namespace {

// Independent reading of the file format: one JSON-free line per entry with
// every field in hex, or "BAD <line>" for a line the format does not allow.
const char* kPythonParser = R"PY(
import sys
data = open(sys.argv[1], 'rb').read()
def counted(line, pos):
    n = int(line[pos:pos + 6], 16); pos += 6
    out = bytearray()
    for _ in range(n):
        if line[pos:pos + 1] == b'#':
            h = line[pos + 1:pos + 3]
            assert len(h) == 2 and h == h.lower()
            out.append(int(h, 16)); pos += 3
        else:
            c = line[pos]
            assert 0x20 <= c < 0x80
            out.append(c); pos += 1
    return bytes(out), pos
assert data.endswith(b'\n') or not data
for i, line in enumerate(data.split(b'\n')[:-1]):
    assert line[8:9] == b' ' and line[:8] == line[:8].lower()
    fields = [format(int(line[:8], 16), 'x')]
    pos = 9
    for k in range(4):
        f, pos = counted(line, pos)
        fields.append(f.hex() or '-')
        if k < 3:
            assert line[pos:pos + 1] == b' '; pos += 1
    assert pos == len(line)
    print(' '.join(fields))
)PY";

// A random registry file written by Python: every byte value in the data, '#'
// and high bytes in names, key and value entries.
const char* kPythonWriter = R"PY(
import sys, random
rng = random.Random(int(sys.argv[2]))
def esc(b):
    return format(len(b), '06x') + ''.join(
        '#%02x' % c if c < 0x20 or c >= 0x80 or c == 0x23 else chr(c) for c in b)
def text():
    return bytes(rng.choice(b'abcXYZ# \\_.-\x01\x7f\x80\xe9\xff') for _ in range(rng.randint(1, 30)))
out = []
for i in range(int(sys.argv[3])):
    key = b'HKLM\\' + text() + b'\0'
    name = b'' if rng.random() < 0.3 else text() + b'\0'
    time = bytes(rng.randrange(256) for _ in range(8))
    data = bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 4, 50, 300])))
    typ = rng.choice([0, 1, 3, 4, 0xffffffff, rng.randrange(2**32)])
    out.append('%08x %s %s %s %s\n' % (typ, esc(key), esc(name), esc(time), esc(data)))
open(sys.argv[1], 'wb').write(''.join(out).encode('latin-1'))
)PY";

// Builds one counted field as the file should hold it. The count is of bytes before escaping, so
// the two bytes 0x0A and '#' become "000002#0a#23". Byte 0x7f is written raw, as the Python writer
// does.
std::string Esc(const std::string& bytes) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06x", static_cast<unsigned>(bytes.size()));
    std::string out = buf;
    // The bytes must be unsigned: where char is signed, 0xE9 would turn negative and print as
    // ffffffe9 instead of e9.
    for (unsigned char c : bytes) {
        if (c < 0x20 || c >= 0x80 || c == '#') {
            std::snprintf(buf, sizeof buf, "#%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string HexOf(const void* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<const unsigned char*>(p)[i];
        s += d[c >> 4];
        s += d[c & 15];
    }
    // An empty field prints as "-" so it still takes a place in the space-separated line, matching
    // the Python parser.
    return n ? s : "-";
}

// The table as the Python parser prints it.
std::string Describe(const FileRegistry& reg) {
    // Any change to this layout has to be made in the Python parser's print as well, because the
    // two outputs are compared as whole strings.
    std::string out;
    char type[16];
    for (int i = 0; i < reg.Count(); i++) {
        const RegistryEntry* e = reg.Entry(i);
        std::snprintf(type, sizeof type, "%x", e->type);
        out += type;
        // The terminating NUL is part of the stored string, hence the + 1: "HKLM\A" is seven bytes
        // in the file.
        out += " " + HexOf(e->keyPath, std::strlen(e->keyPath) + 1);
        // A null value name marks the key's own entry, which the file stores as a name of length
        // zero.
        out += " " + (e->valueName ? HexOf(e->valueName, std::strlen(e->valueName) + 1) : std::string("-"));
        out += " " + HexOf(&e->writeTime, 8);
        out += " " + HexOf(e->data, e->dataLength) + "\n";
    }
    return out;
}

// The table is a single instance shared by the whole process, so it is emptied before and after
// each test. Clearing comes before naming the file because naming a file that exists brings its
// entries into the table.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        FileRegistry::Instance().Clear();
        path_ = UserFolder() + "/registry";
        SetRegistryFileName(path_.c_str());
    }
    void TearDown() override { FileRegistry::Instance().Clear(); }
    FileRegistry& reg() { return FileRegistry::Instance(); }

    HKEY Create(HKEY parent, const char* sub, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a key. On failure the caller gets whatever the call left in key,
        // which starts as null.
        EXPECT_EQ(RegCreateKeyEx(parent, sub, 0, nullptr, 0, 0, nullptr, &key, disposition), 0);
        return key;
    }

    std::string path_;
};

TEST_F(Registry, DefaultValueOfANewKeyMakesOneExactLine) {
    DWORD disposition = 0;
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", &disposition);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(disposition, 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(key), "HKLM\\SOFTWARE\\X");
    // The length 6 counts the NUL after "hello", and the NUL then appears in the file as #00.
    ASSERT_EQ(RegSetValueEx(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>("hello"), 6), 0);
    EXPECT_EQ(reg().Count(), 1);  // the empty name sets the key's own entry
    // The stamp differs from run to run, so it is read back after the value is set and before the
    // close, then built into the expected line.
    FILETIME written;
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, &written),
              0);
    EXPECT_EQ(GetFileAttributes(path_.c_str()), 0xFFFFFFFFu);  // nothing written while open
    ASSERT_EQ(RegCloseKey(key), 0);

    // The path has 15 characters and a NUL, 16 bytes in all, hence the count 000010 in hex. The
    // count 000000 that follows is the empty name of the key's own entry.
    std::string want = "00000001 000010HKLM\\SOFTWARE\\X#00 000000 " +
                       Esc(std::string(reinterpret_cast<const char*>(&written), 8)) + " 000006hello#00\n";
    EXPECT_EQ(ReadFile(path_), want);
    EXPECT_FALSE(reg().dirty);

    // The Python reader agrees, and the stamp is the current time.
    std::string parsed = RunPython(std::string(kPythonParser) + R"PY(
import time
ft = int.from_bytes(bytes.fromhex(fields[3]), 'little')
now = time.time_ns() // 100 + 116444736000000000
print('AGE_OK' if 0 <= now - ft < 600000000 else 'AGE_BAD')
)PY",
                                   {path_});
    // The first search covers type 1, the key path in hex and the "-" of the empty name; the
    // second starts after the stamp, which varies. AGE_OK means the stamp is less than 60 seconds
    // old, as 600000000 units of 100 ns make a minute.
    EXPECT_NE(parsed.find("1 484b4c4d5c534f4654574152455c5800 - "), std::string::npos) << parsed;
    EXPECT_NE(parsed.find(" 68656c6c6f00\nAGE_OK\n"), std::string::npos) << parsed;
}

TEST_F(Registry, EscapesAndCountedLengths) {
    HKEY key = Create(HKEY_CURRENT_USER, "ABCDEFGHIJKLMNO");  // 20-character key path
    // A control byte, the escape character itself and a high byte are escaped, while the space
    // goes out raw. The line therefore ends in a blank that belongs to the data, and trimming
    // lines on reading would lose it.
    const BYTE data[] = {0x0A, 0x23, 0xE9, 0x20};
    ASSERT_EQ(RegSetValueEx(key, "v", 0, REG_BINARY, data, 4), 0);
    RegCloseKey(key);
    std::string text = ReadFile(path_);
    // "HKCU\" and 15 letters make 20 characters, 21 with the NUL, which is 15 in hex. The key's
    // own entry and the value "v" are separate lines that repeat the same path.
    EXPECT_NE(text.find("000015HKCU\\ABCDEFGHIJKLMNO#00 000000 "), std::string::npos) << text;
    EXPECT_NE(text.find("00000003 000015HKCU\\ABCDEFGHIJKLMNO#00 000002v#00 000008"), std::string::npos);
    EXPECT_NE(text.find(" 000004#0a#23#e9 \n"), std::string::npos) << text;
}

TEST_F(Registry, QueryValueCodes) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "S");
    RegSetValueEx(key, "name", 0, REG_SZ, reinterpret_cast<const BYTE*>("hello"), 6);
    BYTE buf[16] = {};
    // The value needs 6 bytes and the buffer offers 4, so the answer is 234 (more data). The size
    // stays at 4 but the type is still filled in.
    DWORD type = 0, size = 4;
    EXPECT_EQ(RegQueryValueEx(key, "name", nullptr, &type, buf, &size), 234);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, REG_SZ);
    // With no buffer the call reports the needed size, even though the size passed in was 0.
    size = 0;
    EXPECT_EQ(RegQueryValueEx(key, "name", nullptr, nullptr, nullptr, &size), 0);
    EXPECT_EQ(size, 6u);
    size = sizeof buf;
    EXPECT_EQ(RegQueryValueEx(key, "name", nullptr, nullptr, buf, &size), 0);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "hello");
    EXPECT_EQ(RegQueryValueEx(key, "other", nullptr, &type, buf, &size), 6);
    EXPECT_EQ(RegQueryValueEx(key, "Name", nullptr, &type, buf, &size), 6);  // case matters
    // Without a size pointer the call has no buffer limit to go by and answers 6, the code also
    // given for a missing value and a null key.
    EXPECT_EQ(RegQueryValueEx(key, "name", nullptr, &type, buf, nullptr), 6);
    EXPECT_EQ(RegQueryValueEx(nullptr, "name", nullptr, &type, buf, &size), 6);

    // Replacing a value keeps one entry; the key entry has no data.
    RegSetValueEx(key, "name", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4);
    // The two entries are the key's own and "name"; a replacement that appended would make three.
    EXPECT_EQ(reg().Count(), 2);
    size = sizeof buf;
    EXPECT_EQ(RegQueryValueEx(key, nullptr, nullptr, &type, buf, &size), 0);
    EXPECT_EQ(size, 0u);
    // A length without data is refused, as is setting a value on a null key.
    EXPECT_EQ(RegSetValueEx(key, "x", 0, REG_BINARY, nullptr, 5), 6);
    EXPECT_EQ(RegSetValueEx(nullptr, "x", 0, REG_BINARY, buf, 1), 6);
    RegCloseKey(key);
}

TEST_F(Registry, KeysOpenCreateAndCount) {
    EXPECT_EQ(reg().openKeys, 0);
    // The handle starts non-null so that finding null afterwards proves the failed call wrote to
    // it.
    HKEY missing = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Nope", 0, 0, &missing), 6);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(reg().openKeys, 0);

    HKEY out = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegCreateKeyEx(nullptr, "A", 0, nullptr, 0, 0, nullptr, &out, nullptr), 6);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(reg().Count(), 0);

    HKEY a = Create(HKEY_LOCAL_MACHINE, "A");
    DWORD disposition = 0;
    // B is created relative to a, and a key handle reads as its full path from the root prefix
    // down. Disposition 1 means created; 2, further down, means the key was already there.
    HKEY b = Create(a, "B", &disposition);
    EXPECT_EQ(disposition, 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(b), "HKLM\\A\\B");
    HKEY again = Create(HKEY_LOCAL_MACHINE, "A\\B", &disposition);
    EXPECT_EQ(disposition, 2u);
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "A\\B", &opened), 0);
    HKEY self = nullptr;
    EXPECT_EQ(RegOpenKeyEx(a, nullptr, 0, 0, &self), 0);  // null sub-key: the parent itself
    EXPECT_STREQ(reinterpret_cast<const char*>(self), "HKLM\\A");
    // The count is of open handles, not of distinct keys: a, b, again, opened and self make five
    // although they name two keys.
    EXPECT_EQ(reg().openKeys, 5);
    HKEY other = nullptr;
    EXPECT_EQ(RegOpenKey(HKEY_CURRENT_USER, "A", &other), 6);  // other root
    EXPECT_EQ(other, nullptr);

    // HKEY_USERS shares the classes-root prefix.
    HKEY users = Create(HKEY_USERS, "U");
    EXPECT_STREQ(reinterpret_cast<const char*>(users), "HKCR\\U");
    HKEY classes = nullptr;
    EXPECT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, "U", &classes), 0);

    // Adding users and classes brings the open handles to seven, and closing all seven must return
    // the count to 0, the state in which a close may write the file.
    for (HKEY k : {a, b, again, opened, self, users, classes}) EXPECT_EQ(RegCloseKey(k), 0);
    EXPECT_EQ(reg().openKeys, 0);
    EXPECT_EQ(RegCloseKey(nullptr), 0);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), 0);  // roots are not freed
    EXPECT_EQ(reg().openKeys, 0);
}

TEST_F(Registry, OnlyTheLastCloseWrites) {
    HKEY a = Create(HKEY_LOCAL_MACHINE, "A");
    HKEY b = Create(HKEY_LOCAL_MACHINE, "B");
    RegSetValueEx(b, "v", 0, REG_BINARY, reinterpret_cast<const BYTE*>("1"), 1);
    ASSERT_EQ(RegCloseKey(a), 0);
    // 0xFFFFFFFF is the attribute answer for a file that does not exist, so closing a while b was
    // open wrote nothing.
    EXPECT_EQ(GetFileAttributes(path_.c_str()), 0xFFFFFFFFu);
    ASSERT_EQ(RegCloseKey(b), 0);
    EXPECT_NE(GetFileAttributes(path_.c_str()), 0xFFFFFFFFu);
    std::string text = ReadFile(path_);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);  // keys A and B, value v
    // Opening and closing without a change writes nothing.
    std::remove(path_.c_str());
    // The file has just been removed, so a needless write would show as the file coming back.
    HKEY c = nullptr;
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "A", &c), 0);
    RegCloseKey(c);
    EXPECT_EQ(GetFileAttributes(path_.c_str()), 0xFFFFFFFFu);
}

TEST_F(Registry, FailedWriteStaysDirtyAndRetries) {
    TempDir dir;
    // The folder "later" does not exist yet, which makes the write fail until it is created below.
    std::string path = dir.file("later/registry");
    SetRegistryFileName(path.c_str());
    HKEY key = Create(HKEY_LOCAL_MACHINE, "K");
    RegSetValueEx(key, "v", 0, REG_BINARY, reinterpret_cast<const BYTE*>("x"), 1);
    // A failed write is reported by the close, yet the handle is given up all the same: the later
    // open and close of K is again the last close and writes.
    EXPECT_EQ(RegCloseKey(key), 6);
    EXPECT_TRUE(reg().dirty);
    EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), 6);
    ASSERT_TRUE(CreateDirectory(dir.file("later").c_str(), nullptr));
    EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), 0);
    EXPECT_TRUE(reg().dirty);  // a flush leaves the flag alone
    std::remove(path.c_str());
    // With the file removed, its return after this close proves that the dirty flag left set by
    // the flush caused another write.
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "K", &again), 0);
    EXPECT_EQ(RegCloseKey(again), 0);
    EXPECT_FALSE(reg().dirty);
    EXPECT_NE(ReadFile(path).find("000002v#00"), std::string::npos);
}

TEST_F(Registry, RandomFilesRoundTripByteExact) {
    for (int seed = 1; seed <= 5; seed++) {
        // Reading appends to the table, so without this the counts would include the previous
        // seed's entries.
        reg().Clear();
        std::string file = UserFolder() + "/registry" + std::to_string(seed);
        RunPython(kPythonWriter, {file, std::to_string(seed), std::to_string(seed * 40)});
        std::string original = ReadFile(file);
        ASSERT_FALSE(original.empty());
        SetRegistryFileName(file.c_str());
        EXPECT_EQ(reg().Count(), seed * 40);
        EXPECT_FALSE(reg().dirty);
        // First the loaded table must match the independent parser field by field. Then the file
        // is deleted and flushed again, which writes even though the table is not dirty, and must
        // give the same bytes.
        EXPECT_EQ(Describe(reg()), RunPython(kPythonParser, {file}));
        std::remove(file.c_str());
        ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), 0);
        EXPECT_EQ(ReadFile(file), original) << "seed " << seed;
    }
    // Values read back through the API hold every byte.
    const RegistryEntry* e = nullptr;
    // The loop does not stop at a match, so e ends as the last entry holding 300 bytes in the
    // table of seed 5, which has 200 entries.
    for (int i = 0; i < reg().Count(); i++)
        if (reg().Entry(i)->dataLength == 300) e = reg().Entry(i);
    ASSERT_NE(e, nullptr);
    // Drops the five characters "HKLM\", because the root handle puts that prefix back when the
    // key is opened.
    std::string sub = std::string(e->keyPath).substr(5);
    HKEY key = Create(HKEY_LOCAL_MACHINE, sub.c_str());
    // The first entry for a path wins, so look up by the exact entry when it is the first.
    BYTE buf[300];
    DWORD size = sizeof buf;
    DWORD type;
    if (reg().Find(e->keyPath, e->valueName) == e) {
        ASSERT_EQ(RegQueryValueEx(key, e->valueName, nullptr, &type, buf, &size), 0);
        EXPECT_EQ(size, 300u);
        EXPECT_EQ(std::memcmp(buf, e->data, 300), 0);
        EXPECT_EQ(type, e->type);
    }
    RegCloseKey(key);
}

TEST_F(Registry, DamagedFilesLoadWhatTheyCan) {
    const std::string good1 = "00000001 000007HKLM\\A#00 000000 000008ABCDEFGH 000003abc\n";
    const std::string good2 =
        "00000004 000007HKLM\\B#00 000002v#00 000008#00#01#02#03#04#05#06#07 000004#01#00#00#00\n";
    // The last member is the number of entries that must survive. A malformed line costs that line
    // alone and reading resumes after the next newline, so "absurd data length" still yields 2. A
    // time field of the wrong length is tolerated, but a missing key path is not.
    struct Case {
        const char* what;
        std::string text;
        int entries;
    } cases[] = {
        {"intact", good1 + good2, 2},
        {"bad escape", good1 + "00000001 000007HKLM\\#zz#00 000000 000008ABCDEFGH 000000\n" + good2, 2},
        {"escape cut at line end", good1 + "00000001 000007HKLM\\C#0", 1},
        {"cut line", good1 + good2.substr(0, 40), 1},
        {"cut inside a length", good1 + "00000001 0000", 1},
        {"absurd data length", good1 + "00000001 000007HKLM\\C#00 000000 000008ABCDEFGH ffffffabc\n" + good2,
         2},
        {"absurd key length", "00000001 ffffffHKLM\n" + good2, 1},
        {"no key path", "00000001 000000 000000 000008ABCDEFGH 000000\n" + good2, 1},
        {"non-hex type", "zzzzzzzz 000007HKLM\\A#00 000000 000008ABCDEFGH 000000\n" + good2, 1},
        {"type too long", "123456789 000007HKLM\\A#00 000000 000008ABCDEFGH 000000\n" + good2, 1},
        {"short time field", "00000001 000007HKLM\\D#00 000000 000003XYZ 000000\n", 1},
        {"long time field", "00000001 000007HKLM\\E#00 000000 00000cABCDEFGHIJKL 000000\n", 1},
        {"blank lines and CRLF", "\n\n" + good1.substr(0, good1.size() - 1) + "\r\n\n", 1},
        {"NUL bytes",
         std::string("\0\0\0\n", 4) + good1 + std::string("0000") + '\0' + "1 000006" + "\n" + good2, 2},
        {"raw newline inside a string", "00000001 000006HK\nLM\\A#00 000000 000008ABCDEFGH 000000\n" + good2,
         1},
        {"empty file", "", 0},
    };
    for (auto& c : cases) {
        FileRegistry r;
        int added = r.Read(c.text.data(), c.text.size());
        EXPECT_EQ(added, c.entries) << c.what;
        EXPECT_EQ(r.Count(), c.entries) << c.what;
        // Dropping bad lines must not count as a change, or the next last close would rewrite the
        // user's file without them.
        EXPECT_FALSE(r.dirty) << c.what;
        for (int i = 0; i < r.Count(); i++) EXPECT_NE(r.Entry(i)->keyPath, nullptr);
    }
    FileRegistry r;
    std::string shortTime = "00000001 000007HKLM\\D#00 000000 000003XYZ 000000\n";
    r.Read(shortTime.data(), shortTime.size());
    // The three bytes X, Y, Z (58, 59, 5A in hex) fill the low end of the time and the rest is
    // zero, giving 0x5A5958.
    EXPECT_EQ(FileTimeToU64(r.Entry(0)->writeTime), 0x5A5958u);
    std::string longTime = "00000001 000007HKLM\\E#00 000000 00000cABCDEFGHIJKL 000002zz\n";
    // This second Read adds to the same table, so its entry is number 1. Of the 12 time bytes the
    // first 8 are kept and the other 4 are skipped, which leaves the data field "zz" readable.
    r.Read(longTime.data(), longTime.size());
    EXPECT_EQ(std::memcmp(&r.Entry(1)->writeTime, "ABCDEFGH", 8), 0);
    EXPECT_EQ(r.Entry(1)->dataLength, 2u);

    // Loading a damaged file and closing keys without a change leaves it alone.
    std::string damaged = good1 + "00000001 000007HKLM\\#zz";
    WriteFile(path_, damaged);
    reg().Clear();
    SetRegistryFileName(path_.c_str());
    EXPECT_EQ(reg().Count(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "A", &key), 0);
    RegCloseKey(key);
    EXPECT_EQ(ReadFile(path_), damaged);
}

TEST_F(Registry, MutatedFilesNeverCrash) {
    std::string file = UserFolder() + "/fuzz";
    RunPython(kPythonWriter, {file, "77", "30"});
    std::string original = ReadFile(file);
    int lines = 0;
    for (char c : original) lines += c == '\n';
    std::uniform_int_distribution<size_t> pos(0, original.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255), kind(0, 3);
    for (int round = 0; round < 400; round++) {
        std::string text = original;
        int edits = 1 + round % 8;
        for (int e = 0; e < edits && !text.empty(); e++) {
            // Edits change the length, so a position drawn for the original text is reduced to the
            // current one. The loop's empty check keeps this from dividing by zero after a cut at
            // position 0.
            size_t p = pos(Rng()) % text.size();
            switch (kind(Rng())) {
                case 0:
                    text.resize(p);
                    break;
                case 1:
                    text[p] = static_cast<char>(byte(Rng()));
                    break;
                case 2:
                    // Inserts a character that matters to the format: the escape mark, a newline,
                    // a space or a hex digit. The remainder by 5 leaves out the literal's own NUL.
                    text.insert(p, 1, "#\n f0"[byte(Rng()) % 5]);
                    break;
                default:
                    text.erase(p, 1);
                    break;
            }
        }
        FileRegistry r;
        int added = r.Read(text.data(), text.size());
        // One edit can add at most one newline and so at most one more line, which bounds the
        // entries that can be read.
        EXPECT_LE(added, lines + edits);
        for (int i = 0; i < r.Count(); i++) ASSERT_NE(r.Entry(i)->keyPath, nullptr);
        r.Format();  // a loaded table always writes
    }
    std::string noise(20000, 0);
    for (auto& c : noise) c = static_cast<char>(byte(Rng()));
    FileRegistry r;
    // Pure noise has no expected count; Read just has to get through it.
    r.Read(noise.data(), noise.size());
}

TEST_F(Registry, ConcurrentWritersLoseNothing) {
    std::vector<std::thread> threads;
    // Each thread works under its own key, T0 to T7, and reopens it for every value. Closes that
    // happen to be the last one write the file in the middle of the run, while other threads go on
    // changing the table.
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 40; i++) {
                HKEY key = nullptr;
                std::string sub = "T" + std::to_string(t);
                RegCreateKeyEx(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr);
                std::string name = "v" + std::to_string(i);
                RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4);
                RegCloseKey(key);
            }
        });
    for (auto& th : threads) th.join();
    // Each thread leaves 40 values and one key entry, 41 in all, as creating an existing key again
    // adds nothing; eight threads make 328.
    EXPECT_EQ(reg().Count(), 8 * 41);
    EXPECT_EQ(reg().openKeys, 0);
    // A separate table reads the file, so this checks what the final close wrote and not what is
    // in memory.
    FileRegistry loaded;
    std::string text = ReadFile(path_);
    EXPECT_EQ(loaded.Read(text.data(), text.size()), 8 * 41);
}

}  // namespace
