// OBJ import: one pass over the text into block lists, then the mesh lists
// built whole. Lines are read whole whatever their length, and a backslash
// ending one continues it on the next; a face whose corner names no position
// read so far is dropped and counted; a polygon of any number of corners
// becomes triangles whose inner edges are hidden (a fan when it is convex,
// its ears when not). A file without a position, or with a number no mesh
// can hold, is refused whole: no mesh made or changed.

#include "engine/mesh/mesh_obj.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/mesh/mesh_access.h"
#include "engine/mesh/polygon_ears.h"
#include "engine/platform/loggia.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr UINT kOkBox = 0x00;
constexpr UINT kYesNoQuestion = 0x04 | 0x20;
constexpr int kAnswerNo = 7;
constexpr int kPrefEnsureNormals = 350;
// Corner numbers beyond this cannot name a record; clamping keeps the
// arithmetic below in range.
constexpr long long kIndexLimit = 1LL << 40;

const char* SkipSpace(const char* s) {
    while (*s && std::isspace(static_cast<unsigned char>(*s))) s++;
    return s;
}

const char* SkipWord(const char* s) {
    while (*s && !std::isspace(static_cast<unsigned char>(*s))) s++;
    return s;
}

// Up to n numbers after the keyword, as a scan that stops at the first
// thing that is not a number leaves the rest at 0. False when one read
// cannot be held in a mesh.
bool ScanNumbers(const char* s, double* out, int n) {
    for (int i = 0; i < n; i++) out[i] = 0;
    for (int i = 0; i < n; i++) {
        char* end = nullptr;
        const double v = std::strtod(s, &end);
        if (end == s) return true;
        out[i] = v;
        if (!MeshNumber(v)) return false;
        s = end;
    }
    return true;
}

uint64_t SplitKey(int pos, int a, int b) {
    return MixBits(uint64_t(uint32_t(pos)) << 32 ^ MixBits(uint64_t(uint32_t(a)) << 32 | uint32_t(b)));
}

long long ParseIndex(const char* s, const char* end) {
    std::string text(s, end);
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > kIndexLimit) v = kIndexLimit;
    if (v < -kIndexLimit) v = -kIndexLimit;
    return v;
}

// A 1-based (or negative, counted back from the latest) index to 0-based;
// -1 when outside the count read so far.
int Resolve(long long value, int count) {
    long long k = value - 1;
    if (k < 0) k = value + count;
    return k >= 0 && k < count ? int(k) : -1;
}

// A backslash ending a record's line joins the next line to it (a long
// face so written would otherwise lose its corners); it becomes a blank.
// A comment's backslash (a Windows folder) joins nothing.
bool Continued(std::string& line) {
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) end--;
    if (end == 0 || line[end - 1] != '\\' || *SkipSpace(line.c_str()) == '#') return false;
    line.resize(end);
    line.back() = ' ';
    return true;
}

void LogLine(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

}  // namespace

int OBJReader::Read(FILE* f, ImportProgress* progress) {
    int unrecognised = 0;
    std::string line;
    char chunk[4096];
    bool more = true, first = true;
    while (more && !nonFinite_) {
        line.clear();
        // Whole lines, however long: a line cut into pieces would be read as
        // several records.
        for (;;) {
            if (!std::fgets(chunk, sizeof chunk, f)) {
                more = false;
                break;
            }
            if (progress && !progress->Poll(f)) {
                stopped_ = true;
                return unrecognised;
            }
            const size_t n = std::strlen(chunk);
            line.append(chunk, n);
            if (n > 0 && chunk[n - 1] == '\n' && !Continued(line)) break;
        }
        // A text editor's UTF-8 byte order mark would make the first
        // record no record, and every face index after it one off.
        const size_t mark = first && line.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        first = false;
        if (line.size() > mark) ParseLine(line.c_str() + mark, unrecognised);
    }
    failed_ = std::ferror(f) != 0;
    return unrecognised;
}

