/*
 * Hands fuzz bytes to code that takes only a path, builds the seed files and keeps one engine
 * document usable from input to input. At start-up MaybeWriteSeeds either returns, so that fuzzing
 * goes on, or runs the target's writer and ends the process. Scene seeds are built in memory,
 * saved to a scratch file and read back as gzip bytes, which AddRawSceneSeeds inflates for targets
 * that work on the raw stream. While fuzzing, a target takes its document from ProcessApp once and
 * puts an InputScope around each input.
 */
#include "fuzz/fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/autotrack/blip.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/view_layout.h"

namespace corvex::fuzz {

BytesFile::BytesFile() {
    fd_ = memfd_create("corvex-fuzz", 0);
    if (fd_ < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    // Opening this path opens the same memory file afresh, so each reader starts at offset 0. The
    // path is good only inside this process and only while fd_ stays open.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

BytesFile::~BytesFile() {
    if (fd_ >= 0) close(fd_);
}

const char* BytesFile::Set(const void* data, size_t size) {
    // Emptying the file first matters when inputs shrink: 10 bytes written over 100 would leave 90
    // old ones behind. A short write counts as a failure, since the reader would see other bytes
    // than the fuzzer chose.
    if (ftruncate(fd_, 0) != 0 || pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) {
        std::perror("memory file");
        std::abort();
    }
    // The pointer belongs to path_, so it stays good as long as this object and is the same after
    // every Set.
    return path_.c_str();
}

std::string Gzip(const void* data, size_t size) {
    // Stored blocks: a valid stream without the cost of setting up deflate,
    // which would dominate a fuzz run.
    static const char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out(header, sizeof header);
    // Room for five bytes of block header per full block. The 32 cover the 10-byte header, the
    // 8-byte trailer and the last block's own five.
    out.reserve(size + size / 65535 * 5 + 32);
    size_t at = 0;
    // A stored block holds at most 65535 bytes, so 70000 become 65535 and 4465. The test sits at
    // the end because empty input still needs one block, of length 0, marked as the last.
    do {
        size_t n = std::min<size_t>(size - at, 65535);
        bool last = at + n == size;
        // The last-block flag, then the length and its complement, both low byte first: n = 5
        // gives 05 00 FA FF.
        unsigned char block[5] = {static_cast<unsigned char>(last ? 1 : 0), static_cast<unsigned char>(n),
                                  static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(~n),
                                  static_cast<unsigned char>(~n >> 8)};
        out.append(reinterpret_cast<const char*>(block), sizeof block);
        out.append(reinterpret_cast<const char*>(p + at), n);
        at += n;
    } while (at < size);
    // The checksum and the length modulo 2^32, copied in the machine's byte order. Gzip wants them
    // low byte first, so this counts on a little-endian machine.
    uint32_t trailer[2] = {static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(size))),
                           static_cast<uint32_t>(size)};
    out.append(reinterpret_cast<const char*>(trailer), sizeof trailer);
    return out;
}

std::string GunzipPrefix(const std::string& bytes) {
    z_stream z{};
    // 15 is the largest window and the added 16 makes zlib accept a gzip wrapper only.
    if (inflateInit2(&z, 15 + 16) != Z_OK) return "";
    std::string out;
    char buf[16384];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        int rc = inflate(&z, Z_NO_FLUSH);
        // Appended before the result is looked at, so the bytes of the call that ends or breaks
        // the stream are kept too.
        out.append(buf, sizeof buf - z.avail_out);
        // Leaves at the stream's end and on an error alike. A stream cut short ends here as well,
        // because inflate reports a buffer error once it can make no progress.
        if (rc != Z_OK) break;
    }
    inflateEnd(&z);
    return out;
}

void Seeds::Add(const std::string& name, const std::string& bytes) const {
    std::ofstream f(folder_ + "/" + name, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened is caught here too, as writing to it leaves the stream
    // failed.
    if (!f) {
        std::fprintf(stderr, "cannot write seed %s/%s\n", folder_.c_str(), name.c_str());
        std::exit(1);
    }
}

std::vector<std::string> Seeds::Fixtures(const char* folder, const char* suffix) {
    std::vector<std::string> out;
    std::error_code ec;
    std::string dir = std::string(CORVEX_SOURCE_DIR) + "/" + folder;
    std::string end = suffix;
    // With ec passed in, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        std::string p = e.path().string();
        // The length test comes first because the subtraction below would wrap for a name shorter
        // than the suffix.
        if (e.is_regular_file() && p.size() >= end.size() &&
            p.compare(p.size() - end.size(), end.size(), end) == 0)
            out.push_back(p);
    }
    // Directory order is unspecified; sorting gives the same list on every run.
    std::sort(out.begin(), out.end());
    return out;
}

