// Damaged and hostile node-table files: each is refused with a message that
// names the fault, never read outside a buffer, never allocated from an
// unchecked count, and never costs a store the tree it held.

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "engine/scenedb/scene.h"
#include "testsupport/bounded_run.h"
#include "testsupport/store_fixtures.h"
#include "testsupport/testsupport.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {

using corvex::test::ReadFile;
using corvex::test::Rng;
using corvex::test::TempDir;
using corvex::test::WriteFile;

std::string Data(const char* name) { return std::string(CORVEX_TEST_DATA) + "/" + name; }

// Damage before the last record fails the load with a message naming it;
// damage after it (a gzip trailer that is cut, or whose check value or length
// is wrong) loads the whole scene and is counted in crc_error_count.
TEST(NodeFileHostile, KeptFixturesLoadOrFailByWhereTheDamageLies) {
    const struct {
        const char* file;
        int result;
        int crc;
        const char* message;  // null: any non-empty text
    } cases[] = {
        // Counts past what the file can hold are refused before anything is read.
        {"count_beyond_data.cxi", 0, 0, "a table of 2147483647 children is more than the file holds"},
        {"list_count_beyond_data.cxi", 0, 0,
         "a list of 2147483647 elements of 1572 bytes is more than the file holds"},
        {"datum_size_beyond_data.cxi", 0, 0, "a datum of 2147483647 bytes is more than the file holds"},
        {"negative_type_code.cxi", 0, 0, "bad node type code -3"},
        {"zero_element_length.cxi", 0, 0, "bad element length 0 for a list of type 3"},
        {"short_element_for_type.cxi", 0, 0, "bad element length 4 for a list of type 24"},
        {"list_beyond_file.cxi", 0, 0, "a list of 268435456 elements of 4 bytes is more than the file holds"},
        {"old_shot_eccentricity_count.cxi", 0, 0, "bad element length 0 for a list of type 24"},
        {"old_object_fov_count.cxi", 0, 0, "bad element length 0 for a list of type 11"},
        {"old_shot_eccentricity_chars.cxi", 1, 0, ""},
        {"negative_element_length.cxi", 0, 0, "bad element length -1"},
        {"huge_element_length.cxi", 0, 0, "bad element length 2147483647"},
        {"negative_child_count.cxi", 0, 0, "bad child count -2"},
        {"negative_element_count.cxi", 0, 0, "bad element count -1"},
        {"negative_datum_size.cxi", 0, 0, "bad datum size -4"},
        {"deep_nesting.cxi", 0, 0, "tables nested deeper than 100 levels"},
        {"short_root.cxi", 0, 0, "the file is too short to hold a node table"},
        {"damaged_before_last_record.cxi", 0, 1, "the file is damaged: invalid block type"},
        {"bad_crc.cxi", 1, 1, ""},
        {"bad_length.cxi", 1, 1, ""},
        {"cut_trailer.cxi", 1, 1, ""},
        {"not_gzip.cxi", 0, 0, nullptr},
        {"no_such_file.cxi", 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Scene s;
        EXPECT_EQ(s.Load(Data(c.file).c_str()), c.result);
        EXPECT_EQ(crc_error_count, c.crc);
        if (c.message)
            EXPECT_STREQ(load_error_message, c.message);
        else
            EXPECT_STRNE(load_error_message, "");
        // Whatever was read stays a sound tree.
        s.DumpText();
        s.Size();
    }
    // The data of a file damaged only after its last record is all there.
    for (const char* file : {"cut_trailer.cxi", "bad_crc.cxi", "bad_length.cxi"}) {
        SCOPED_TRACE(file);
        Scene s;
        ASSERT_EQ(s.Load(Data(file).c_str()), 1);
        EXPECT_EQ(s.GetI(0), 42);
    }
}

// The three kept scenes damaged only after their last record, each loaded
// whole with its one damaged check counted.
bool AllDamagedTrailersLoad() {
    int loaded = 0;
    for (const char* file : {"cut_trailer.cxi", "bad_crc.cxi", "bad_length.cxi"}) {
        Scene s;
        loaded += s.Load(Data(file).c_str()) == 1 && crc_error_count == 1 && s.GetI(0) == 42;
    }
    return loaded == 3;
}

// The salvage of a scene damaged after its last record needs room for the
// inflated data, and the system's temporary folder may be unwritable (a
// sandbox): the scene must load all the same. Run in a child with its own
// mount table and a read-only /tmp.
TEST(NodeFileHostile, DamagedTrailerLoadsWithoutAWritableTmp) {
    const pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/tmp", "tmpfs", MS_RDONLY, nullptr) != 0)
            _exit(77);
        _exit(AllDamagedTrailersLoad() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount table for the child";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A kernel without files in memory (or a sandbox that refuses them): the
// salvage goes through the temporary folder instead. Run in a child whose
// memfd_create fails with ENOSYS.
TEST(NodeFileHostile, DamagedTrailerLoadsWithoutFilesInMemory) {
#if defined(__x86_64__)
    constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
    GTEST_SKIP() << "no seccomp filter for this architecture";
    constexpr unsigned kArch = 0;
#endif
    const pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_memfd_create, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(77);
        if (syscall(SYS_memfd_create, "probe", 0) != -1 || errno != ENOSYS) _exit(78);
        _exit(AllDamagedTrailersLoad() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no seccomp filter for the child";
    ASSERT_NE(WEXITSTATUS(status), 78) << "the filter did not refuse memfd_create";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#if defined(__SANITIZE_ADDRESS__)
size_t gLargest = 0;
bool gWatching = false;
void WatchMalloc(const volatile void*, size_t size) {
    if (gWatching && size > gLargest) gLargest = size;
}
void WatchFree(const volatile void*) {}
#endif

// A count far beyond the data must not be trusted for an allocation: the
// largest block asked for stays near what the file really holds.
TEST(NodeFileHostile, CountsBeyondTheDataAllocateLittle) {
#if defined(__SANITIZE_ADDRESS__)
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(WatchMalloc, WatchFree) != 0;
    ASSERT_TRUE(installed);
    for (const char* file :
         {"count_beyond_data.cxi", "list_count_beyond_data.cxi", "datum_size_beyond_data.cxi"}) {
        SCOPED_TRACE(file);
        Scene s;
        gLargest = 0;
        gWatching = true;
        EXPECT_EQ(s.Load(Data(file).c_str()), 0);
        gWatching = false;
        EXPECT_LE(gLargest, size_t(2) << 20);
    }
#else
    GTEST_SKIP() << "allocation sizes are watched in the sanitizer build";
#endif
}

TEST(NodeFileHostile, AFailedLoadKeepsWhatTheStoreHeld) {
    Scene full;
    full.SetI(7, 0);
    const std::string before(full.DumpText());
    EXPECT_EQ(full.Load(Data("count_beyond_data.cxi").c_str()), 0);
    EXPECT_EQ(std::string(full.DumpText()), before);
    // An empty store keeps what was read before the fault: the table whose
    // count is the fault, with nothing under it.
    Scene empty;
    EXPECT_EQ(empty.Load(Data("count_beyond_data.cxi").c_str()), 0);
    EXPECT_EQ(empty.GetType(0), kNodeTable);
    EXPECT_EQ(empty.GetCount(0), 0);
}

class Truncation : public ::testing::Test {
protected:
    void SetUp() override {
        corvex::test::FillEveryValueType(s, Rng());
        ASSERT_EQ(s.SaveLevel(dir.file("whole.cxi").c_str(), 9), 1);
        packed = ReadFile(dir.file("whole.cxi"));
        raw = corvex::test::Gunzip(dir.file("whole.cxi"));
        ASSERT_GT(raw.size(), 1000u);
        dump = std::string(s.DumpText());
    }
    Scene s;
    TempDir dir;
    std::string packed, raw, dump;
};

TEST_F(Truncation, CompressedFileCutAtEveryTenthByte) {
    std::string path = dir.file("cut.cxi");
    int loaded = 0;
    for (size_t n = 0; n < packed.size(); n += 10) {
        SCOPED_TRACE(n);
        WriteFile(path, packed.substr(0, n));
        Scene back;
        int ok = back.Load(path.c_str());
        if (ok) {
            // Only a cut after every record (inside the stream's end) loads,
            // and then the damage is reported and the data is whole.
            EXPECT_GE(n + 16, packed.size());
            EXPECT_EQ(crc_error_count, 1);
            EXPECT_EQ(std::string(back.DumpText()), dump);
            loaded++;
        } else {
            EXPECT_STRNE(load_error_message, "");
        }
    }
    EXPECT_LE(loaded, 2);
}

TEST_F(Truncation, RecordStreamCutAtEveryTenthByte) {
    // Each prefix is a valid gzip stream (written by Python's gzip); the
    // records inside are cut short.
    if (!corvex::test::PythonHas({"gzip"})) GTEST_SKIP() << "no python peer";
    WriteFile(dir.file("raw.bin"), raw);
    corvex::test::RunPython(
        "import gzip, sys\n"
        "raw = open(sys.argv[1], 'rb').read()\n"
        "for n in range(0, len(raw), 10):\n"
        "    open('%s/cut%d.cxi' % (sys.argv[2], n), 'wb').write(gzip.compress(raw[:n], mtime=0))\n",
        {dir.file("raw.bin"), dir.path()});
    for (size_t n = 0; n < raw.size(); n += 10) {
        SCOPED_TRACE(n);
        std::string path = dir.file("cut" + std::to_string(n) + ".cxi");
        Scene back;
        ASSERT_EQ(back.Load(path.c_str()), 0);
        if (n < 4)
            EXPECT_STREQ(load_error_message, "the file is too short to hold a node table");
        else
            EXPECT_EQ(std::string(load_error_message),
                      "the file ends inside a record (byte " + std::to_string(n) + ")");
        EXPECT_EQ(crc_error_count, 0);
    }
}

TEST_F(Truncation, DamagedTrailerOfALargeFile) {
    std::string path = dir.file("damaged.cxi");
    // A wrong check value or length, or a trailer cut short: every record is
    // there, so the scene loads whole and the damage is counted.
    std::string badCheck = packed, badLength = packed;
    badCheck[badCheck.size() - 8] ^= 0x5a;
    badLength[badLength.size() - 3] ^= 0x01;
    for (const std::string& damaged : {badCheck, badLength, packed.substr(0, packed.size() - 5)}) {
        WriteFile(path, damaged);
        Scene b;
        EXPECT_EQ(b.Load(path.c_str()), 1);
        EXPECT_EQ(crc_error_count, 1);
        EXPECT_STREQ(load_error_message, "");
        EXPECT_EQ(std::string(b.DumpText()), dump);
    }
    // Python's gzip agrees that the two are damaged.
    if (corvex::test::PythonHas({"gzip"})) {
        WriteFile(dir.file("check.gz"), badCheck);
        WriteFile(dir.file("length.gz"), badLength);
        EXPECT_EQ(corvex::test::RunPython("import gzip, sys\n"
                                          "for p in sys.argv[1:]:\n"
                                          "    try:\n"
                                          "        gzip.open(p).read(); print('read')\n"
                                          "    except Exception:\n"
                                          "        print('damaged')\n",
                                          {dir.file("check.gz"), dir.file("length.gz")}),
                  "damaged\ndamaged\n");
    }
    // Intact: nothing counted.
    WriteFile(path, packed);
    Scene c;
    EXPECT_EQ(c.Load(path.c_str()), 1);
    EXPECT_EQ(crc_error_count, 0);
}

// Random damage to the record stream (read as a plain file, which the gzip
// reader passes through): every outcome is a clean failure or a sound tree.
TEST_F(Truncation, RandomDamageNeverBreaksTheReader) {
    std::mt19937_64& r = Rng();
    std::string path = dir.file("fuzz.cxi");
    const int32_t extremes[] = {0x7fffffff, -1, 0x10000, 0xffff, 1, 2, 0, -2147483647 - 1, 168, 1572};
    int failed = 0;
    for (int round = 0; round < 400; round++) {
        std::string b = raw;
        int edits = 1 + int(r() % 4);
        for (int e = 0; e < edits; e++) {
            size_t at = r() % (b.size() - 4);
            if (r() % 2) {
                at &= ~size_t(3);
                int32_t v = extremes[r() % (sizeof extremes / sizeof extremes[0])];
                std::memcpy(&b[at], &v, 4);
            } else {
                b[at] = char(r());
            }
        }
        if (r() % 4 == 0) b.resize(r() % b.size());
        WriteFile(path, b);
        Scene back;
        if (back.Load(path.c_str()) == 0) {
            failed++;
            ASSERT_STRNE(load_error_message, "") << "round " << round;
        }
        back.DumpText();
        back.Size();
        NodeHdr* copy = back.Root()->Clone();
        delete copy;
    }
    EXPECT_GT(failed, 100);
}

}  // namespace