void OBJReader::ParseLine(const char* line, int& unrecognised) {
    const char* key = SkipSpace(line);
    const char* keyEnd = SkipWord(key);
    if (keyEnd == key) return;
    const std::string word(key, keyEnd);
    const char* rest = keyEnd;
    double n[3];
    if ((word == "v" || word == "vn") && !ScanNumbers(rest, n, 3)) {
        nonFinite_ = true;
    } else if (word == "vt" && !ScanNumbers(rest, n, 2)) {
        nonFinite_ = true;
    } else if (word == "v") {
        const int p = positions_.Count();
        positions_.Append(Vector(n[0], -n[2], n[1]));
        vertices_.Append(VertexRec{p, -1, -1, -1});
    } else if (word == "vt") {
        texCoords_.Append(PoinT(n[0], n[1]));
    } else if (word == "vn") {
        normals_.Append(Vector(n[0], -n[2], n[1]));
    } else if (word == "f") {
        ParseFace(rest);
    } else if (word == "o" || word == "usemap") {
        const char* arg = SkipSpace(rest);
        const std::string value(arg, SkipWord(arg));
        if (value.empty()) return;
        if (word == "o") {
            name_ = value;
            return;
        }
        // Only a plain file name in the OBJ file's own folder: a path in the
        // record could reach any file.
        if (value.find_first_of("/\\:") != std::string::npos || value == "." || value == "..") return;
        const std::string path = folder_ + value;
        // A regular file only: a pipe or a device named there would hang
        // the texture read, or never end it.
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        if (FILE* t = std::fopen(path.c_str(), "rb")) {
            std::fclose(t);
            textureFile_ = path;
        }
    } else if (word == "g" || word == "s" || word == "usemtl" || word == "mtllib" || word == "maplib" ||
               word[0] == '#') {
    } else {
        unrecognised++;
    }
}

void OBJReader::ParseFace(const char* rest) {
    struct Corner {
        int pos, norm, tex;
    };
    std::vector<Corner> corners;
    bool bad = false;
    for (const char* s = SkipSpace(rest); *s; s = SkipSpace(s)) {
        const char* end = SkipWord(s);
        const char* slash1 = static_cast<const char*>(std::memchr(s, '/', size_t(end - s)));
        const char* slash2 =
            slash1 ? static_cast<const char*>(std::memchr(slash1 + 1, '/', size_t(end - slash1 - 1)))
                   : nullptr;
        const char* posEnd = slash1 ? slash1 : end;
        Corner c{Resolve(ParseIndex(s, posEnd), positions_.Count()), -1, -1};
        if (slash1) {
            const char* texEnd = slash2 ? slash2 : end;
            c.tex = Resolve(ParseIndex(slash1 + 1, texEnd), texCoords_.Count());
            if (slash2) c.norm = Resolve(ParseIndex(slash2 + 1, end), normals_.Count());
        }
        if (c.pos < 0) bad = true;
        corners.push_back(c);
        s = end;
    }
    const size_t k = corners.size();
    if (k < 3) return;
    if (bad) {
        droppedFaces_++;
        return;
    }
    std::vector<int> v(k);
    for (size_t i = 0; i < k; i++) v[i] = FindVertex(corners[i].pos, corners[i].norm, corners[i].tex);
    if (k == 3) {
        faces_.Append(MeshFace{7, v[0], v[1], v[2]});
        return;
    }
    // The whole polygon: a convex one is the fan from its first corner, a
    // concave one is cut ear by ear; the outline's edges stay visible, the
    // inner ones hidden.
    polyCorners_.resize(k);
    for (size_t i = 0; i < k; i++) polyCorners_[i] = positions_[corners[i].pos];
    TriangulatePolygon(polyCorners_, polyTriangles_);
    for (const PolygonTriangle& t : polyTriangles_)
        faces_.Append(MeshFace{t.flags, v[size_t(t.a)], v[size_t(t.b)], v[size_t(t.c)]});
}

