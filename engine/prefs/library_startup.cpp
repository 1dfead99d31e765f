#include "engine/prefs/library_startup.h"

#include "engine/mesh/primitives.h"
#include "engine/platform/files.h"
#include "engine/platform/registry.h"

// Definitions in the load order; a later object never reads an earlier one
// while it is built.

int32_t sdnFileTimeEpoch = static_cast<int32_t>(GregorianToSdn(1601, 1, 1));
int32_t sdnUnixEpoch = static_cast<int32_t>(GregorianToSdn(1970, 1, 1));
namespace {
// The registry starts empty (no path, no entries) until the engine instance names its file.
[[maybe_unused]] FileRegistry& registryFile = FileRegistry::Instance();
}  // namespace
int64_t fileTimeUnixOffset = (static_cast<int64_t>(sdnUnixEpoch) - sdnFileTimeEpoch) * 864000000000LL;

Tab<char*> customOGLMap;
Tab<char*> cp1252map;
Tab<void*> scriptGlobals[2];

RString remapFolder;
Tab<char*> remapOldNames;
Tab<char*> remapNewNames;
RRand48 rng;

Tab<void*> prepCheckList;

namespace {
[[maybe_unused]] const bool kTablesBuilt = (RunLibraryStartUp(), true);
}  // namespace

LoadTimeLock readerCacheLock;
Tab<Reader*> savedReader;

LoadTimeLock imageBlockLock;
Tab<void*> safeArea;
uTimer lockedWarningTimer;
LoadTimeLock halfBlockLock;

uTimer overall_crank_timer;
RString copy_button_restore;
LoadTimeLockKept advNetLock;
Tab<void*> lensList;
Tab<char*> mainARGV;
LoadTimeLockKept cullMemoryLock;

void RunLibraryStartUp() { BuildPrimitiveVertexTables(); }
