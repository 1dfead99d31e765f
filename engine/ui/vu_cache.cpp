/*
 * Holds a window's state as text entries and turns the whole set into one line and back. The Set
 * overloads format a value and pass it to SetText, which overwrites the entry of the same key and
 * type code or adds one; the Get overloads look up the same pair through Value and parse it.
 * SaveTo writes a three-number head and then type, key and value separated by blanks, and LoadFrom
 * reads them in that order. SetScratch and GetScratch carry scene scratch values through ordinary
 * text entries, so these travel in the same line.
 */
#include "engine/ui/vu_cache.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"

namespace {

constexpr int kPrefPlacementsOnly = 333;

// Converting a double beyond float's range is undefined, so such values become infinities here. A
// NaN fails both comparisons and is therefore handled before them.
float Narrow(double v) {
    if (std::isnan(v)) return static_cast<float>(v);
    if (v > FLT_MAX) return INFINITY;
    if (v < -FLT_MAX) return -INFINITY;
    return static_cast<float>(v);
}

// Optional "-" then decimal digits; wraps instead of overflowing.
long long ReadLong(const char* s) {
    bool negative = *s == '-';
    if (negative) s++;
    unsigned long long v = 0;
    for (; *s >= '0' && *s <= '9'; s++) v = v * 10u + static_cast<unsigned>(*s - '0');
    // Negating the unsigned value keeps this defined: "-5" becomes 2^64 - 5, which converts to -5.
    if (negative) v = 0ull - v;
    return static_cast<long long>(v);
}

// strtol stops at the limits of long; where long is wider than int the two tests do the rest.
// "3000000000" gives 2147483647.
int ReadInt(const char* s) {
    long v = std::strtol(s, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int>(v);
}

}  // namespace

bool IsWindowPlacementKey(const char* key) {
    if (!key) return false;
    static const char* const kKeys[] = {"placement", "monitor", "usable", "dpi", "windowstate", "vuc_name"};
    for (const char* k : kKeys)
        if (std::strcmp(k, key) == 0) return true;
    return false;
}

VuCache::VuCache() : id(0), subId(0), window(nullptr), floating(0) {}

VuCache::VuCache(int i, int s, int f, HWND w) : id(i), subId(s), window(w), floating(f) {}

VuCache::~VuCache() {
    Flush();
    entries.Free();
}

// Entries are copied one by one because each cache deletes its own; the window handle is simply
// shared.
VuCache::VuCache(const VuCache& o) : id(o.id), subId(o.subId), window(o.window), floating(o.floating) {
    CopyFrom(o);
}

VuCache& VuCache::operator=(const VuCache& o) {
    // Without this test Flush would delete the very entries that are about to be copied.
    if (this == &o) return *this;
    Flush();
    id = o.id;
    subId = o.subId;
    window = o.window;
    floating = o.floating;
    CopyFrom(o);
    return *this;
}

// Appends to what is already held, so the callers start from an empty list. When memory runs out
// the copy ends with the entries made so far.
void VuCache::CopyFrom(const VuCache& o) {
    for (const VuCacheEntry* e : o.entries) {
        VuCacheEntry* copy = new (std::nothrow) VuCacheEntry(*e);
        if (!copy) return;
        if (entries.Append(copy) < 0) {
            delete copy;
            return;
        }
    }
}

int VuCache::Find(const char* key, const char* type) const {
    if (!key || !type) return -1;
    for (int i = 0; i < entries.Count(); i++)
        if (entries[i]->key.Cmp(key) == 0 && entries[i]->type.Cmp(type) == 0) return i;
    return -1;
}

int VuCache::Locate(const char* key, const char* type) {
    int at = Find(key, type);
    if (at >= 0) return at;
    VuCacheEntry* e = new (std::nothrow) VuCacheEntry;
    if (!e) return -1;
    e->key = key;
    e->type = type;
    at = entries.Append(e);
    if (at < 0) delete e;
    return at;
}

int VuCache::Remove(const char* key, const char* type) {
    const int at = Find(key, type);
    if (at < 0) return 0;
    delete entries[at];
    entries.Delete(at, 1);
    return 1;
}

void VuCache::SetText(const char* key, const char* type, const char* value) {
    int at = Locate(key, type);
    if (at >= 0) entries[at]->value = value;
}

// The pointer leads into the entry's own text, so it must be used before that entry is set again,
// removed or flushed.
const char* VuCache::Value(const char* key, const char* type) const {
    int at = Find(key, type);
    return at < 0 ? nullptr : static_cast<const char*>(entries[at]->value);
}

// The type code must be the one the matching Get asks for. Setting "a" to 1 and then to 1.0 makes
// two entries, one under "i" and one under "d"; neither replaces the other.
void VuCache::Set(const char* key, int v) {
    char t[16];
    std::snprintf(t, sizeof t, "%d", v);
    SetText(key, "i", t);
}

void VuCache::Set(const char* key, long long v) {
    char t[24];
    std::snprintf(t, sizeof t, "%lld", v);
    SetText(key, "l", t);
}

void VuCache::Set(const char* key, double v) {
    RString t;
    t.SPrintf("%.12g", v);
    SetText(key, "d", t);
}

void VuCache::Set(const char* key, float v) {
    RString t;
    t.SPrintf("%.7g", static_cast<double>(v));
    SetText(key, "f", t);
}

void VuCache::Set(const char* key, const PoinT& v) {
    RString t;
    t.SPrintf("%.12g,%.12g", v.x, v.y);
    SetText(key, "p", t);
}

void VuCache::Set(const char* key, const FPoint& v) {
    RString t;
    t.SPrintf("%.12g,%.12g", static_cast<double>(v.x), static_cast<double>(v.y));
    SetText(key, "fp", t);
}

void VuCache::Set(const char* key, const IPoint& v) {
    char t[32];
    std::snprintf(t, sizeof t, "%d,%d", v.x, v.y);
    SetText(key, "ip", t);
}

void VuCache::Set(const char* key, const RecT& v) {
    char t[64];
    std::snprintf(t, sizeof t, "%d,%d,%d,%d", v.left, v.top, v.right, v.bottom);
    SetText(key, "r", t);
}

void VuCache::Set(const char* key, const Vector& v) {
    RString t;
    t.SPrintf("%.12g,%.12g,%.12g", v.x, v.y, v.z);
    SetText(key, "v", t);
}

void VuCache::Set(const char* key, const FVectoR& v) {
    RString t;
    t.SPrintf("%.7g,%.7g,%.7g", static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z));
    SetText(key, "fv", t);
}

