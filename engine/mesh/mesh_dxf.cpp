// DXF import and the mesh import dispatcher. Line ends are stripped whole
// (carriage return included), so files with CRLF line ends read as others;
// a four-sided face becomes both of its triangles.

#include "engine/mesh/mesh_dxf.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "engine/mesh/mesh_access.h"
#include "engine/platform/loggia.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr UINT kOkBox = 0x00;

void LogText(const char* op, const char* path, const char* what) {
    char text[1300];
    std::snprintf(text, sizeof text, "%s: %.1000s %s", op, path, what);
    if (loggia) loggia->ReportLogged(text);
}

bool Same(const Vector& a, const Vector& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

bool DXFReader::ReadLine(std::string& out) {
    out.clear();
    char chunk[1024];
    bool any = false;
    while (std::fgets(chunk, sizeof chunk, f_)) {
        any = true;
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
    if (!ReadLine(line)) return code_ = -1;
    const long v = std::strtol(line.c_str(), nullptr, 10);
    code_ = v < 0 || v > 1000000 ? 999999 : int(v);
    if (!ReadLine(value_)) value_.clear();
    return code_;
}

int DXFReader::FindVertex(const Vector& p) {
    auto low = [](double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return uint32_t(bits) % uint32_t(kBuckets);
    };
    const uint32_t bucket = (low(p.x) * low(p.y) * low(p.z)) % uint32_t(kBuckets);
    for (int v = heads_[bucket]; v >= 0; v = links_[size_t(v)])
        if (Same(g_.vertices[size_t(v)], p)) return v;
    const int v = int(g_.vertices.size());
    g_.vertices.push_back(p);
    if (links_.size() < g_.vertices.size()) links_.resize(g_.vertices.size(), -1);
    links_[size_t(v)] = heads_[bucket];
    heads_[bucket] = v;
    return v;
}

void DXFReader::VertexEntity(int& unrecognised) {
    double xyz[3] = {0, 0, 0};
    int coords = 0, idx[4] = {0, 0, 0, 0}, nIdx = 0;
    while (Next() > 0) {
        const int c = code_;
        if (c == 10 || c == 20 || c == 30) {
            xyz[c / 10 - 1] = std::strtod(value_.c_str(), nullptr);
            coords++;
        } else if (c >= 71 && c <= 74) {
            const long n = std::labs(std::strtol(value_.c_str(), nullptr, 10));
            idx[c - 71] = n > 1000000000 ? 1000000000 : int(n) - 1;
            nIdx++;
        } else if (c != 8 && c != 70) {
            unrecognised++;
        }
    }
    // An entity cut off by the end of the file writes nothing.
    if (code_ < 0 || coords != 3) return;
    if (nIdx == 0) {
        g_.vertices.push_back(Vector(xyz[0], xyz[1], xyz[2]));
        return;
    }
    if (nIdx != 3 && nIdx != 4) return;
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

void DXFReader::FaceEntity(int& unrecognised) {
    Vector corner[4];
    int coords = 0;
    while (Next() > 0) {
        const int c = code_;
        if (c >= 10 && c <= 33 && c % 10 <= 3) {
            double* axis[3] = {&corner[c % 10].x, &corner[c % 10].y, &corner[c % 10].z};
            *axis[c / 10 - 1] = std::strtod(value_.c_str(), nullptr);
            coords++;
        } else if (c != 8 && c != 62) {
            unrecognised++;
        }
    }
    if (code_ < 0 || coords != 12) return;
    const int a = FindVertex(corner[0]), b = FindVertex(corner[1]), c = FindVertex(corner[2]);
    if (Same(corner[3], corner[2])) {
        g_.faces.push_back(MeshFace{7, a, b, c});
        return;
    }
    const int d = FindVertex(corner[3]);
    g_.faces.push_back(MeshFace{3, a, b, c});
    g_.faces.push_back(MeshFace{6, a, c, d});
}

int DXFReader::Read() {
    int unrecognised = 0;
    Next();
    while (code_ >= 0) {
        if (code_ == 0 && (value_ == "POLYLINE" || value_ == "SEQEND")) {
            polyBase_ = int(g_.vertices.size());
            Next();
        } else if ((code_ == 0 && value_ == "VERTEX") ||
                   (code_ == 100 && (value_ == "AcDbPolyFaceMeshVertex" || value_ == "AcDbFaceRecord"))) {
            VertexEntity(unrecognised);
        } else if (code_ == 0 && value_ == "3DFACE") {
            FaceEntity(unrecognised);
        } else {
            Next();
        }
    }
    return unrecognised;
}

int CvxI::ReadDXF(const char* path, Mint* mesh) {
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    DXFReader reader(f);
    const int unrecognised = reader.Read();
    std::fclose(f);
    if (reader.Failed()) {
        LogText("ReadDXF", path, "could not be read; no mesh changed.");
        return 0;
    }
    const bool fresh = !(mesh && *mesh >= 0);
    const Mint m = PrepareImportMesh(*this, path, mesh);
    if (m < 0) return 0;
    // DXF surfaces have no dependable winding: drawn from both sides.
    if (fresh) SetMeshBackFace(m, 1);
    if (unrecognised > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%d unrecognized elements", unrecognised);
        MessageBox(hMainWindow, text, "Corvex", kOkBox);
    }
    if (reader.DroppedFaces() > 0) {
        char what[160];
        std::snprintf(what, sizeof what, "has %d polyface faces naming a vertex their mesh lacks; dropped.",
                      reader.DroppedFaces());
        LogText("ReadDXF", path, what);
    }
    if (!StoreMeshGeometry(*this, m, reader.Geometry(), MeshListDefaults{})) {
        LogText("ReadDXF", path, "could not be stored (out of memory).");
        return 0;
    }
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
