// DXF import and the mesh import dispatcher. Line ends are stripped whole
// (carriage return included), so files with CRLF line ends read as others;
// a four-sided face becomes both of its triangles, and one whose fourth
// corner is left out is a triangle; a polygon mesh is its grid of quads. A
// file is refused whole, no mesh made or changed, when it ends inside an
// entity, holds a coordinate no mesh can hold, or yields no vertex at all.

#include "engine/mesh/mesh_dxf.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/mesh/mesh_access.h"
#include "engine/platform/loggia.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr UINT kOkBox = 0x00;

bool Same(const Vector& a, const Vector& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

bool DXFReader::ReadLine(std::string& out) {
    out.clear();
    char chunk[1024];
    bool any = false;
    while (std::fgets(chunk, sizeof chunk, f_)) {
        any = true;
        if (progress_ && !progress_->Poll(f_)) {
            stopped_ = true;
            return false;
        }
        const size_t n = std::strlen(chunk);
        out.append(chunk, n);
        if (n > 0 && chunk[n - 1] == '\n') break;
    }
    if (std::ferror(f_)) failed_ = true;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return any;
}

int DXFReader::Next() {
    std::string line;
    if (stopped_ || !ReadLine(line)) return code_ = -1;
    const long v = std::strtol(line.c_str(), nullptr, 10);
    code_ = v < 0 || v > 1000000 ? 999999 : int(v);
    if (!ReadLine(value_)) {
        // A code without its value: the file was cut between the two lines.
        // Blank lines after the last pair are only the end.
        if (stopped_ || line.find_first_not_of(" \t") == std::string::npos) return code_ = -1;
        cut_ = true;
        value_.clear();
    }
    return code_;
}

double DXFReader::Number() {
    const double v = std::strtod(value_.c_str(), nullptr);
    if (!MeshNumber(v)) nonFinite_ = true;
    return v;
}

int DXFReader::FindVertex(const Vector& p) {
    const uint64_t h = PositionHash(p);
    const int found = corners_.Find(h, [&](int v) { return Same(g_.vertices[size_t(v)], p); });
    if (found >= 0) return found;
    const int v = int(g_.vertices.size());
    g_.vertices.push_back(p);
    corners_.Insert(h, v);
    return v;
}

void DXFReader::VertexEntity(int& unread) {
    double xyz[3] = {0, 0, 0};
    int coords = 0, idx[4] = {0, 0, 0, 0}, nIdx = 0;
    // Handles, owners, subclass markers and the like are every writer's and
    // say nothing about the geometry: only what is used is looked at.
    while (Next() > 0) {
        const int c = code_;
        if (c == 10 || c == 20 || c == 30) {
            xyz[c / 10 - 1] = Number();
            coords++;
        } else if (c >= 71 && c <= 74) {
            const long n = std::labs(std::strtol(value_.c_str(), nullptr, 10));
            // A fourth number of 0 is no fourth corner: writers that put down
            // every number write a triangle so.
            if (c == 74 && n == 0) continue;
            idx[c - 71] = n > 1000000000 ? 1000000000 : int(n) - 1;
            nIdx++;
        }
    }
    if (code_ < 0) {
        if (!stopped_) cut_ = true;
        return;
    }
    if (coords != 3 || (nIdx != 0 && nIdx != 3 && nIdx != 4)) {
        unread++;
        return;
    }
    if (nIdx == 0) {
        g_.vertices.push_back(Vector(xyz[0], xyz[1], xyz[2]));
        return;
    }
    // Numbers count from the first vertex of this polyface mesh; a number
    // naming none of its vertices would name another mesh's or nothing.
    const int held = int(g_.vertices.size()) - polyBase_;
    for (int i = 0; i < nIdx; i++)
        if (idx[i] < 0 || idx[i] >= held) {
            dropped_++;
            return;
        }
    const int a = polyBase_ + idx[0], b = polyBase_ + idx[1], c = polyBase_ + idx[2];
    if (nIdx == 3 || idx[3] == idx[2]) {
        g_.faces.push_back(MeshFace{7, a, b, c});
    } else {
        g_.faces.push_back(MeshFace{3, a, b, c});
        g_.faces.push_back(MeshFace{6, a, c, polyBase_ + idx[3]});
    }
}

void DXFReader::FaceEntity(int& unread) {
    Vector corner[4];
    int coords = 0, perCorner[4] = {0, 0, 0, 0};
    while (Next() > 0) {
        const int c = code_;
        if (c >= 10 && c <= 33 && c % 10 <= 3) {
            double* axis[3] = {&corner[c % 10].x, &corner[c % 10].y, &corner[c % 10].z};
            *axis[c / 10 - 1] = Number();
            coords++;
            perCorner[c % 10]++;
        }
    }
    if (code_ < 0) {
        if (!stopped_) cut_ = true;
        return;
    }
    // The fourth corner may be left out; it is then the third.
    if (coords == 9 && perCorner[0] == 3 && perCorner[1] == 3 && perCorner[2] == 3) {
        corner[3] = corner[2];
        coords = 12;
    }
    if (coords != 12) {
        unread++;
        return;
    }
    const int a = FindVertex(corner[0]), b = FindVertex(corner[1]), c = FindVertex(corner[2]);
    if (Same(corner[3], corner[2])) {
        g_.faces.push_back(MeshFace{7, a, b, c});
        return;
    }
    const int d = FindVertex(corner[3]);
    g_.faces.push_back(MeshFace{3, a, b, c});
    g_.faces.push_back(MeshFace{6, a, c, d});
}

void DXFReader::PolylineHeader() {
    int flags = 0;
    long m = 0, n = 0;
    while (Next() > 0) {
        if (code_ == 70) flags = int(std::strtol(value_.c_str(), nullptr, 10));
        if (code_ == 71) m = std::strtol(value_.c_str(), nullptr, 10);
        if (code_ == 72) n = std::strtol(value_.c_str(), nullptr, 10);
    }
    // A polygon mesh (not a polyface one): its vertices come row by row.
    const bool grid = (flags & 16) && !(flags & 64) && m >= 2 && n >= 2 && m <= 1000000 && n <= 1000000;
    gridM_ = grid ? m : 0;
    gridN_ = grid ? n : 0;
    closedM_ = flags & 1;
    closedN_ = flags & 32;
}

void DXFReader::FinishPolygonMesh() {
    const int64_t M = gridM_, N = gridN_;
    gridM_ = gridN_ = 0;
    // A smoothed mesh (its fitted vertices besides the M x N) or one cut
    // short has no grid to go by: its vertices stay, without faces.
    if (M == 0 || int64_t(g_.vertices.size()) - polyBase_ != M * N) return;
    auto at = [&](int64_t i, int64_t j) { return int(polyBase_ + (i % M) * N + j % N); };
    for (int64_t i = 0; i < (closedM_ ? M : M - 1); i++)
        for (int64_t j = 0; j < (closedN_ ? N : N - 1); j++) {
            const int a = at(i, j), b = at(i, j + 1), c = at(i + 1, j + 1), d = at(i + 1, j);
            g_.faces.push_back(MeshFace{3, a, b, c});
            g_.faces.push_back(MeshFace{6, a, c, d});
        }
}

int DXFReader::Read() {
    int unread = 0;
    Next();
    while (code_ >= 0 && !nonFinite_) {
        // What follows the end marker is not the drawing's.
        if (code_ == 0 && value_ == "EOF") break;
        if (code_ == 0 && (value_ == "POLYLINE" || value_ == "SEQEND")) {
            FinishPolygonMesh();
            polyBase_ = int(g_.vertices.size());
            if (value_ == "POLYLINE")
                PolylineHeader();
            else
                Next();
        } else if ((code_ == 0 && value_ == "VERTEX") ||
                   (code_ == 100 && (value_ == "AcDbPolyFaceMeshVertex" || value_ == "AcDbFaceRecord"))) {
            VertexEntity(unread);
        } else if (code_ == 0 && value_ == "3DFACE") {
            FaceEntity(unread);
        } else {
            Next();
        }
    }
    if (!cut_ && !stopped_) FinishPolygonMesh();
    return unread;
}

int CvxI::ReadDXF(const char* path, Mint* mesh) {
    ImportFile in;
    if (!in.Open("ReadDXF", path)) return 0;
    ImportProgress progress(this, in.length);
    int unread = 0, dropped = 0;
    const char* why = nullptr;
    MeshGeometry g;
    try {
        DXFReader reader(in.f, &progress);
        unread = reader.Read();
        dropped = reader.DroppedFaces();
        if (reader.Failed())
            why = "could not be read; no mesh changed.";
        else if (reader.Stopped())
            why = kImportCancelled;
        else if (reader.NonFinite())
            why = kImportNonFinite;
        else if (reader.Cut())
            why = kImportCut;
        else if (reader.Geometry().vertices.empty())
            why = kImportNoGeometry;
        else
            g = std::move(reader.Geometry());
    } catch (const std::bad_alloc&) {
        why = kImportNoMemory;
    }
    if (why) {
        LogImport("ReadDXF", path, why);
        return 0;
    }
    const bool fresh = !(mesh && *mesh >= 0);
    const Mint m = PrepareImportMesh(*this, path, mesh);
    if (m < 0) return 0;
    // DXF surfaces have no dependable winding: drawn from both sides.
    if (fresh) SetMeshBackFace(m, 1);
    if (unread > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%d unrecognized elements", unread);
        MessageBox(hMainWindow, text, "Corvex", kOkBox);
    }
    if (dropped > 0) {
        char what[160];
        std::snprintf(what, sizeof what, "has %d polyface faces naming a vertex their mesh lacks; dropped.",
                      dropped);
        LogImport("ReadDXF", path, what);
    }
    if (!StoreMeshGeometry(*this, m, g, MeshListDefaults{})) {
        LogImport("ReadDXF", path, kImportNoMemory);
        DropFailedImport(*this, m, fresh);
        return 0;
    }
    if (!fresh) FinishImportMesh(*this, m, path);
    NoteImportedGeometry(*this, m, path);
    if (mesh) *mesh = m;
    return 1;
}

int CvxI::ReadMesh(const char* path, Mint* mesh) {
    RString ext;
    RString(path).SplitPath(nullptr, nullptr, nullptr, &ext);
    const char* e = ext;
    if (!strcasecmp(e, ".dxf")) return ReadDXF(path, mesh);
    if (!strcasecmp(e, ".obj")) return ReadOBJ(path, mesh);
    if (!strcasecmp(e, ".fbx")) return ReadFBXMesh(path, mesh);
    if (!strcasecmp(e, ".kbm")) return ReadKBM(path, mesh);
    if (!strcasecmp(e, ".xyz") || !strcasecmp(e, ".pts")) return ReadLidar(path, mesh);
    return 0;
}
