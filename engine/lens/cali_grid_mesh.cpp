// The calibration tool's artefacts: distortion-map images between the
// source image and a 360-degree or an ideal linear output image, and a grid
// mesh of the viewing directions of a regular grid of source points.

#include <cmath>
#include <memory>
#include <string>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/pixel_types.h"
#include "engine/images/still_images.h"
#include "engine/lens/cali_manager.h"
#include "engine/lens/lens_solver.h"
#include "engine/mesh/grid_mesh_store.h"
#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"

namespace {
constexpr double kPi = 3.14159265358979323846;

// X and Y run from -1 to 1 with Y downwards, while the pixel holds fractions from 0 to 1 with the
// second one upwards. X = 0.5, Y = -1 (the top edge) is stored as red 0.75, green 1. Alpha 255
// marks the position as valid.
void StorePos(ImgBuffer* img, int x, int y, double X, double Y) {
    FPixel p{static_cast<float>((X + 1) / 2), static_cast<float>((1 - Y) / 2), 0.0f};
    unsigned char a = 255;
    img->SetPix(x, y, 1, &p);
    img->SetAlpha(x, y, 1, &a);
}

// Alpha 0 is what marks a pixel without a position; the white colour alone could be a real
// coordinate pair.
void StoreNoData(ImgBuffer* img, int x, int y) {
    FPixel p{1, 1, 1};
    unsigned char a = 0;
    img->SetPix(x, y, 1, &p);
    img->SetAlpha(x, y, 1, &a);
}

// The half-pixel offset samples centres, not corners: with w = 4 the columns fall at -0.75, -0.25,
// 0.25 and 0.75, so -1 and 1 themselves are never reached.
PoinT PixelCentre(int x, int y, int w, int h) { return {(x + 0.5) * 2 / w - 1, (y + 0.5) * 2 / h - 1}; }

// Longitude and latitude of a direction as [-1, 1] equirectangular positions.
PoinT ToEquirect(const Vector& d) {
    // Straight ahead is -z, which gives longitude 0 and the middle of the image. The direction (1,
    // 0, 0) has longitude pi / 2 and lands at x = 0.5; positive d.y gives a negative result,
    // towards the top. Only ratios are used, so d need not have unit length.
    const double lon = std::atan2(d.x, -d.z), lat = std::atan2(d.y, std::sqrt(d.x * d.x + d.z * d.z));
    return {((lon + kPi) / (2 * kPi)) * 2 - 1, ((kPi / 2 - lat) / kPi) * 2 - 1};
}

class KvLensSolverSaveVRTask : public ParallelTask {
public:
    KvLensSolverSaveVRTask(const KvLensSolver* t, int w, ImgBuffer* img, int dir) : t_(t), w_(w), img_(img), dir_(dir) {}
    // Slices share the image but each writes only its own rows, so the pixel writes of two slices
    // never overlap.
    void Run(int first, int count, int) override {
        for (int y = first; y < first + count; ++y)
            for (int x = 0; x < w_; ++x) t_->SetVRMap(x, y, img_, dir_);
    }

private:
    const KvLensSolver* t_;
    int w_;
    ImgBuffer* img_;
    int dir_;
};

class KvLensSolverSaveLinTask : public ParallelTask {
public:
    KvLensSolverSaveLinTask(const KvLensSolver* t, int w, ImgBuffer* img, int dir, int ow, int oh)
        : t_(t), w_(w), img_(img), dir_(dir), ow_(ow), oh_(oh) {}
    void Run(int first, int count, int) override {
        for (int y = first; y < first + count; ++y)
            for (int x = 0; x < w_; ++x) t_->SetLinMap(x, y, img_, dir_, ow_, oh_);
    }

private:
    const KvLensSolver* t_;
    int w_;
    ImgBuffer* img_;
    int dir_, ow_, oh_;
};

ImgBuffer* NewMapImage(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    ImgBuffer* img = MakeGenericFloatImgBuffer(width, height, 1.0f, nullptr, 1);
    if (!img) return nullptr;
    // An image of another size is refused, because the row tasks loop over the requested width and
    // height while PixelCentre divides by the image's own.
    if (img->Wid() != width || img->Hei() != height) {
        img->OptRelease();
        return nullptr;
    }
    img->SetAlphaMode(1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) StoreNoData(img, x, y);
    return img;
}

// Callers keep the task on their stack and write the image right afterwards, so all rows must be
// finished on return. Without a task server the calling thread does them in one go.
void RunRows(ParallelTask& task, int height) {
    if (task_server)
        task_server->Run(&task, 0, height, 4);
    else
        task.Run(0, height, 0);
}

// Writes the finished map; only a written file is announced to the preset manager.
int FinishMap(KvLensSolver& tool, const char* path, ImgBuffer* img, const char* settings) {
    const int ok = WriteStillImage(path, img, settings, 1.0);
    // The image is released whether or not the write succeeded, so a caller must not touch it
    // after FinishMap.
    img->OptRelease();
    if (!ok) {
        tool.Complain((std::string("The distortion map could not be written: ") + path).c_str());
        return 0;
    }
    if (cali_manager) {
        // Shots name a map inside the preset folders by its name there.
        const RString name = CaliManager::PresetNameOf(path);
        // The same file can be listed twice, under its name below a preset folder and under its
        // full path. Invalidate makes the first be read again on its next request; UpdateLens
        // replaces or adds the second at once.
        if (name.Len() > 0) cali_manager->Invalidate(name);
        cali_manager->UpdateLens(path);
    }
    return 1;
}
}  // namespace