int OBJReader::FindVertex(int pos, int norm, int tex) {
    VertexRec& r = vertices_[pos];
    if (r.norm == norm && r.tex == tex) return pos;
    if (r.norm == -1 && r.tex == -1) {
        r.norm = norm;
        r.tex = tex;
        return pos;
    }
    // The chain holds each (normal, texture) once, so the index finds what
    // walking it would.
    const uint64_t h = SplitKey(pos, norm, tex);
    const int found = splitIndex_.Find(h, [&](int s) {
        const SplitRec& x = splits_[s];
        return x.pos == pos && x.norm == norm && x.tex == tex;
    });
    if (found >= 0) return ~found;
    const int s = splits_.Count();
    splits_.Append(SplitRec{pos, norm, tex, r.firstSplit});
    r.firstSplit = s;
    splitIndex_.Insert(h, s);
    return ~s;
}

bool OBJReader::EvalDropNorm(HWND owner) {
    const int P = positions_.Count(), S = splits_.Count();
    splitIndex_.Clear();
    if (S == 0 || normals_.Count() == 0) return false;
    char text[400];
    if (texCoords_.Count() > 0) {
        BlockList<SplitRec> scratch;
        std::vector<int> map(size_t(S), 0);
        // The first split visited of each (position, texture) other than the
        // position's own: the later ones map where it maps.
        IndexHash firstOf;
        for (int p = 0; p < P; p++) {
            const int own = vertices_[p].tex;
            for (int s = vertices_[p].firstSplit; s >= 0; s = splits_[s].next) {
                const int t = splits_[s].tex;
                if (t == own) {
                    map[size_t(s)] = p;
                    continue;
                }
                const uint64_t h = SplitKey(p, t, -1);
                const int found =
                    firstOf.Find(h, [&](int e) { return splits_[e].pos == p && splits_[e].tex == t; });
                if (found < 0) firstOf.Insert(h, s);
                if (found >= 0) {
                    map[size_t(s)] = map[size_t(found)];
                } else {
                    map[size_t(s)] = ~scratch.Count();
                    scratch.Append(SplitRec{p, -1, t, -1});
                }
            }
        }
        if (scratch.Count() == S) return false;
        std::snprintf(text, sizeof text,
                      "Do you want to strip the normals from this object? That will reduce the number of "
                      "generated vertices from %d to %d (%d in input).",
                      P + S, P + scratch.Count(), P);
        if (MessageBox(owner, text, "Corvex", kYesNoQuestion) == kAnswerNo) return false;
        for (int f = 0; f < faces_.Count(); f++)
            for (int* c : {&faces_[f].p, &faces_[f].q, &faces_[f].r})
                if (*c < 0) *c = map[size_t(~*c)];
        for (int p = 0; p < P; p++) {
            vertices_[p].norm = -1;
            vertices_[p].firstSplit = -1;
        }
        for (int s = 0; s < scratch.Count(); s++) {
            SplitRec& r = scratch[s];
            r.next = vertices_[r.pos].firstSplit;
            vertices_[r.pos].firstSplit = s;
        }
        splits_ = std::move(scratch);
    } else {
        std::snprintf(text, sizeof text,
                      "Do you want to strip the normals from this object? That will reduce the number of "
                      "generated vertices from %d to %d.",
                      P + S, P);
        if (MessageBox(owner, text, "Corvex", kYesNoQuestion) == kAnswerNo) return false;
        for (int f = 0; f < faces_.Count(); f++)
            for (int* c : {&faces_[f].p, &faces_[f].q, &faces_[f].r})
                if (*c < 0) *c = splits_[~*c].pos;
        for (int p = 0; p < P; p++) {
            vertices_[p].norm = -1;
            vertices_[p].firstSplit = -1;
        }
        splits_.Clear();
    }
    normals_.Clear();
    return true;
}

