#include "engine/prefs/library_startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/images/ram_manager.h"
#include "engine/mesh/primitives.h"
#include "engine/platform/files.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/registry.h"
#include "engine/prefs/config_db.h"

namespace {

// The library's state as this program's own initialisation finds it: the
// library was loaded, and built its objects, before any test touched them.
struct StartUpSeen {
    int maxThreads = max_threads;
    int configEntries = config.EntryCount();
    int64_t ramUsed = ramgr.Used();
    int64_t ramMaximum = ramgr.MaximumSize();
    bool registryHasPath = FileRegistry::Instance().FileName() != nullptr;
    int registryEntries = FileRegistry::Instance().Count();
    float teapotTop = Teapot_Vert[241].z;  // the knob
    int sameDraws = 0;
    StartUpSeen() {
        RRand48 a = rng, b = ransed;  // copies: the library's generators keep their state
        for (int i = 0; i < 64; i++) sameDraws += a.Uni() == b.Uni();
    }
};
const StartUpSeen startUpSeen;

TEST(LibraryStartUp, InitialStateAfterLoad) {
    EXPECT_EQ(startUpSeen.maxThreads, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(startUpSeen.configEntries, 0);
    EXPECT_EQ(startUpSeen.ramUsed, 0);
    EXPECT_EQ(startUpSeen.ramMaximum, 1073741824);
    EXPECT_FALSE(startUpSeen.registryHasPath);
    EXPECT_EQ(startUpSeen.registryEntries, 0);
    // The vertex tables are written before any code outside the library runs.
    EXPECT_EQ(startUpSeen.teapotTop, 1.0f);
    // The nailing and placing generators start from the same default seed.
    EXPECT_EQ(startUpSeen.sameDraws, 64);
}

TEST(LibraryStartUp, FileTimeEpochs) {
    EXPECT_EQ(sdnFileTimeEpoch, 2305814);
    EXPECT_EQ(sdnUnixEpoch, 2440588);
    EXPECT_EQ(fileTimeUnixOffset, 116444736000000000LL);
    EXPECT_EQ(fileTimeUnixOffset, kSecondsFrom1601To1970 * kFileTimePerSecond);
    // The file time of the POSIX epoch is 1970-01-01 00:00:00.
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(fileTimeUnixOffset & 0xffffffff);
    ft.dwHighDateTime = static_cast<DWORD>(fileTimeUnixOffset >> 32);
    SYSTEMTIME st{};
    EXPECT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 1970);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wHour + st.wMinute + st.wSecond + st.wMilliseconds, 0);
}

TEST(LibraryStartUp, EmptyContainersAndStartedTables) {
    EXPECT_EQ(savedReader.Count(), 0);
    EXPECT_EQ(remapOldNames.Count() + remapNewNames.Count(), 0);
    EXPECT_STREQ(static_cast<const char*>(remapFolder), "");
    EXPECT_EQ(mainARGV.Count() + lensList.Count() + safeArea.Count() + prepCheckList.Count(), 0);
    EXPECT_EQ(scriptGlobals[0].Count() + scriptGlobals[1].Count() + customOGLMap.Count(), 0);
    // Running the table step again rewrites the same values.
    PrimPointF before = Greeting_Vert[100];
    RunLibraryStartUp();
    EXPECT_EQ(Greeting_Vert[100].x, before.x);
    EXPECT_EQ(Greeting_Vert[100].z, before.z);
}

}  // namespace
