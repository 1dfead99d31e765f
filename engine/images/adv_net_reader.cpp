/*
 * Reads camera-raw clips and stills by handing each request to the driver of its kind.
 * GetAdvDriver returns the live driver or starts one: AdvOptionText turns preferences into a slot
 * count and option text, StartAdvDriver builds a driver from both, and the result is published in
 * an atomic pointer. AdvNetOpen and AdvNetReadStill both begin there. An opened AdvNetReader keeps
 * the plain driver pointer and sends later frame requests straight to it.
 */
#include "engine/images/adv_net_reader.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/images/adv_net_driver.h"
#include "engine/images/img_buffer.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"

namespace {

enum : int {
    kPrefRedConFrame = 308,
    kPrefRedThread = 309,
    kPrefRedImage = 310,
    kPrefRedDevice = 311,
    kPrefRedMemPool = 306,
    kPrefRedGpuPool = 307,
    kPrefAdvBlockKiB = 424,
    kPrefAdvWindowMiB = 425,
    kPrefArriInFlight = 426,
    kPrefArriGPU = 427,
    kPrefArriNWorkers = 428,
    kPrefArriCPUThreads = 429,
    kPrefBmdInFlight = 430,
    kPrefBmdGPU = 431,
    kPrefBmdNBuffers = 432,
    kPrefIgnoreBMDAspect = 433,
    kPrefRedInFlight = 436,
    kPrefRedNWorkers = 437,
    kPrefRedGPU = 438,
    kPrefRedTCSelect = 482,
};

// Atomic so that GetAdvDriver can find a live driver without taking the lock; writes still happen
// under advDriverLock.
std::atomic<AdvNetDriver*> arri_driver{nullptr};
std::atomic<AdvNetDriver*> bmd_driver{nullptr};
std::atomic<AdvNetDriver*> red_driver{nullptr};
std::atomic<AdvNetDriver*> dummy_driver{nullptr};
std::atomic<AdvNetDriver*> prores_driver{nullptr};
// Guards the driver pointers and the starts in progress. Held only to test
// and publish: a helper is started and configured without it, so a helper
// that stalls holds up no other kind.
std::mutex advDriverLock;
std::condition_variable advDriverStarted;

// A start of a kind's helper in progress, and how many have ended.
struct KindStart {
    bool starting = false;
    uint64_t ended = 0;
};
KindStart kindStarts[3];  // 'A', 'B', 'R'

KindStart& StartOf(int kindLetter) { return kindStarts[kindLetter == 'A' ? 0 : kindLetter == 'B' ? 1 : 2]; }

std::atomic<AdvNetDriver*>* DriverOf(int kindLetter) {
    switch (kindLetter) {
        case 'A':
            return &arri_driver;
        case 'B':
            return &bmd_driver;
        case 'R':
            return &red_driver;
        case 'D':
            return &dummy_driver;
        case 'P':
            return &prores_driver;
        default:
            return nullptr;
    }
}

void Log(const char* msg) {
    if (loggia && msg && *msg) loggia->ReportLogged(msg);
}

// "RedCache" in the user folder, created when missing; "" when the folder's
// path would break the quoted option text.
RString RedCacheFolder() {
    if (!home_app_dir || std::strchr(home_app_dir, '"')) return RString("");
    RString folder(home_app_dir);
    folder += "/RedCache";
    CreateDirectory(folder, nullptr);
    return folder;
}

}  // namespace

// The slot count is returned beside the text, not in it: for 'A', preferences of GPU 1, 4 workers
// and 8 threads give "1,4,8". An unknown kind gives an empty text and 0 slots; slotCount may be
// null.
RString AdvOptionText(int kindLetter, int* slotCount) {
    char text[1200];
    text[0] = 0;
    int slots = 0;
    switch (kindLetter) {
        case 'A':
            slots = PrefI(kPrefArriInFlight);
            std::snprintf(text, sizeof text, "%d,%d,%d", PrefI(kPrefArriGPU), PrefI(kPrefArriNWorkers),
                          PrefI(kPrefArriCPUThreads));
            break;
        case 'B':
            slots = PrefI(kPrefBmdInFlight);
            std::snprintf(text, sizeof text, "%d,%d,%d", PrefI(kPrefBmdGPU), PrefI(kPrefBmdNBuffers),
                          PrefI(kPrefIgnoreBMDAspect));
            break;
        case 'R': {
            slots = PrefI(kPrefRedInFlight);
            RString cache = RedCacheFolder();
            RString out;
            // Nine ints of at most 11 characters with their commas take 108 bytes, well inside
            // text. The folder is appended to the RString instead, so its length is not bound by
            // that buffer.
            std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d,%d,%d,%d,", PrefI(kPrefRedNWorkers),
                          PrefI(kPrefRedGPU), PrefI(kPrefRedDevice), PrefI(kPrefRedImage),
                          PrefI(kPrefRedThread), PrefI(kPrefRedConFrame), PrefI(kPrefRedMemPool),
                          PrefI(kPrefRedGpuPool), PrefI(kPrefRedTCSelect));
            out = text;
            out += "\"";
            out += cache;
            out += "\"";
            if (slotCount) *slotCount = slots;
            return out;
        }
        default:
            break;
    }
    if (slotCount) *slotCount = slots;
    return RString(text);
}

