#include "engine/prefs/library_startup.h"

#include "engine/grapheditor/channel_offsets.h"
#include "engine/hierarchy/arb_circular_masker.h"
#include "engine/lens/lens_list.h"
#include "engine/mesh/primitives.h"
#include "engine/mesh/vtx_cache.h"
#include "engine/platform/files.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/registry.h"
#include "engine/platform/unicorn.h"
#include "engine/platform/window_gdi.h"
#include "engine/script/script_globals.h"
#include "engine/solver/driver/crank_timer.h"
#include "engine/ui/glue_win.h"
#include "engine/ui/safe_areas.h"
#include "engine/ui/ui_lists.h"
#include "engine/ui/vu_cache.h"

// Definitions in the load order; a later object never reads an earlier one
// while it is built.

int32_t sdnFileTimeEpoch = static_cast<int32_t>(GregorianToSdn(1601, 1, 1));
int32_t sdnUnixEpoch = static_cast<int32_t>(GregorianToSdn(1970, 1, 1));
namespace {
// The registry starts empty (no path, no entries) until the engine instance names its file.
[[maybe_unused]] FileRegistry& registryFile = FileRegistry::Instance();
}  // namespace
int64_t fileTimeUnixOffset = (static_cast<int64_t>(sdnUnixEpoch) - sdnFileTimeEpoch) * 864000000000LL;

MacBitmap f_bmDefault;
VuCacheMgr vucache;
VtxCacheManager vtxcachemgr;

Tab<char*> cp1252map;
Tab<void*> scriptGlobals[2];

Tab<PrepCheck> prepCheckList;
int32_t prepCheckSelection = -1;
int32_t prepCheckEdit[2] = {0, -1};

namespace {
[[maybe_unused]] const bool kTablesBuilt = (RunLibraryStartUp(), true);
}  // namespace

ArbCircularMasker myMask;
GlueWin surveyGlueWins[kSurveyGlueWins] = {};

uTimer overall_crank_timer;
RString copy_button_restore;
ChannelOffsetAllocator chanOffsetAlloc;
Tab<void*> lensList;
NNManager nnmanager;
Tab<char*> mainARGV;

void RunLibraryStartUp() { BuildPrimitiveVertexTables(); }