void VuCache::Set(const char* key, const Transform& v) {
    // The nine numbers of r are read as one run, row after row, followed by the three of t. Get
    // maps them back with r[i / 3][i % 3]: number 5 is r[1][2] and number 10 is t[1].
    const double* d = &v.r[0][0];
    RString t;
    for (int i = 0; i < 12; i++) {
        char one[32];
        // The numbers are joined by commas alone, since a blank would end the value when the saved
        // line is read.
        std::snprintf(one, sizeof one, i ? ",%.12g" : "%.12g", i < 9 ? d[i] : v.t[i - 9]);
        t += one;
    }
    SetText(key, "x", t);
}

// Hex digits keep blanks inside the text from splitting the saved line: "A b" is stored as
// 41206200. Null and the empty text both become "00", so Get cannot tell them apart, but the value
// is not empty and SaveTo does not leave it out.
void VuCache::Set(const char* key, const char* text) {
    RString t;
    if (!text) {
        t = "00";
    } else {
        // The terminating zero is written too.
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text);; p++) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", *p);
            t += pair;
            if (!*p) break;
        }
    }
    SetText(key, "s", t);
}

int VuCache::Get(const char* key, int* out, int def) const {
    const char* v = Value(key, "i");
    *out = v ? ReadInt(v) : def;
    return v ? 1 : 0;
}

int VuCache::Get(const char* key, long long* out, long long def) const {
    const char* v = Value(key, "l");
    *out = v ? ReadLong(v) : def;
    return v ? 1 : 0;
}

int VuCache::Get(const char* key, double* out, double def) const {
    const char* v = Value(key, "d");
    *out = v ? std::strtod(v, nullptr) : def;
    return v ? 1 : 0;
}

int VuCache::Get(const char* key, float* out, float def) const {
    const char* v = Value(key, "f");
    *out = v ? Narrow(std::strtod(v, nullptr)) : def;
    return v ? 1 : 0;
}

int VuCache::Get(const char* key, PoinT* out, const PoinT& def) const {
    const char* v = Value(key, "p");
    if (!v) {
        *out = def;
        return 0;
    }
    PoinT p;
    std::sscanf(v, "%lg,%lg", &p.x, &p.y);
    *out = p;
    return 1;
}

int VuCache::Get(const char* key, FPoint* out, const FPoint& def) const {
    const char* v = Value(key, "fp");
    if (!v) {
        *out = def;
        return 0;
    }
    FPoint p(0, 0);
    std::sscanf(v, "%g,%g", &p.x, &p.y);
    *out = p;
    return 1;
}