std::string Seeds::ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

namespace {

// Goes through a file because SaveLevel takes a path. The name is fixed and the file is removed
// after reading, so it does not stay among the seeds.
std::string SavedScene(Scene& s, const Seeds& seeds, int level) {
    std::string path = seeds.Folder() + "/.scratch.cxi";
    if (!s.SaveLevel(path.c_str(), level)) {
        std::fprintf(stderr, "cannot save a seed scene: %s\n", save_error_message);
        std::exit(1);
    }
    std::string bytes = Seeds::ReadAll(path);
    std::remove(path.c_str());
    return bytes;
}

}  // namespace

void BuildEveryClassScene(CvxI& app) {
    const Pint cam = app.NewScene();
    const ShInt shot = app.GetObjShot(cam);
    app.SetShotFrameCount(shot, 10);
    app.SetShotEnd(shot, 9);
    const Pint obj = app.NewObj(0);
    for (int k = 0; k < 3; k++) {
        // Trackers 0 and 1 go on the camera and tracker 2 on the object, so both kinds of owner
        // have some.
        const TkInt t = app.NewTracker(k == 2 ? obj : cam);
        app.SetTrackerEnable(t, 0, 1);
        for (int f = 0; f < 6; f++) {
            app.SetTrackerKey(t, f, PoinT(0.1 * k, 0.05 * f), 0);
            app.SetTrackerHistory(t, f, 7, PoinT(0.1 * k, 0.05 * f), 0.1, 0);
        }
    }
    const Mint m = app.NewMesh();
    // The bits of i give the corners (0,0), (1,0), (0,1) and (1,1). The two faces below share the
    // edge from 1 to 2 and fill the square.
    for (int i = 0; i < 4; i++) app.SetMeshVertex(m, i, Vector(i & 1, i >> 1, 0));
    app.SetMeshFace(m, 0, Face{7, 0, 1, 2});
    app.SetMeshFace(m, 1, Face{7, 1, 3, 2});
    const PoinT a(0.1, 0.1), b(0.3, 0.4);
    app.AddSplinePt(app.NewSpline(shot, 1, &a, &b));
    const int curve = app.NewCurve(app.NewFlex());
    app.AddCurvePt(curve, 0, 0.5);
    app.AddCurvePt(curve, 3, 0.25);
    app.NewLight();
    app.AddExtra();
    app.NewNote();
    app.NewPrepSet(shot, "prep");
    app.NewPhase(1);
    Blip blip{};
    blip.trk = -1;
    blip.previous = blip.following = -1;
    blip.obj = -1;
    blip.uv = FPoint(0.1f, 0.2f);
    app.AddBlip(shot, 2, blip);
}