// With direction set, the pixel is a source point and receives its place in the 360-degree image;
// otherwise the pixel is a place in that image and receives its source point. Only a direction
// with no source point returns 0; a position dropped for being out of range still returns 1.
int KvLensSolver::SetVRMap(int x, int y, ImgBuffer* img, int direction) const {
    const PoinT l = PixelCentre(x, y, img->Wid(), img->Hei());
    double X, Y;
    int result = 1;
    if (direction) {
        Vector d;
        SourceUVToOutNormalVec(l, d);
        const PoinT e = ToEquirect(d);
        X = e.x;
        Y = e.y;
    } else {
        // Inverse of ToEquirect, except that lat is positive downwards here, hence the minus
        // before its sine. The pixel position (0.5, 0) gives lon = pi / 2, lat = 0 and the
        // direction (1, 0, 0).
        const double lon = (l.x + 1) * kPi - kPi, lat = (l.y + 1) * kPi / 2 - kPi / 2;
        const Vector d{std::cos(lat) * std::sin(lon), -std::sin(lat), -std::cos(lon) * std::cos(lat)};
        PoinT q;
        if (!OutNormalVecToSourceUV(d, q)) {
            StoreNoData(img, x, y);
            return 0;
        }
        X = q.x;
        Y = q.y;
    }
    if (!overRangeOK && (std::fabs(X) > 1 || std::fabs(Y) > 1)) {
        StoreNoData(img, x, y);
        return result;
    }
    StorePos(img, x, y, X, Y);
    return result;
}

int KvLensSolver::SetLinMap(int x, int y, ImgBuffer* img, int direction, int outWidth, int outHeight) const {
    const PoinT l = PixelCentre(x, y, img->Wid(), img->Hei());
    PoinT p;
    if (direction) {
        Vector d;
        SourceUVToOutNormalVec(l, d);
        // A direction level with or behind the camera plane has no image on a flat output, and
        // projecting it would divide by zero or mirror the point.
        if (d.z >= 0) {
            StoreNoData(img, x, y);
            return 0;
        }
        p = LinPointingToUV(d);
    } else {
        // The ray through an output point on the plane z = -1, with y turned upwards: with
        // outFocal = 2, l.x = 1 gives x = 0.5 before normalising.
        const Vector d = Normalized(Vector{l.x / outFocal, -l.y / (outFocal * outAspect), -1});
        if (!OutNormalVecToSourceUV(d, p)) {
            StoreNoData(img, x, y);
            return 0;
        }
    }
    if (!overRangeOK && (std::fabs(p.x) > 1 || std::fabs(p.y) > 1)) {
        StoreNoData(img, x, y);
        return 1;
    }
    const double Wo = outWidth > 0 ? outWidth : img->Wid(), Ho = outHeight > 0 ? outHeight : img->Hei();
    // Same encoding as StorePos: fractions of the width and height, the second counted from the
    // bottom, so p = (0, -1) is stored as 0.5 and 1.
    FPixel px{static_cast<float>(((p.x + 1) * 0.5 * Wo - 0.5 + 0.5) / Wo),
              static_cast<float>(1 - ((p.y + 1) * 0.5 * Ho - 0.5 + 0.5) / Ho), 0.0f};
    unsigned char a = 255;
    img->SetPix(x, y, 1, &px);
    img->SetAlpha(x, y, 1, &a);
    return 1;
}

