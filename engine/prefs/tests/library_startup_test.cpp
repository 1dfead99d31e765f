#include "engine/prefs/library_startup.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

#include "engine/grapheditor/channel_offsets.h"
#include "engine/hierarchy/arb_circular_masker.h"
#include "engine/images/ram_manager.h"
#include "engine/images/reader.h"
#include "engine/lens/lens_list.h"
#include "engine/mesh/primitives.h"
#include "engine/mesh/vtx_cache.h"
#include "engine/phases/phase.h"
#include "engine/phases/phase_factory.h"
#include "engine/platform/files.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/registry.h"
#include "engine/platform/rrand48.h"
#include "engine/platform/unicorn.h"
#include "engine/platform/window_gdi.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/script/script_globals.h"
#include "engine/ui/glue_win.h"
#include "engine/ui/safe_areas.h"
#include "engine/ui/ui_lists.h"
#include "engine/ui/vu_cache.h"
#include "testsupport/testsupport.h"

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
    int bitmapFields = f_bmDefault.refCount + f_bmDefault.undeletable;
    int viewCaches = vucache.caches.Count();
    int vertexCaches = vtxcachemgr.caches.Count();
    // A started stopwatch reads the time since load, an unstarted one the
    // time since the counter's origin.
    bool vertexTimerStarted = vtxcachemgr.timer.Read() < uTimer().Read();
    int glueIds = 0;
    int32_t channelTotal = chanOffsetAlloc.total;
    int channelBases = chanOffsetAlloc.bases.Count();
    int channelCapacity = chanOffsetAlloc.bases.Capacity();
    int unassignedBases = 0;
    int models = nnmanager.Count();
    size_t cachedReaders = CachedReaders().size();
    int customGlyphs = CustomOGLMap().Count();
    std::string phaseKindsWithoutTable;
    StartUpSeen() {
        // The solver's nailing generator starts from the default seed, as the placing one does.
        RRand48 a(RRand48::kDefaultSeed), b = ransed;  // a copy: the library's keeps its state
        for (int i = 0; i < 64; i++) sameDraws += a.Uni() == b.Uni();
        for (const GlueWin& g : surveyGlueWins) glueIds += g.id != 0;
        for (int base : chanOffsetAlloc.bases) unassignedBases += base == -1;
        // Every kind's parameter table is complete before any engine instance exists.
        for (int kind = -1; kind <= kPhaseKindCount; kind++) {
            if (kind == 0) continue;
            std::unique_ptr<Phase> phase(PhaseFactory(kind, nullptr, -1));
            GUITxSpec* table = nullptr;
            const int rows = phase ? phase->GetUISpec(table, 0) : 0;
            bool complete = rows > 0 && table;
            // A filled row has its control kind and its group title (a text
            // line of the panel may have no label of its own).
            for (int r = 0; complete && r < rows; r++)
                complete = table[r].kind != kGUINothing && table[r].group && table[r].group[0];
            if (complete) continue;
            char text[16];
            std::snprintf(text, sizeof text, " %d", kind);
            phaseKindsWithoutTable.append(text);
        }
    }
};
const StartUpSeen startUpSeen;

TEST(LibraryStartUp, InitialStateAfterLoad) {
    // The processors online that the process may run on.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(startUpSeen.maxThreads, std::min(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)),
                                               static_cast<int>(CPU_COUNT(&allowed))));
    EXPECT_EQ(startUpSeen.configEntries, 0);
    EXPECT_EQ(startUpSeen.ramUsed, 0);
    EXPECT_EQ(startUpSeen.ramMaximum, 1073741824);
    EXPECT_FALSE(startUpSeen.registryHasPath);
    EXPECT_EQ(startUpSeen.registryEntries, 0);
    // The vertex tables are written before any code outside the library runs.
    EXPECT_EQ(startUpSeen.teapotTop, 1.0f);
    EXPECT_EQ(startUpSeen.sameDraws, 64);
    EXPECT_EQ(startUpSeen.phaseKindsWithoutTable, "");
}