std::vector<std::pair<std::string, std::string>> EngineSceneFiles(const Seeds& seeds) {
    std::vector<std::pair<std::string, std::string>> out;
    {
        Scene s;
        s.SetI(42, 0);
        out.emplace_back("engine_one_int.cxi", SavedScene(s, seeds, 9));
    }
    {
        // Every node kind: nested tables, data of several widths, lists with
        // a default element, an empty table and a null child.
        Scene s;
        s.Sprout(0);
        s.SetI(7, 0, 0);
        s.SetD(2.5, 0, 1);
        s.SetS("name", 0, 2);
        s.SetRUID(0x0123456789ABCDEFll, 0, 3);
        s.Sprout(0, 4);
        s.SetS("deeper", 0, 4, 0);
        int dflt = -1;
        // 4 and 24 are element sizes in bytes, an int and three doubles. This list has a default
        // element of -1, while the next one passes none.
        s.SetList(3, &dflt, 4, 1);
        for (int e = 0; e < 5; e++) s.Set(3, &e, 4, 1, e);
        double v[3] = {1, 2, 3};
        s.SetList(6, nullptr, 24, 2);
        s.Set(6, v, 24, 2, 0);
        s.SetList(22, nullptr, 1, 3);
        s.Sprout(4);
        s.SetI(1, 6);  // child 5 stays null
        out.emplace_back("engine_every_kind.cxi", SavedScene(s, seeds, 9));
        out.emplace_back("engine_every_kind_stored.cxi", SavedScene(s, seeds, 0));
    }
    {
        // Defaults come back before each document is built, so a seed does not depend on what ran
        // earlier in the process.
        ResetPrefs(0);
        auto* app = new CvxI(1);
        app->NewScene();
        out.emplace_back("engine_new_scene.cxi", SavedScene(*app, seeds, 9));
        delete app;
        FreeLayouts();
    }
    {
        // A phase graph: a diamond beside a circle, written past the
        // connection check as only a file can hold it.
        ResetPrefs(0);
        auto* app = new CvxI(1);
        app->NewScene();
        int p[6];
        for (int& r : p) r = app->NewPhase(2);
        // Writes the ID of one phase straight into an input slot of another, using the general
        // store call.
        auto feed = [&](int to, int slot, int from) {
            app->SetRUID(app->GetPhaseID(from), kClassPhase, to, kPhInputs, slot);
        };
        // p[0] feeds p[1] and p[2], which both feed p[3], the root. p[4] and p[5] feed each other
        // and have no link to the root.
        feed(p[1], 0, p[0]);
        feed(p[2], 0, p[0]);
        feed(p[3], 0, p[1]);
        feed(p[3], 1, p[2]);
        feed(p[4], 0, p[5]);
        feed(p[5], 0, p[4]);
        app->SetRootPhase(p[3]);
        out.emplace_back("engine_phase_graph.cxi", SavedScene(*app, seeds, 9));
        delete app;
        FreeLayouts();
    }
    {
        // A record in every item class, so that mutations reach the readers
        // of each.
        ResetPrefs(0);
        auto* app = new CvxI(1);
        BuildEveryClassScene(*app);
        out.emplace_back("engine_every_class.cxi", SavedScene(*app, seeds, 9));
        delete app;
        FreeLayouts();
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> KeptFixtures(const char* folder, const char* suffix) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& p : Seeds::Fixtures(folder, suffix))
        out.emplace_back("fixture_" + std::filesystem::path(p).filename().string(), Seeds::ReadAll(p));
    return out;
}

std::vector<std::pair<std::string, std::string>> SceneFixtures() {
    return KeptFixtures("engine/scenedb/tests/data", ".cxi");
}

void AddRawSceneSeeds(const Seeds& seeds) {
    for (const auto& [name, bytes] : SceneFixtures()) {
        std::string raw = GunzipPrefix(bytes);
        if (!raw.empty()) seeds.Add(name, raw);
    }
    for (const auto& [name, bytes] : EngineSceneFiles(seeds)) seeds.Add(name, GunzipPrefix(bytes));
}

const std::string& ScratchFolder() {
    // On the heap, so that it outlives the exit handlers that remove it.
    static const std::string* folder = [] {
        // A writable array, since mkdtemp puts the chosen name over the X characters.
        char pattern[] = "/tmp/corvex-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) {
            std::perror("scratch folder");
            std::abort();
        }
        auto* made = new std::string(pattern);
        // atexit takes a plain function, so the lambda cannot capture the path and asks
        // ScratchFolder again. By then the static is set and the call just returns it.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ScratchFolder(), ec);
        });
        return made;
    }();
    return *folder;
}

void ResetPrefsOnce() {
    static const bool done = [] {
        ResetPrefs(0);
        return true;
    }();
    (void)done;
}

CvxI* ProcessApp(bool withScene) {
    ResetPrefsOnce();
    // Every call makes another document and nothing here deletes it, so a target should call this
    // once and keep the pointer in a static.
    auto* app = new CvxI(1);
    if (withScene) app->NewScene();
    return app;
}

InputScope::InputScope(CvxI* app) : app_(app) {
    // Pending set-up changes are accepted before Begin. Left pending, they could be taken back
    // together with the input's changes.
    if (app_->PendingCount() > 0) app_->Accept("set-up");
    app_->FlushUndo();
    app_->Begin();
}

InputScope::~InputScope() {
    // Cancel comes first because it needs the records that FlushUndo then drops.
    app_->Cancel();
    app_->FlushUndo();
}

void MaybeWriteSeeds(void (*write)(const Seeds&)) {
    const char* folder = std::getenv("CORVEX_FUZZ_SEEDS");
    // An unset and an empty variable both mean a normal fuzz run.
    if (!folder || !*folder) return;
    std::error_code ec;
    // The error is ignored here: if the folder is really unusable, the first Add reports it and
    // exits.
    std::filesystem::create_directories(folder, ec);
    write(Seeds(folder));
    // Ends through exit, so the handler that removes the scratch folder still runs.
    std::exit(0);
}

}  // namespace corvex::fuzz
