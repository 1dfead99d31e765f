// Typed shorthands over Get and Set: each pairs one plain value type with its
// type code and width.

#include <cstdlib>
#include <cstring>

#include "engine/platform/memhooks.h"
#include "engine/scenedb/scene.h"

int Scene::GetI(int p0, int p1, int p2, int p3) const {
    // Get's result is not looked at, so the zero set here is what the caller receives whenever Get
    // leaves v untouched. The other numeric getters start from zero for the same reason.
    int32_t v = 0;
    Get(kTypeInt, &v, 4, p0, p1, p2, p3);
    return v;
}

int Scene::SetI(int v, int p0, int p1, int p2, int p3) {
    // The value is copied to a fixed 32-bit type so that its size matches the 4 bytes passed on.
    int32_t x = v;
    return Set(kTypeInt, &x, 4, p0, p1, p2, p3);
}

float Scene::GetF(int p0, int p1, int p2, int p3) const {
    float v = 0;
    Get(kTypeFloat, &v, 4, p0, p1, p2, p3);
    return v;
}

int Scene::SetF(float v, int p0, int p1, int p2, int p3) { return Set(kTypeFloat, &v, 4, p0, p1, p2, p3); }

double Scene::GetD(int p0, int p1, int p2, int p3) const {
    double v = 0;
    Get(kTypeDouble, &v, 8, p0, p1, p2, p3);
    return v;
}

int Scene::SetD(double v, int p0, int p1, int p2, int p3) { return Set(kTypeDouble, &v, 8, p0, p1, p2, p3); }

int64_t Scene::GetRUID(int p0, int p1, int p2, int p3) const {
    int64_t v = 0;
    Get(kTypeLongID, &v, 8, p0, p1, p2, p3);
    return v;
}

int Scene::SetRUID(int64_t v, int p0, int p1, int p2, int p3) {
    return Set(kTypeLongID, &v, 8, p0, p1, p2, p3);
}

void Scene::GetV(Vector& out, int p0, int p1, int p2, int p3) const {
    // Going through a plain array fixes the stored form as x, y, z in 24 bytes, whatever the
    // layout of Vector itself.
    double v[3] = {0, 0, 0};
    Get(kTypeVector, v, 24, p0, p1, p2, p3);
    out = Vector(v[0], v[1], v[2]);
}

int Scene::SetV(const Vector& v, int p0, int p1, int p2, int p3) {
    const double x[3] = {v.x, v.y, v.z};
    return Set(kTypeVector, x, 24, p0, p1, p2, p3);
}

void Scene::GetFV(FVectoR& out, int p0, int p1, int p2, int p3) const {
    float v[3] = {0, 0, 0};
    Get(kTypeFVector, v, 12, p0, p1, p2, p3);
    out = FVectoR(v[0], v[1], v[2]);
}

int Scene::SetFV(const FVectoR& v, int p0, int p1, int p2, int p3) {
    const float x[3] = {v.x, v.y, v.z};
    return Set(kTypeFVector, x, 12, p0, p1, p2, p3);
}

void Scene::GetP(PoinT& out, int p0, int p1, int p2, int p3) const {
    double v[2] = {0, 0};
    Get(kTypePoint, v, 16, p0, p1, p2, p3);
    out = PoinT(v[0], v[1]);
}

int Scene::SetP(const PoinT& v, int p0, int p1, int p2, int p3) {
    const double x[2] = {v.x, v.y};
    return Set(kTypePoint, x, 16, p0, p1, p2, p3);
}

int Scene::GetC(int p0, int p1, int p2, int p3) const {
    // Signed on purpose of the result: a byte of 0xFF comes back as -1 even where plain char is
    // unsigned.
    signed char c = 0;
    Get(kTypeChar, &c, 1, p0, p1, p2, p3);
    return c;
}

int Scene::SetC(int v, int p0, int p1, int p2, int p3) {
    // Only the low eight bits are kept, so 200 is stored as 0xC8, which GetC reads as -56.
    char c = static_cast<char>(v);
    return Set(kTypeChar, &c, 1, p0, p1, p2, p3);
}