int VuCache::Get(const char* key, IPoint* out, const IPoint& def) const {
    const char* v = Value(key, "ip");
    if (!v) {
        *out = def;
        return 0;
    }
    IPoint p;
    std::sscanf(v, "%d,%d", &p.x, &p.y);
    *out = p;
    return 1;
}

int VuCache::Get(const char* key, RecT* out, const RecT& def) const {
    const char* v = Value(key, "r");
    if (!v) {
        *out = def;
        return 0;
    }
    RecT r;
    std::sscanf(v, "%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom);
    *out = r;
    return 1;
}

int VuCache::Get(const char* key, Vector* out, const Vector& def) const {
    const char* v = Value(key, "v");
    if (!v) {
        *out = def;
        return 0;
    }
    Vector p;
    std::sscanf(v, "%lg,%lg,%lg", &p.x, &p.y, &p.z);
    *out = p;
    return 1;
}

int VuCache::Get(const char* key, FVectoR* out, const FVectoR& def) const {
    const char* v = Value(key, "fv");
    if (!v) {
        *out = def;
        return 0;
    }
    double x = 0, y = 0, z = 0;
    std::sscanf(v, "%lg,%lg,%lg", &x, &y, &z);
    *out = FVectoR(Narrow(x), Narrow(y), Narrow(z));
    return 1;
}

int VuCache::Get(const char* key, Transform* out, const Transform& def) const {
    const char* v = Value(key, "x");
    if (!v) {
        *out = def;
        return 0;
    }
    // When the text holds fewer than twelve numbers, the remaining ones keep what t was built
    // with.
    Transform t(1.0);
    double* d[12];
    for (int i = 0; i < 12; i++) d[i] = i < 9 ? &t.r[i / 3][i % 3] : &t.t[i - 9];
    std::sscanf(v, "%lg,%lg,%lg,%lg,%lg,%lg,%lg,%lg,%lg,%lg,%lg,%lg", d[0], d[1], d[2], d[3], d[4], d[5],
                d[6], d[7], d[8], d[9], d[10], d[11]);
    *out = t;
    return 1;
}

int VuCache::Get(const char* key, RString* out, const char* def) const {
    const char* v = Value(key, "s");
    if (!v) {
        *out = def ? def : "";
        return 0;
    }
    out->Clear();
    // Pairs of hex digits; an odd last digit is ignored and a zero byte ends the text.
    for (size_t i = 0; v[i] && v[i + 1]; i += 2) {
        char pair[3] = {v[i], v[i + 1], 0};
        unsigned byte = 0;
        std::sscanf(pair, "%x", &byte);
        if ((byte & 0xFF) == 0) break;
        out->AddChar(static_cast<int>(byte & 0xFF));
    }
    return 1;
}

int VuCache::GetDlgPlacement(RecT& r) const {
    // r is both the output and the default in the call below, so absence is settled first and r is
    // then not written at all.
    if (Find("placement", "r") < 0) return 0;
    return Get("placement", &r, r);
}

void VuCache::Flush() {
    for (VuCacheEntry* e : entries) delete e;
    entries.ZeroCount();
}

void VuCache::SaveTo(RString& out, int placementsOnly) const {
    // 0 is not floating, 1 floating without a window, 2 floating with one. A floating open window
    // with id 40231 and sub-id 3 gives a line such as "40231 3 2 r placement 0,0,800,600".
    const int state = floating ? (window ? 2 : 1) : 0;
    out.SPrintf("%d %d %d", id, subId, state);
    for (const VuCacheEntry* e : entries) {
        if (placementsOnly && !IsWindowPlacementKey(e->key)) continue;
        // An entry left incomplete by a line cut short has an empty part: in
        // the middle of a line it would shift every entry after it.
        if (e->type.Len() == 0 || e->key.Len() == 0 || e->value.Len() == 0) continue;
        out.MultiCat(" ", e->type, " ", e->key);
        out.MultiCat(" ", e->value);
    }
}

// The window member is left as it is, since the text holds no handle. The third head number goes
// into floating unchanged, so 1 and 2 both count as floating afterwards.
void VuCache::LoadFrom(const RString& text) {
    RString tok;
    int at = 0;
    int32_t head[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) {
        at = at >= 0 ? tok.Token(text, at) : -1;
        // Once the text has run out, the remaining head numbers become 0 and the entry loop below
        // is not entered.
        head[i] = at >= 0 ? ReadInt(tok) : 0;
    }
    id = head[0];
    subId = head[1];
    floating = head[2];
    const int filter = PrefI(kPrefPlacementsOnly);
    Flush();
    while (at >= 0 && at < text.Len()) {
        RString part[3];
        for (RString& p : part)
            if (at >= 0) at = p.Token(text, at);
        // Type code, then key, then value.
        if (part[0].Len() == 0 && at < 0) break;
        const bool placement = IsWindowPlacementKey(part[1]);
        // Filter 0 keeps every entry, 1 only the placement keys, 2 only the others; with another
        // value nothing is kept.
        const bool keep = filter == 0 || (filter == 1 && placement) || (filter == 2 && !placement);
        if (!keep) continue;
        VuCacheEntry* e = new (std::nothrow) VuCacheEntry{part[1], part[0], part[2]};
        if (!e) return;
        if (entries.Append(e) < 0) {
            delete e;
            return;
        }
    }
}

namespace {

// Handles the node at path and then, when its type is 1, its children, depth first. The returned
// number is the next free one, which lets the numbering run on through the recursion. All levels
// share one path array: each writes its own index and puts -1 back before it returns.
int WalkScratch(CvxI* app, VuCache& cache, int tag, int mask, int n, int path[4]) {
    const int kind = app->GetSafeType(path[0], path[1], path[2], path[3]);
    if (kind != 1 && kind != 2) return n;
    for (NodeScratch* s = app->GetAllScratch(path[0], path[1], path[2], path[3]); s; s = s->next) {
        // The mask bits are cleared from the id before the comparison. With tag 0x47630000 and
        // mask 0xFFFF, id 0x47630012 is taken and 0x47640012 is not. A tag that has mask bits set
        // itself can match nothing.
        if ((s->id & ~mask) != tag) continue;
        char key[32];
        std::snprintf(key, sizeof key, "scratch%d", n);
        char value[96];
        // The full id is stored, not just the tag, so the bits under the mask come back in
        // GetScratch.
        std::snprintf(value, sizeof value, "%d,%d,%d,%d,%x,%d", path[0], path[1], path[2], path[3],
                      static_cast<unsigned>(s->id), s->value);
        cache.Set(key, value);
        n++;
    }
    if (kind != 1) return n;
    // The first unused index is the level the children go to: path 4,2,-1,-1 gives depth 2, so
    // path[2] is filled. With all four in use there is no deeper level to visit.
    int depth = 0;
    while (depth < 4 && path[depth] >= 0) depth++;
    if (depth == 4) return n;
    const int children = app->GetSafeCount(path[0], path[1], path[2], path[3]);
    for (int i = 0; i < children; i++) {
        path[depth] = i;
        n = WalkScratch(app, cache, tag, mask, n, path);
    }
    path[depth] = -1;
    return n;
}

}  // namespace

// A path given here must have four elements, with -1 for the unused ones. It is copied because the
// walk changes its array.
int VuCache::SetScratch(CvxI* app, int tag, int mask, int first, const int* path) {
    if (!app) return first;
    int p[4] = {-1, -1, -1, -1};
    if (path)
        for (int i = 0; i < 4; i++) p[i] = path[i];
    return WalkScratch(app, *this, tag, mask, first, p);
}

// Numbers are tried from 0 upwards and the first missing one ends the loop, so the entries have to
// be numbered without gaps. An entry that cannot be parsed or no longer fits the scene is skipped
// and the next number tried.
void VuCache::GetScratch(CvxI* app) const {
    if (!app) return;
    for (int n = 0;; n++) {
        char key[32];
        std::snprintf(key, sizeof key, "scratch%d", n);
        RString text;
        if (!Get(key, &text, "")) return;
        int p[4] = {-1, -1, -1, -1};
        unsigned tag = 0;
        int value = 0;
        if (std::sscanf(text, "%d,%d,%d,%d,%x,%d", &p[0], &p[1], &p[2], &p[3], &tag, &value) != 6) continue;
        // Every used index must name an existing entry, and none may follow an unused one.
        bool ok = p[0] >= 0 || (p[1] < 0 && p[2] < 0 && p[3] < 0);
        // Going level by level means a count is asked only of a parent already found to exist.
        // Path 3,-1,2,-1 is refused at level 1 at the latest, because index 2 follows an unused
        // one.
        for (int d = 0; ok && d < 4; d++) {
            if (p[d] < 0) {
                for (int e = d + 1; e < 4; e++)
                    if (p[e] >= 0) ok = false;
                break;
            }
            int parent[4] = {-1, -1, -1, -1};
            for (int e = 0; e < d; e++) parent[e] = p[e];
            if (p[d] >= app->GetCount(parent[0], parent[1], parent[2], parent[3])) ok = false;
        }
        if (!ok) continue;
        app->SetScratchVal(static_cast<int>(tag), value, p[0], p[1], p[2], p[3]);
    }
}