int KvLensSolver::SaveVRMap(const char* path, int width, int height, int direction, const char* settings) {
    ImgBuffer* img = NewMapImage(width, height);
    if (!img) {
        Complain("The distortion map image cannot be created at that size.");
        return 0;
    }
    KvLensSolverSaveVRTask task(this, width, img, direction);
    RunRows(task, height);
    return FinishMap(*this, path, img, settings);
}

// Success returns outFov, the field of view that belongs to the written map, and any failure
// returns 0. The unnamed parameter is not read.
double KvLensSolver::SaveLinMap(const char* path, int width, int height, int direction, const char* settings,
                                double, int outWidth, int outHeight) {
    ImgBuffer* img = NewMapImage(width, height);
    if (!img) {
        Complain("The distortion map image cannot be created at that size.");
        return 0;
    }
    KvLensSolverSaveLinTask task(this, width, img, direction, outWidth, outHeight);
    RunRows(task, height);
    return FinishMap(*this, path, img, settings) ? outFov : 0;
}

int KvLensSolver::MakeGridMesh(int nx, int ny) {
    // One row or column has no spacing to divide by.
    if (nx < 2 || ny < 2) {
        Complain("MakeGridMesh needs at least 2 columns and 2 rows.");
        return 0;
    }
    // The product is formed in 64 bits, since 100000 x 100000 would overflow an int before the
    // comparison.
    if (static_cast<long long>(nx) * ny > 4000000) {
        Complain("MakeGridMesh: too many grid points.");
        return 0;
    }
    GridMeshData data;
    data.vertices.resize(size_t(nx) * ny);
    data.normals.resize(data.vertices.size());
    data.texCoords.resize(data.vertices.size());
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            const int k = j * nx + i;
            Vector d;
            // Unlike PixelCentre, the grid reaches the edges of the source image: nx = 3 gives x =
            // -1, 0 and 1.
            SourceUVToOutNormalVec({2.0 * i / (nx - 1) - 1, 2.0 * j / (ny - 1) - 1}, d);
            data.vertices[k] = d;
            // The vertex is the viewing direction itself, so its negative points back to the
            // origin, from where the mesh is seen.
            data.normals[k] = -d;
            data.texCoords[k] = {double(i) / (nx - 1), 1 - double(j) / (ny - 1)};
        }
    }
    // Faces are made only while no mesh has been stored; later calls pass an empty face list with
    // the new vertices.
    if (mesh < 0) {
        for (int j = 0; j + 1 < ny; ++j) {
            for (int i = 0; i + 1 < nx; ++i) {
                const int k = j * nx + i;
                // Each cell becomes two triangles sharing a diagonal and wound the same way: for k
                // = 0 and nx = 3 they are 1, 0, 3 and 3, 4, 1.
                data.faces.push_back({3, k + 1, k, k + nx});
                data.faces.push_back({3, k + nx, k + nx + 1, k + 1});
            }
        }
    }
    // Kept before the store is tried, so lastGrid holds this grid even when storing fails, whereas
    // mesh changes only on success.
    lastGrid = data;
    const Mint m = StoreGridMesh(*app, mesh, object, "Grid", 0.2 * app->GetObjWorldSize(object), data);
    if (m < 0) {
        Complain("The grid mesh could not be stored in the scene.");
        return 0;
    }
    mesh = m;
    return 1;
}
