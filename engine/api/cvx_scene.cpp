#include "engine/api/cvx_scene.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "engine/api/instance_lending.h"
#include "engine/api/solver_impl.h"
#include "engine/images/img_buffer.h"
#include "engine/images/reader.h"
#include "engine/images/separate_alpha.h"
#include "engine/platform/numeric_locale.h"
#include "engine/platform/tab.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/cam_view.h"
#include "engine/ui/shot_dialog.h"

namespace CorvexLib {

namespace {

constexpr int kPrefKeepMissingRez = 485;
constexpr int kPrefDefaultFPS = 327;

// Back to its cache, or destroyed when it has none.
void GiveBackReader(Reader* reader) {
    if (!reader) return;
    if (reader->GetCache())
        ReaderCache::Release(reader);
    else
        delete reader;
}

// A new empty scene with its camera active.
Pint StartEmptyScene(CvxI& app) {
    const Pint cam = app.NewScene();
    app.SetActiveObject(cam);
    return cam;
}

}  // namespace

namespace Helpers {

std::string setLocale(int category, const char* locale) {
    const char* name = std::setlocale(category, locale);
    return name ? std::string(name) : std::string();
}

void toLower(std::string& text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace Helpers

CvxScene::CvxScene(const std::shared_ptr<CorvexInstance>& inst, const ErrorCallback& error)
    : instance(inst), utf8Setter(std::make_unique<Helpers::Utf8Setter>(error)) {
    // The instance lends its object under its own lock, so two scenes made
    // on two threads at once cannot both get it.
    cvxi = instance ? InstanceLending::take(*instance) : nullptr;
    if (!cvxi) {
        // The host hears it through its error callback too, before the throw.
        if (error) {
            try {
                error(GeneralError, kEngineHeldText);
            } catch (...) {
            }
        }
        throw std::runtime_error("Can't access corvex object.");
    }
    {
        UndoSuspender quiet(cvxi);
        camera = StartEmptyScene(*cvxi);
        cvxi->solveCancel.store(0);
        clearHostStop(cvxi);
        cvxi->messageCallback = nullptr;
    }
    cvxi->ReloadAll();
    const ShInt shot = cvxi->activeShot;
    if (shot >= 0 && shot < cvxi->NShot()) {
        cvxi->playStart = cvxi->GetShotStart(shot);
        cvxi->playEnd = cvxi->GetShotEnd(shot);
    }
}

CvxScene::CvxScene(CvxScene&& other) noexcept : cvxi(std::exchange(other.cvxi, nullptr)) {}

CvxScene::~CvxScene() {
    if (cvxi) {
        clearHostStop(cvxi);
        cvxi->messageCallback = nullptr;
        fileClose();
        if (instance) InstanceLending::giveBack(*instance, std::exchange(cvxi, nullptr));
    }
    utf8Setter.reset();
    instance.reset();
    // Only a scene that had no instance to give the object back to still holds one.
    delete cvxi;
    cvxi = nullptr;
}

bool CvxScene::cancelled() {
    if (!cvxi) return false;
    if (cancelledLatch) return true;
    cancelledLatch = cvxi->solveCancel.load() != 0 || hostStopLatched(cvxi);
    return cancelledLatch;
}

bool CvxScene::fileClose() {
    if (!cvxi) return false;
    UndoSuspender quiet(cvxi);
    cvxi->FlushTrackers();
    // The shot caches hand their host-fed reader back to the reader cache;
    // it calls into the host, so none may wait there for a later request.
    cvxi->FlushShots();
    FlushReaderCacheOfType(kReaderTypeHostFed);
    camera = cvxi->NewScene();
    Tab<CamView*> views;
    cvxi->CamViewList(views);
    for (int i = 0; i < views.Count(); i++) views[i]->SetObj(camera);
    cvxi->SetActiveObject(camera);
    return true;
}

bool CvxScene::fileNew(Reader& readerRef, bool readOneFrameAtATime, OptionalShotMetadata& metadata) {
    if (!cvxi) return false;
    Reader* reader = &readerRef;
    CvxI& app = *cvxi;
    read1FAtATime = readOneFrameAtATime ? 1 : 0;
    SetPrefI(kPrefRead1F, read1FAtATime);
    SetPrefI(kPrefKeepMissingRez, 0);

    app.FlushTrackers();
    camera = app.NewScene();
    UndoSuspender quiet(cvxi);
    app.DlgStart();
    app.Begin();

    RString name;
    reader->GetFile(name);
    const ShInt shot = app.GetObjShot(camera);
    // The new scene's splines were drawn for this aspect; the shot's own
    // comes below.
    const double splineAspect = app.GetShotAspect(shot);
    app.SetShotName(shot, "Unknown");
    app.SetShotName(shot, name);

    const int d = app.GetDoubleLength(shot);
    const int n = reader->Type() == '0' ? app.GetShotFrameCount(shot) : reader->Len();
    app.SetShotStart(shot, 0);
    app.SetShotEnd(shot, d * n - 1);
    app.SetShotFrameCount(shot, n);

    double rate = reader->Rate() * d;
    if (rate == 0) rate = PrefD(kPrefDefaultFPS);
    app.SetShotRate(shot, rate);

    const int width = reader->Wid(), height = reader->Hei();
    // The guesses for well-known frame sizes are for readers that cannot say;
    // one whose aspect carries a pixel aspect of its own (a host's clip of
    // wide or tall pixels) is taken at its word.
    const double readerAspect = reader->Aspect();
    const bool pixelAspectGiven = height > 0 && readerAspect != double(width) / double(height);
    const double refAspect = pixelAspectGiven ? readerAspect : DefaultRefAspect(width, height, readerAspect);
    app.SetShotRefAspect(shot, refAspect);

    if (WantsSqueeze(width, height, refAspect)) {
        const double pixelAspect = refAspect / width * height;
        char text[512];
        SqueezeQuestion(pixelAspect, text, sizeof text);
        if (AskShotPreference(kPrefShotAutoSqueeze, text, hMainWindow)) app.SetShotSqueeze(shot, pixelAspect);
    }
    app.RegenAspect(shot, 0);

    if (WantsVR(width, height) && AskShotPreference(kPrefShotAutoVR, kVRQuestion, hMainWindow))
        app.SetShotPreVRMode(shot, 1);

    const int index = app.GetShotStart(shot) / d;
    ReaderControl control;
    control.alphaWanted = 1;
    control.depthCode = app.Get16BitSrcShot(shot);
    control.exposure = app.GetShotRangeAdjust(shot);
    ImgBuffer* image = reader->GetImage(index, control);
    ImgBuffer* prepared = nullptr;
    if (image) {
        const int type = reader->Type();
        RString alphaName, alphaFile;
        app.GetShotAlphaName(shot, alphaName);
        SeparateAlpha alpha;
        alpha.InitSeparateAlpha(name, type == 'i' ? 1 : type == 'n' ? 2 : 3, alphaName);
        if (alpha.kind && alpha.CheckSeparateAlpha(index, name, alphaFile))
            alpha.AddAlphaToImage(alphaFile, image);
        prepared = app.ShotPrepareFull(1, shot, app.GetShotStart(shot), image, 1, 0);
    }

    bool opened = false;
    if (prepared) {
        const bool hasAlpha = prepared->HasAlpha() == 1;
        if (prepared != image) prepared->OptRelease();
        image->OptRelease();
        GiveBackReader(reader);
        app.SetShotName(shot, name);
        app.RegenAspect(shot, 0);
        app.ShotAspectChanging(shot, splineAspect);
        app.Accept("Shot defaults");
        app.ReloadShots();
        app.ReloadShots();
        if (!metadata) metadata.emplace();
        metadata->hasAlpha = hasAlpha;
        app.DlgAccept("open shot");
        // Only a shot marked as a left eye gets a right eye beside it; a new
        // scene's first shot is not one, so this asks and changes nothing.
        ShInt rightEye = -1;
        app.OpenRightShot(nullptr, shot, rightEye, nullptr);
        app.CalcPathSpline(camera, 1, 1);
        app.CalcFOVSpline(camera, 1, 1);
        app.SetActiveObject(camera);
        opened = true;
    } else {
        if (image) image->OptRelease();
        delete reader;
        app.Cancel();
        app.DlgCancel();
        camera = StartEmptyScene(app);
    }
    app.fileName = "";
    return opened;
}

PeriodicTimer::PeriodicTimer(const int64_t& intervalMs, const std::function<void()>& work)
    : interval(intervalMs), task(work) {
    thread = std::thread([this] {
        const CNumericScope numbers(true);
        while (running.load()) {
            if (interval > 0) {
                timespec left{time_t(interval / 1000), long(interval % 1000) * 1000000L};
                while (nanosleep(&left, &left) != 0 && errno == EINTR) {
                }
            }
            if (!running.load()) break;
            // Nothing the task throws may end the process from this thread:
            // the timer stops ticking and keeps the text for its owner.
            try {
                task();
            } catch (const std::exception& e) {
                failure = e.what();
                running.store(false);
            } catch (...) {
                failure = "an exception that is not a std::exception";
                running.store(false);
            }
        }
    });
}

PeriodicTimer::~PeriodicTimer() { stop(); }

void PeriodicTimer::stop() {
    running.store(false);
    if (thread.joinable()) thread.join();
}

}  // namespace CorvexLib

int SnoopMessage(HWND, UINT, WPARAM, LPARAM, LRESULT*) { return 0; }

void dprintf(const char*, ...) {}
