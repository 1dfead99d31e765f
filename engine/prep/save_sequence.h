#pragma once
// Writing a shot's prepared frames out as a numbered image sequence through
// the still writer of the output file's extension (ShotAccess::SaveGyroSeqImp
// drives it). One SaveSeqTask writes a range of frames; on the engine's pool
// each call writes one frame, so a failed frame loses only itself.

#include <atomic>
#include <cstdint>

#include "engine/platform/parallel_server.h"
#include "engine/platform/tab.h"
#include "engine/platform/threads.h"
#include "engine/scene/handles.h"

class BaseMovieOutput;
class CvxI;
class FraggleBuffer;
class ImgBuffer;
struct OutputMovieSpec;

class SaveSeqTask : public ParallelTask {
public:
    // firstName: the file of the shot's first frame; later frames number on
    // from it (each frame number step of the shot's images per frame).
    SaveSeqTask(CvxI* app, OutputMovieSpec* spec, BaseMovieOutput* writer, char* firstName,
                int overlayMeshes);
    ~SaveSeqTask() override;
    SaveSeqTask(const SaveSeqTask&) = delete;
    SaveSeqTask& operator=(const SaveSeqTask&) = delete;

    // Works out once which masks make the alpha of frames without their own.
    void SetSource();
    void Run(int first, int count, int thread) override;
    // The shown meshes drawn over image at the frame through a layer of
    // twice its size: a new image (the input is released), or null when
    // none can be made.
    ImgBuffer* OverlayMeshes(ImgBuffer* image, int frame, FraggleBuffer* layer);

    CvxI* app;
    int32_t shot;
    OutputMovieSpec* spec;
    BaseMovieOutput* writer;
    int32_t alphaSource = 0;
    int32_t sourceMask = -1;
    MyCSLock lock;
    int32_t firstFrame, lastFrame;
    int32_t readAhead;
    int32_t width, height;
    int32_t overlayMeshes;
    // The object whose roto matte is saved.
    Pint matteObject = -1;
    Tab<char*> names;  // by frame number; null where nothing is written
    // A reader that cannot serve several threads at once reads one frame at
    // a time under readLock.
    bool serialRead = false;
    MyCSLock readLock;
    // Frames that could not be read or written.
    std::atomic<int> failures{0};
};

// Composites a mesh layer (32-bit, 0xAARRGGBB, twice the frame's width and
// height, bottom row first) over a frame into an 8-bit output, row by row:
// each output pixel blends the 3 x 3 layer samples around its layer pixel,
// the centre counting twice, by their alpha.
class MeshOverlayTask : public ParallelTask {
public:
    MeshOverlayTask(const uint32_t* layer, int layerStride, FraggleBuffer* buf, ImgBuffer* source,
                    ImgBuffer* output, int width, int height);
    ~MeshOverlayTask() override;
    MeshOverlayTask(const MeshOverlayTask&) = delete;
    MeshOverlayTask& operator=(const MeshOverlayTask&) = delete;
    void Run(int first, int count, int thread) override;

    const uint32_t* layer;
    int32_t layerStride;
    FraggleBuffer* buf;
    ImgBuffer* source;
    ImgBuffer* output;
    int32_t width, height;
    unsigned char* rgbRows = nullptr;    // one row a worker
    unsigned char* alphaRows = nullptr;  // null when neither image has alpha
    int32_t rgbStride = 0, alphaStride = 0;
    int32_t sourceAlpha = 0, outputAlpha = 0;
    int32_t rows = 0;  // work rows held
};

// The shot's output file, writer settings and render settings ("imp: ..."
// of the shot's render settings; images 1, alpha 0, meshes 0 by default).
void RetrieveOutputSpec(CvxI& app, int shot, OutputMovieSpec& spec);

// Writes frames first .. last of spec->shot as a sequence numbered on from
// spec->fileName, with the writer of its extension. 1 when every frame was
// written and the writer closed; 0 when cancelled, else 0 with a log line
// (no writer for the extension, the writer would not open, a frame could
// not be read, prepared or written).
int SaveGyroSeqImp(CvxI& app, OutputMovieSpec* spec);

// Opens a written file with the desktop's default application.
void PlayMovie(const char* path);

// The prepared image of a shot frame for writing, one reference for the
// caller; null (with a log line) when the frame cannot be read or prepared.
// readLock, when given, is held around the read.
ImgBuffer* SavePreparedFrame(CvxI& app, int shot, int frame, MyCSLock* readLock = nullptr);
