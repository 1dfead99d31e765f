#pragma once
// The Wavefront OBJ reader: positions, normals, texture coordinates and
// faces of one text file into one mesh. Every distinct (position, normal,
// texture coordinate) that the faces use becomes a mesh vertex: positions
// first, in file order, then the split records of positions used with more
// than one combination, in their order of creation.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/mesh/mesh_import.h"
#include "engine/mesh/polygon_ears.h"
#include "engine/platform/window_types.h"

class CvxI;

// Records in fixed blocks of 16384, so a record never moves once written and
// a million-record file grows without copying.
template <class T>
class BlockList {
public:
    static constexpr int kShift = 14;
    static constexpr int kBlock = 1 << kShift;

    int Count() const { return count_; }
    T& operator[](int i) { return blocks_[size_t(i) >> kShift][size_t(i) & (kBlock - 1)]; }
    const T& operator[](int i) const { return blocks_[size_t(i) >> kShift][size_t(i) & (kBlock - 1)]; }
    void Append(const T& v) {
        if ((count_ & (kBlock - 1)) == 0 && size_t(count_ >> kShift) == blocks_.size())
            blocks_.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
        (*this)[count_++] = v;
    }
    void Clear() {
        blocks_.clear();
        count_ = 0;
    }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    int count_ = 0;
};

class OBJReader {
public:
    // folder: the OBJ file's folder with its trailing separator, or empty.
    explicit OBJReader(std::string folder) : folder_(std::move(folder)) {}

    // Reads the whole stream; the count of unrecognised records. Failed()
    // tells whether the stream broke before its end, NonFinite() whether a
    // position, normal or texture coordinate could not be held (reading
    // stops there), Stopped() whether progress asked to stop.
    int Read(FILE* f, ImportProgress* progress = nullptr);
    bool Failed() const { return failed_; }
    bool NonFinite() const { return nonFinite_; }
    bool Stopped() const { return stopped_; }
    int PositionCount() const { return positions_.Count(); }
    // One face corner: a position index (>= 0) or the complement of a split
    // record's index; positions, normals and texture coordinates already
    // resolved to 0-based indices (-1 none for the last two).
    int FindVertex(int pos, int norm, int tex);
    // Offers to strip the normals when they split positions; true when done.
    bool EvalDropNorm(HWND owner);
    // The finished lists.
    void FlashBang(MeshGeometry& out) const;

    // Faces dropped for naming no position read so far.
    int DroppedFaces() const { return droppedFaces_; }
    // The last "o" name, and the texture a "usemap" named (both may be empty).
    const std::string& Name() const { return name_; }
    const std::string& TextureFile() const { return textureFile_; }
    int NormalCount() const { return normals_.Count(); }

private:
    struct VertexRec {
        int32_t pos, norm, tex, firstSplit;
    };
    struct SplitRec {
        int32_t pos, norm, tex, next;
    };

    void ParseLine(const char* line, int& unrecognised);
    void ParseFace(const char* rest);

    std::string folder_;
    BlockList<Vector> positions_;
    BlockList<Vector> normals_;
    BlockList<PoinT> texCoords_;
    BlockList<MeshFace> faces_;
    BlockList<VertexRec> vertices_;
    BlockList<SplitRec> splits_;
    // Split records by (position, normal, texture): a position met with
    // thousands of combinations costs one probe a corner, not a chain walk.
    IndexHash splitIndex_;
    // Scratch of one polygon, kept from face to face.
    std::vector<Vector> polyCorners_;
    std::vector<PolygonTriangle> polyTriangles_;
    int droppedFaces_ = 0;
    bool failed_ = false, nonFinite_ = false, stopped_ = false;
    std::string name_, textureFile_;
};