// Returns 1 when the whole text fits, and also for an empty item, which gives "". Returns 0 when
// the text was cut, memory ran out or there is no buffer. Lengths include the final zero: "Quad"
// has length 5, fits a size of 5, and with a size of 4 becomes "Qua" with a result of 0.
int Scene::GetS(char* out, int size, int p0, int p1, int p2, int p3) const {
    if (!out || size <= 0) return 0;
    int n = GetLength(p0, p1, p2, p3);
    if (n <= 0) {
        out[0] = 0;
        return 1;
    }
    if (n <= size) {
        Get(kTypeString, out, n, p0, p1, p2, p3);
        // Ends the text even if the stored bytes do not end in a zero.
        out[n - 1] = 0;
        return 1;
    }
    // Longer than the buffer: cut to size - 1 bytes.
    char* whole = static_cast<char*>(myMalloc(size_t(n)));
    if (!whole) {
        out[0] = 0;
        return 0;
    }
    Get(kTypeString, whole, n, p0, p1, p2, p3);
    std::memcpy(out, whole, size_t(size - 1));
    out[size - 1] = 0;
    std::free(whole);
    return 0;
}

int Scene::SetS(const char* text, int p0, int p1, int p2, int p3) {
    if (!text) text = "";
    size_t n = std::strlen(text) + 1;
    // The length is passed on as an int; a longer text is refused here, before the cast, and
    // nothing is stored.
    if (n > size_t(INT32_MAX)) return 0;
    return Set(kTypeString, text, int(n), p0, p1, p2, p3);
}

void Scene::GetRS(RString& out, int p0, int p1, int p2, int p3) const {
    int n = GetLength(p0, p1, p2, p3);
    if (n <= 0) {
        out.Clear();
        return;
    }
    char* text = static_cast<char*>(myMalloc(size_t(n)));
    if (!text) {
        out.Clear();
        return;
    }
    Get(kTypeString, text, n, p0, p1, p2, p3);
    text[n - 1] = 0;
    // The buffer is handed to out, so it is not freed here as GetS frees its own.
    out.Own(text);
}

// Gives the same values as GetRUID(c, i, a) for records 0 to n - 1, but looks the class table up
// only once.
void Scene::GetRUIDs3F(int c, int a, int64_t* out, int n) const {
    if (n <= 0) return;
    NodeHdr* cls = root_ && c >= 0 ? root_->Child(c) : nullptr;
    NodeTab* t = cls ? cls->AsTab() : nullptr;
    // Anything but a table of tables on the way: the general reader.
    if (!t || a < 0) {
        for (int i = 0; i < n; i++) out[i] = GetRUID(c, i, a);
        return;
    }
    for (int i = 0; i < n; i++) {
        NodeHdr* node = t->Child(i);
        NodeTab* row = node ? node->AsTab() : nullptr;
        // A missing record is not sent to the general reader; it falls through with no leaf and
        // yields 0.
        if (node && !row) {
            out[i] = GetRUID(c, i, a);
            continue;
        }
        NodeHdr* leaf = row ? row->Child(a) : nullptr;
        Datum* d = leaf ? leaf->AsDatum() : nullptr;
        if (leaf && !d) {
            out[i] = GetRUID(c, i, a);
            continue;
        }
        int64_t v = 0;
        // As Get: the datum's bytes, short ones padded with zeros.
        if (d && d->bytes && d->size > 0) std::memcpy(&v, d->bytes, size_t(d->size < 8 ? d->size : 8));
        out[i] = v;
    }
}

int Scene::GetI3F(int c, int i, int a) const {
    // Three table steps with the same checks as every reader; the int is read
    // in place.
    NodeTab* t = root_;
    // A null from any step is carried down the chain, so a missing class, record or attribute ends
    // in the single test below.
    NodeHdr* n = t ? t->Child(c) : nullptr;
    t = n ? n->AsTab() : nullptr;
    n = t ? t->Child(i) : nullptr;
    t = n ? n->AsTab() : nullptr;
    n = t ? t->Child(a) : nullptr;
    Datum* d = n ? n->AsDatum() : nullptr;
    // A datum under 4 bytes reads as 0 here, not padded as in GetRUIDs3F.
    if (!d || d->size < 4) return 0;
    int32_t v;
    std::memcpy(&v, d->bytes, 4);
    return v;
}
