#pragma once
// Helpers shared by the fuzz targets: fuzz bytes handed to readers that take
// a path, gzip wrapping, and the seed corpus each target writes for itself.
//
// A target defines LLVMFuzzerTestOneInput and names its seed writer with
// CORVEX_FUZZ_SEEDS. Run with CORVEX_FUZZ_SEEDS=<folder>, it writes its seeds
// (small valid files made by the engine, plus the readers' test fixtures)
// into that folder and exits instead of fuzzing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CvxI;

namespace corvex::fuzz {

// A path that reads back the given bytes. The file lives in memory and is
// rewritten on every Set, so a target pays no disk traffic per input.
class BytesFile {
public:
    BytesFile();
    ~BytesFile();
    BytesFile(const BytesFile&) = delete;
    BytesFile& operator=(const BytesFile&) = delete;

    // The path now reads exactly these bytes.
    const char* Set(const void* data, size_t size);
    const char* Path() const { return path_.c_str(); }

private:
    int fd_ = -1;
    std::string path_;
};

// A complete gzip stream (header, stored deflate blocks, trailer) holding the bytes.
std::string Gzip(const void* data, size_t size);
// Whatever inflates from a gzip stream before it ends or breaks.
std::string GunzipPrefix(const std::string& bytes);

// The seed folder's writer: one file per call.
class Seeds {
public:
    explicit Seeds(std::string folder) : folder_(std::move(folder)) {}
    void Add(const std::string& name, const std::string& bytes) const;
    // Every file of a source-tree folder (relative to the repository) whose
    // name ends with suffix.
    static std::vector<std::string> Fixtures(const char* folder, const char* suffix);
    static std::string ReadAll(const std::string& path);
    // A scratch folder for engine writers that only take paths.
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
};

// A folder of this process's own under /tmp, made on first use and removed
// with everything in it when the process exits.
const std::string& ScratchFolder();

// A new scene in app with a record in every item class: trackers with keys
// and histories on a camera and an object, a mesh with faces, a roto spline,
// a flex with a curve, a light, an extra point, a note, a prep set, a phase
// and a blip.
void BuildEveryClassScene(CvxI& app);
// Valid scene files (gzip streams) made by the engine: a few hand-built
// stores and a whole new document, by name.
std::vector<std::pair<std::string, std::string>> EngineSceneFiles(const Seeds& seeds);
// The kept scene-file fixtures of the node-table tests, by name.
std::vector<std::pair<std::string, std::string>> SceneFixtures();
// The files of a source-tree folder whose names end with suffix, by name.
std::vector<std::pair<std::string, std::string>> KeptFixtures(const char* folder, const char* suffix);

// The scene fixtures (those whose stream inflates to anything) and the
// engine's scene files, as the uncompressed streams the scene targets fuzz.
void AddRawSceneSeeds(const Seeds& seeds);

// The preferences back at their defaults, once per process.
void ResetPrefsOnce();
// A document kept for the whole process (after ResetPrefsOnce), with a new
// scene when withScene.
CvxI* ProcessApp(bool withScene);

// One input's changes to app's scene, taken back when the scope ends, so
// that nothing (meshes, store nodes, undo records) piles up from one input
// to the next and memory stays flat. Changes made before the scope (a
// target's own set-up) are kept, outside the undo list.
class InputScope {
public:
    explicit InputScope(CvxI* app);
    ~InputScope();
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;

private:
    CvxI* app_;
};

// Writes the seeds and exits when CORVEX_FUZZ_SEEDS names a folder.
void MaybeWriteSeeds(void (*write)(const Seeds&));

}  // namespace corvex::fuzz

#define CORVEX_FUZZ_SEEDS(writer)                        \
    extern "C" int LLVMFuzzerInitialize(int*, char***) { \
        corvex::fuzz::MaybeWriteSeeds(writer);           \
        return 0;                                        \
    }
