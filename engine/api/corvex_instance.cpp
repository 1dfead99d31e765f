#include <atomic>
#include <cstdio>
#include <string>
#include <utility>

#include "engine/api/builtin_config.h"
#include "engine/api/corvexlib_instance.h"
#include "engine/autotrack/blip_filters.h"
#include "engine/hierarchy/arb_lanc.h"
#include "engine/images/half.h"
#include "engine/lens/cali_manager.h"
#include "engine/lens/lens_presets.h"
#include "engine/planar/zsample_filters.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/platform/module_handle.h"
#include "engine/platform/numeric_locale.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/placeholders.h"
#include "engine/platform/registry.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_misc.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/prefs/startup_prefs.h"
#include "engine/prep/color_map_manager.h"
#include "engine/prep/resample_filters.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/direct_cxi.h"
#include "engine/scenedb/scene.h"
#include "engine/ui/safe_areas.h"

namespace CorvexLib {

namespace {

constexpr UINT kErrorTaskModal = 8208;  // error icon, task-modal

void InstanceLog(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

// The registry in the program's folder wins when it can be read.
void ChooseRegistryFile() {
    std::string path = std::string(home_lib_dir ? home_lib_dir : "") + "/registry";
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        path = std::string(home_app_dir ? home_app_dir : "") + "/registry";
    }
    SetRegistryFileName(path.c_str());
}

// Set while a started instance lives. The start-up and the tear-down work on
// the process's globals (preference store, worker pool, scene store pointer):
// a second instance would reset the first one's preferences, and destroyed,
// leave the first without a preference store.
std::atomic<bool> gStartedInstance{false};

}  // namespace

int32_t CorvexInstance::disableThreading = 0;

CorvexInstance::CorvexInstance() {
    const CNumericScope numbers;
    bool none = false;
    if (!gStartedInstance.compare_exchange_strong(none, true)) {
        InstanceLog("Another engine instance is live: this one starts nothing and holds no corvex object.");
        declined_ = true;
        return;
    }
    // Released unless the start-up completes (no AVX, or a step that throws).
    struct Claim {
        const bool& kept;
        ~Claim() {
            if (!kept) gStartedInstance.store(false);
        }
    } claim{started_};

    hInstance = GetModuleHandle(nullptr);
    CheckCPUFeatures();
    if (!(cpu_features & kCpuAVX)) {
        MessageBox(hMainWindow, kNoAvxText, "Corvex", kErrorTaskModal);
        return;
    }

    SetupEngineFolders();
    ChooseRegistryFile();
    OpenLoggia();

    BuildAllFilters();
    SetDialogBaseUnits(8, 15);
    ZBuildZSampleFilters();
    BuildHalfIdentity();
    BuildArbLanc();
    InteRgnSetup();
    NNInteRgnSetup();
    NNModelScan();
    InitLensManager();
    InitColorMapManager();
    SetDefaultIcons();

    // Every process starts from the factory values and the start-up values;
    // the preference file is written, never read.
    prefs_file = (std::string(home_app_dir ? home_app_dir : "") + "/prefs14.dat").c_str();
    ResetPrefs(1);
    ApplyStartupPrefs();
    ReloadLivePrefs();
    SetSystemDPIMode();
    ValidateColorCache();

    LoadBuiltinConfig();

    SetPrefI(kPrefThreads, disableThreading == 0 ? 1 : 0);
    ReadSafeAreas();
    Splash();
    CheckMaxThreads();
    StartTaskServer(PrefI(kPrefThreads));

    cvxi_ = std::make_unique<CvxI>(1);
    direct_cxi = cvxi_.get();
    if (cali_manager) cali_manager->UpdatedLenses();
    if (colormap_manager) colormap_manager->UpdatedMaps();
    started_ = true;
}

CorvexInstance::~CorvexInstance() {
    // A start-up that stopped at the processor check built nothing to tear down.
    if (!started_) return;
    const CNumericScope numbers;
    if (cvxi_) cvxi_->FlushShots();
    delete prefs;
    prefs = nullptr;
    direct_cxi = nullptr;
    hMainWindow = nullptr;
    cvxi_.reset();
    FreePrefStuff();
    gStartedInstance.store(false);
}

namespace {

// Set once the process has begun to tear the engine down: the instance's own
// static, or the library's statics, are going. Trivially destructible, so it
// stays readable to the last exit handler.
std::atomic<bool> gExiting{false};

// Holds the instance; its destruction at exit marks the engine gone.
struct InstanceHolder {
    explicit InstanceHolder(std::shared_ptr<CorvexInstance> first) : made(std::move(first)) {}
    std::shared_ptr<CorvexInstance> made;
    std::mutex lock;
    ~InstanceHolder() { gExiting.store(true); }
};

// Destroyed with the library's other statics: an instance never made must not
// be made from an exit handler that runs after them.
struct LibraryExitMark {
    ~LibraryExitMark() { gExiting.store(true); }
} gLibraryExitMark;

}  // namespace

std::shared_ptr<CorvexInstance> CorvexInstance::instance() {
    if (gExiting.load()) return nullptr;
    // A start-up that throws leaves the static unmade; the next call starts over.
    static InstanceHolder holder{std::make_shared<CorvexInstance>()};
    if (gExiting.load()) return nullptr;
    std::lock_guard<std::mutex> hold(holder.lock);
    // Made while a host's own instance lived, it started nothing: once that
    // one is gone this one starts (a start-up that throws keeps the old).
    if (holder.made->declined_ && !gStartedInstance.load()) holder.made = std::make_shared<CorvexInstance>();
    return holder.made;
}

CvxI* CorvexInstance::takeApp() {
    std::lock_guard<std::mutex> hold(appLock_);
    if (kept_ > 0 && keptFor_ != std::this_thread::get_id()) {
        InstanceLog("Engine busy: a request on another thread keeps the corvex object.");
        return nullptr;
    }
    if (!cvxi_) {
        InstanceLog(lent_ ? "Engine busy: another engine scene holds the corvex object."
                          : "No corvex object: the engine could not start on this processor.");
        return nullptr;
    }
    lent_ = true;
    return cvxi_.release();
}

void CorvexInstance::returnApp(CvxI* app) {
    if (!app) return;
    std::unique_ptr<CvxI> stale;
    {
        std::lock_guard<std::mutex> hold(appLock_);
        stale = std::move(cvxi_);
        cvxi_.reset(app);
        lent_ = false;
        direct_cxi = app;
    }
}

bool CorvexInstance::appLent() const {
    std::lock_guard<std::mutex> hold(appLock_);
    return lent_;
}

bool CorvexInstance::keepApp() {
    std::lock_guard<std::mutex> hold(appLock_);
    const std::thread::id me = std::this_thread::get_id();
    if (kept_ > 0 && keptFor_ != me) return false;
    // Lent, even to this thread, no scene of the request could get it.
    if (lent_) return false;
    keptFor_ = me;
    kept_++;
    return true;
}

void CorvexInstance::unkeepApp() {
    std::lock_guard<std::mutex> hold(appLock_);
    if (kept_ > 0) kept_--;
}

bool init() {
    const std::shared_ptr<CorvexInstance> made = CorvexInstance::instance();
    return made && made->started();
}

}  // namespace CorvexLib