TEST(LibraryStartUp, ManagersAndListsStartEmpty) {
    EXPECT_EQ(startUpSeen.bitmapFields, 0);
    EXPECT_EQ(startUpSeen.viewCaches, 0);
    EXPECT_EQ(startUpSeen.vertexCaches, 0);
    EXPECT_TRUE(startUpSeen.vertexTimerStarted);
    EXPECT_EQ(startUpSeen.glueIds, 0);
    EXPECT_EQ(startUpSeen.models, 0);
    EXPECT_EQ(startUpSeen.cachedReaders, 0u);
    EXPECT_EQ(startUpSeen.customGlyphs, 0);
    // Channel offsets: nothing handed out, one unassigned base per node kind.
    EXPECT_EQ(startUpSeen.channelTotal, 0);
    EXPECT_EQ(startUpSeen.channelBases, 23);
    EXPECT_EQ(startUpSeen.channelCapacity, 23);
    EXPECT_EQ(startUpSeen.unassignedBases, 23);

    EXPECT_EQ(mainARGV.Count() + lensList.Count() + safeArea.Count() + prepCheckList.Count(), 0);
    EXPECT_EQ(scriptGlobals[0].Count() + scriptGlobals[1].Count() + cp1252map.Count(), 0);
    EXPECT_STREQ(static_cast<const char*>(copy_button_restore), "");
    EXPECT_EQ(vtxcachemgr.GetVtxCache(nullptr, RString("anim.mdd")), nullptr);
    // Running the table step again rewrites the same values.
    PrimPointF before = Greeting_Vert[100];
    RunLibraryStartUp();
    EXPECT_EQ(Greeting_Vert[100].x, before.x);
    EXPECT_EQ(Greeting_Vert[100].z, before.z);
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

// Blocks go out in the order kinds first ask; a kind keeps its block, and a
// kind past the table grows it with unassigned bases.
TEST(LibraryStartUp, ChannelOffsetBlocks) {
    ChannelOffsetAllocator a;
    struct Case {
        int kind, blockSize, index, offset, total;
    };
    const Case cases[] = {
        {1, 10, 4, 4, 10},    // first block from 0
        {0, 22, 0, 10, 32},   // the next from where the last ended
        {1, 10, 9, 9, 32},    // a kind keeps its block
        {1, 10, 12, -1, 32},  // an index past the block is refused
        {25, 3, 1, 33, 35},   // past kind 22: bases grown
        {-1, 5, 0, -1, 35},   // no such kind
    };
    for (const Case& c : cases) {
        EXPECT_EQ(a.Assign(c.kind, c.blockSize, c.index), c.offset) << c.kind;
        EXPECT_EQ(a.total, c.total) << c.kind;
    }
    ASSERT_EQ(a.bases.Count(), 26);
    EXPECT_EQ(a.bases[23], -1);
    EXPECT_EQ(a.bases[24], -1);
    EXPECT_EQ(a.bases[25], 32);
}

// The round weight window against numpy: the same float weights and the
// reciprocal of their float sum.
TEST(LibraryStartUp, CircularMaskAgainstNumpy) {
    EXPECT_NEAR(myMask.Weight(7, 7), 1.0f, 0.006f);
    EXPECT_NEAR(myMask.Weight(0, 0), 0.0f, 1e-6f);
    EXPECT_EQ(myMask.Weight(3, 12), myMask.Weight(12, 3));
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    std::string got = corvex::test::RunPython(
        "import numpy as np\n"
        "i,j=np.mgrid[0:16,0:16]\n"
        "w=np.cos(np.hypot(j-7.5,i-7.5)*0.1480960979386122).astype(np.float32)\n"
        "print(' '.join('%.9g'%v for v in w.ravel()))\n"
        "print('%.17g'%(1.0/w.astype(np.float64).sum()))\n");
    std::istringstream in(got);
    for (int i = 0; i < 16; i++)
        for (int j = 0; j < 16; j++) {
            float w = -1;
            in >> w;
            ASSERT_EQ(myMask.Weight(j, i), w) << j << "," << i;
        }
    double normaliser = 0;
    in >> normaliser;
    EXPECT_NEAR(myMask.Normaliser(), normaliser, 1e-15);
}

}  // namespace