void OBJReader::FlashBang(MeshGeometry& g) const {
    const int P = positions_.Count(), S = splits_.Count();
    const size_t V = size_t(P) + size_t(S);
    const bool withNormals = normals_.Count() > 0, withTex = texCoords_.Count() > 0;
    g = MeshGeometry();
    g.vertices.reserve(V);
    g.origVertex.reserve(V);
    if (withNormals) g.normals.reserve(V), g.origNormal.reserve(V);
    if (withTex) g.texCoords.reserve(V), g.origTex.reserve(V);
    auto add = [&](int pos, int norm, int tex) {
        g.vertices.push_back(positions_[pos]);
        g.origVertex.push_back(pos);
        if (withNormals) {
            g.normals.push_back(norm >= 0 ? normals_[norm] : Vector(0, 0, 0));
            g.origNormal.push_back(norm);
        }
        if (withTex) {
            g.texCoords.push_back(tex >= 0 ? texCoords_[tex] : PoinT(0, 0));
            g.origTex.push_back(tex);
        }
    };
    for (int p = 0; p < P; p++) add(p, vertices_[p].norm, vertices_[p].tex);
    for (int s = 0; s < S; s++) add(splits_[s].pos, splits_[s].norm, splits_[s].tex);
    g.faces.reserve(size_t(faces_.Count()));
    for (int f = 0; f < faces_.Count(); f++) {
        MeshFace face = faces_[f];
        for (int* c : {&face.p, &face.q, &face.r})
            if (*c < 0) *c = P + ~*c;
        g.faces.push_back(face);
    }
}

int CvxI::ReadOBJ(const char* path, Mint* mesh) {
    ImportFile in;
    if (!in.Open("ReadOBJ", path)) return 0;
    ImportProgress progress(this, in.length);
    const std::string p(path);
    const size_t cut = p.find_last_of('/');
    char text[1200];
    try {
        OBJReader reader(cut == std::string::npos ? std::string() : p.substr(0, cut + 1));
        const int unrecognised = reader.Read(in.f, &progress);
        const char* why = nullptr;
        if (reader.Failed())
            why = "could not be read; no mesh changed.";
        else if (reader.Stopped())
            why = kImportCancelled;
        else if (reader.NonFinite())
            why = kImportNonFinite;
        else if (reader.PositionCount() == 0)
            why = kImportNoGeometry;
        if (why) {
            LogImport("ReadOBJ", path, why);
            return 0;
        }
        const bool fresh = !(mesh && *mesh >= 0);
        const Mint m = PrepareImportMesh(*this, path, mesh);
        if (m < 0) return 0;
        if (unrecognised > 0) {
            std::snprintf(text, sizeof text, "%d unrecognized elements", unrecognised);
            MessageBox(hMainWindow, text, "Corvex", kOkBox);
        }
        if (reader.DroppedFaces() > 0) {
            std::snprintf(text, sizeof text,
                          "ReadOBJ: %d faces of %.1000s name a vertex the file lacks; dropped.",
                          reader.DroppedFaces(), path);
            LogLine(text);
        }
        MeshGeometry g;
        try {
            reader.EvalDropNorm(hMainWindow);
            reader.FlashBang(g);
        } catch (const std::bad_alloc&) {
            DropFailedImport(*this, m, fresh);
            throw;
        }
        if (!StoreMeshGeometry(*this, m, g, MeshListDefaults{Vector(1, 0, 0), 0, -1})) {
            LogImport("ReadOBJ", path, kImportNoMemory);
            DropFailedImport(*this, m, fresh);
            return 0;
        }
        if (!fresh) FinishImportMesh(*this, m, path);
        if (!reader.Name().empty()) SetMeshName(m, reader.Name().c_str());
        if (!reader.TextureFile().empty()) SetMeshTextureFileName(m, RString(reader.TextureFile().c_str()));
        if (!MeshHasVertexNormals(m) && PrefI(kPrefEnsureNormals))
            CreateSmoothNormals(m, nullptr, nullptr, nullptr);
        RString texture;
        GetMeshTextureFileName(m, texture);
        if (texture.Len() > 0) ReadTextureFromFile(m);
        NoteImportedGeometry(*this, m, path);
        if (mesh) *mesh = m;
        return 1;
    } catch (const std::bad_alloc&) {
        LogImport("ReadOBJ", path, kImportNoMemory);
        return 0;
    }
}