// Runs without advDriverLock and publishes nothing; that is left to the caller. The driver is
// owned here until it is returned, so each failing step deletes it.
AdvNetDriver* StartAdvDriver(int kindLetter, int slotCount, RString options) {
    auto* d = new (std::nothrow) AdvNetDriver(kindLetter, slotCount);
    if (!d) return nullptr;
    if (!d->OpenSocket()) {
        delete d;
        return nullptr;
    }
    if (!d->Configure(options)) {
        Log(options);
        delete d;
        return nullptr;
    }
    // Worked in 64 bits and range-checked before narrowing. With 256 KiB blocks and a 64 MiB
    // window, blockBytes is 262144 and count 256. If a preference is zero or negative, SetShared
    // is skipped and the driver is still returned.
    const int64_t kib = PrefI(kPrefAdvBlockKiB), mib = PrefI(kPrefAdvWindowMiB);
    const int64_t blockBytes = kib > 0 ? kib * 1024 : 0;
    const int64_t count = blockBytes > 0 && mib > 0 ? mib * 1048576 / blockBytes : 0;
    if (blockBytes > 0 && blockBytes <= INT32_MAX && count > 0 && count <= INT32_MAX &&
        !d->SetShared(int32_t(blockBytes), int32_t(count))) {
        Log("Couldn't open shared memory");
        delete d;
        return nullptr;
    }
    return d;
}

AdvNetDriver* GetAdvDriver(int kindLetter) {
    if (kindLetter != 'A' && kindLetter != 'B' && kindLetter != 'R') return nullptr;
    std::atomic<AdvNetDriver*>* slot = DriverOf(kindLetter);
    AdvNetDriver* d = slot->load(std::memory_order_acquire);
    if (d && !d->dead) return d;
    std::unique_lock<std::mutex> hold(advDriverLock);
    d = slot->load(std::memory_order_acquire);
    if (d && !d->dead) return d;
    KindStart& start = StartOf(kindLetter);
    if (start.starting) {
        // Another caller is starting this kind's helper: a kind never gets
        // two. Every step of a start has a deadline, so this wait ends; its
        // outcome, a helper or none, is this caller's too.
        const uint64_t seen = start.ended;
        // Waits on the count, not on starting: if ended was 4, the wait is over at 5 even when a
        // further start has already set starting again.
        advDriverStarted.wait(hold, [&] { return start.ended != seen; });
        return slot->load(std::memory_order_acquire);
    }
    start.starting = true;
    hold.unlock();
    int slots = 0;
    RString options = AdvOptionText(kindLetter, &slots);
    d = StartAdvDriver(kindLetter, slots, options);
    hold.lock();
    // A dead driver is dropped, not deleted: its readers still point at it.
    slot->store(d, std::memory_order_release);
    // The pointer, the flag and the count change under one hold of the lock, so a woken waiter
    // finds the outcome in place. After a failure the pointer is null and the next caller tries
    // afresh.
    start.starting = false;
    start.ended++;
    hold.unlock();
    advDriverStarted.notify_all();
    return d;
}

// Swapping in null under the lock lets one caller alone get the pointer to delete, and the
// deletion runs after the lock is released. Readers of that driver must be gone first, because
// their destructor still calls Close through it.
void TerminateAdvDriver(int kindLetter) {
    std::atomic<AdvNetDriver*>* slot = DriverOf(kindLetter);
    if (!slot) return;
    AdvNetDriver* d;
    {
        std::lock_guard<std::mutex> hold(advDriverLock);
        d = slot->exchange(nullptr, std::memory_order_acq_rel);
    }
    delete d;
}

AdvNetReader::AdvNetReader(AdvNetDriver* d, int kindLetter) : driver(d), kind(kindLetter) {}

AdvNetReader::~AdvNetReader() {
    closing = 1;
    if (driver) driver->Close(clip);
}

int AdvNetReader::VerifyMark() {
    if (!driver || driver->dead) return 0;
    return Reader::VerifyMark();
}

int AdvNetReader::Open(RString& name) {
    if (!driver || !driver->Open(name, this)) return 0;
    CheckForMetadataFile(name);
    return 1;
}

ImgBuffer* AdvNetReader::GetImage(int frame, ReaderControl& control) {
    if (closing || !driver) return nullptr;
    ImgBuffer* b = driver->GetFrame(clip, frame, control);
    if (!b) return nullptr;
    // The factor is 2 to the power exposure / 2: exposure 2 gives 2.0 and -2 gives 0.5. Buffers
    // whose FloatKind is 0 are left unscaled here.
    if (b->FloatKind() != 0 && control.exposure != 0)
        b->SetScaling(float(std::exp(control.exposure * 0.5 * std::log(2.0))));
    AddAnyMetadata(b, frame);
    return b;
}

AdvNetReader* AdvNetOpen(int kindLetter, RString& name) {
    AdvNetDriver* d = GetAdvDriver(kindLetter);
    if (!d) return nullptr;
    auto* r = new (std::nothrow) AdvNetReader(d, kindLetter);
    if (!r) return nullptr;
    // Straight to the driver: a camera-raw shot reads no metadata side file.
    if (!d->Open(name, r)) {
        delete r;
        return nullptr;
    }
    return r;
}

ImgBuffer* AdvNetReadStill(int kindLetter, const char* file, ReaderControl& control, RString& message) {
    AdvNetDriver* d = GetAdvDriver(kindLetter);
    if (!d) return nullptr;
    // The message is logged on success too, and Log skips an empty one. Without a driver it is
    // left as the caller passed it.
    ImgBuffer* b = d->ReadStill(file, control, message);
    Log(message);
    return b;
}

ImgBuffer* GetARRIBuffer(const char* path, ReaderControl& control) {
    RString message;
    return AdvNetReadStill('A', path, control, message);
}
