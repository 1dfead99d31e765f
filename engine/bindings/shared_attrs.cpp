// Table-driven attributes of the scene bindings: Fizlet::SharedGet and
// Fizlet::SharedSet read and write the store field an ExposedAttrSpec row
// names, converting by the field's stored type and the row's flags.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/exposed_attr.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

// What a name's suffix asks of an animated channel: whether the frame has a key, the type of that
// key, or whether the channel has keys at all. kNone means the value itself. Only the list case of
// SharedGet and SharedSet acts on it; the other stored types read or write their plain value.
enum class Suffix { kNone, kIsKeyed, kKeyType, kAnimated };

// n must be the length of name. The length test comes first, so name + n - k never points before
// the start of a name shorter than the suffix.
bool EndsWith(const char* name, size_t n, const char* suffix) {
    size_t k = std::strlen(suffix);
    return n >= k && std::memcmp(name + n - k, suffix, k) == 0;
}

// Splits an animation suffix off name; rest gets what is left. Reads know
// all three suffixes and leave at least one byte; writes know only the two
// that set the key state.
Suffix SplitSuffix(const char* name, bool write, std::string& rest) {
    size_t n = std::strlen(name);
    Suffix s = Suffix::kNone;
    size_t cut = 0;
    if (write) {
        if (n >= 7 && EndsWith(name, n, "IsKeyed"))
            s = Suffix::kIsKeyed, cut = 7;
        else if (n >= 7 && EndsWith(name, n, "KeyType"))
            s = Suffix::kKeyType, cut = 7;
    } else {
        // The bounds are one above the suffix lengths, so a read of plain "IsKeyed" or "Animated"
        // is looked up whole. "fovIsKeyed" has n = 10 and cut = 7, which leaves "fov" as the row
        // to find.
        if (n >= 8 && EndsWith(name, n, "IsKeyed"))
            s = Suffix::kIsKeyed, cut = 7;
        else if (n >= 8 && EndsWith(name, n, "KeyType"))
            s = Suffix::kKeyType, cut = 7;
        else if (n > 8 && EndsWith(name, n, "Animated"))
            s = Suffix::kAnimated, cut = 8;
    }
    // Without a suffix cut is 0 and rest is the whole name.
    rest.assign(name, n - cut);
    return s;
}

// Exact, case-sensitive search; the first of two equal names wins. The scan needs the closing row
// with a null name, and a null table finds nothing. The result points into the table, so the
// caller doesn't own it.
const ExposedAttrSpec* FindRow(const ExposedAttrSpec* table, const std::string& name) {
    for (const ExposedAttrSpec* r = table; r && r->name; ++r)
        if (name == r->name) return r;
    return nullptr;
}

// The frame a row is read and written at: the script's frame, halved on a
// shot (or a stored prep set's shot) of two images per frame for rows that
// count fields.
int RowFrame(Fizlet& fz, CvxI& app, const ExposedAttrSpec& row, int nodeClass, int index) {
    int frame = fz.Frame();
    // A class-wide row (index < 0) has no shot to ask, so it keeps the script's frame.
    if (!(row.flags & kAttrFieldFrames) || index < 0) return frame;
    ShInt shot = -1;
    if (nodeClass == kClassShot)
        shot = index;
    else if (nodeClass == kClassPrepSet && index < app.NPrepSet())
        shot = app.GetPrepSetShot(index);
    // The range test guards GetDoubleLength against the -1 left above and against a prep set whose
    // stored shot doesn't exist. Script frames 6 and 7 both become stored frame 3.
    if (shot >= 0 && shot < app.NShot() && app.GetDoubleLength(shot) == 2) frame >>= 1;
    return frame;
}

// The store path (node class, a, b, c) of a row.
struct StorePath {
    // c is the node class; a, b and d are the three path elements in store order, with d last.
    int c, a, b, d;
};

// The path has three shapes: class-wide (field, row.sub, row.extra), one entity (index, field,
// row.sub), and a part of an entity (index, sub, field), where row.sub plays no role.
StorePath RowPath(const ExposedAttrSpec& row, int nodeClass, int index, int sub, int frame) {
    const int field = static_cast<int>(row.field);
    StorePath p;
    p.c = nodeClass;
    if (index < 0) {
        p.a = field, p.b = row.sub, p.d = row.extra;
    } else if (sub < 0) {
        p.a = index, p.b = field, p.d = row.sub;
    } else {
        p.a = index, p.b = sub, p.d = field;
    }
    // A row can't know the frame in advance, so kAttrSubFrame holds its place in the table and is
    // replaced here, in whichever element it stands. The loop takes pointers so that p itself
    // changes.
    for (int* e : {&p.a, &p.b, &p.d})
        if (*e == kAttrSubFrame) *e = frame;
    return p;
}

// True when the list at the path is an animated channel: element 0 (the
// path with 0 in place of its first -1) holds channel keys.
bool IsChannel(const Scene& s, const StorePath& p) {
    // Works on a copy, because the caller still needs the -1 in its own path.
    int e[3] = {p.a, p.b, p.d};
    for (int& v : e) {
        if (v == -1) {
            v = 0;
            // The first -1 decides and later ones are left as they are. A path without a -1 is
            // never a channel.
            return s.GetType(p.c, e[0], e[1], e[2]) == kTypeGenKey;
        }
    }
    return false;
}

// Tells how many numbers one key of the row holds. The vector flag is tested first, so it wins if
// a row carries both.
int Components(uint32_t flags) {
    if (flags & kAttrVectorKeys) return 3;
    if (flags & kAttrPointKeys) return 2;
    return 1;
}

}  // namespace

// Resolves name to a row, the row to a store path, and lets the type found at that path pick the
// conversion. Null comes back for an unknown name, an index out of range, a list that is no
// channel, or a type not handled below.
FzlRef* Fizlet::SharedGet(const char* name, const ExposedAttrSpec* table, int at, int nodeClass, int index,
                          int sub) {
    if (!cvx || !name || !table) return nullptr;
    CvxI& app = *cvx;
    std::string rest;
    const Suffix suffix = SplitSuffix(name, false, rest);
    const ExposedAttrSpec* row = FindRow(table, rest);
    if (!row) return nullptr;
    if (!BindingIndexInRange(*this, nodeClass, index, at)) return nullptr;
    // Angles are stored in radians and shown in degrees: a stored pi/2 reads as 90. SharedSet uses
    // the inverse factor, and the two must stay a pair.
    const double scale = (row->flags & kAttrDegrees) ? kRadToDeg : 1.0;
    // The frame has to be known before the path, since RowPath may put it into the path.
    const int frame = RowFrame(*this, app, *row, nodeClass, index);
    const StorePath p = RowPath(*row, nodeClass, index, sub, frame);
    const bool axes = row->flags & kAttrAxes;

    switch (app.GetType(p.c, p.a, p.b, p.d)) {
        case kNodeList: {
            if (!IsChannel(app, p)) return nullptr;
            const int comps = Components(row->flags);
            // The accessor takes the path only up to b and finds the keys by frame, with comps
            // saying how wide each key is.
            KeyAccessor keys(comps, &app, p.c, p.a, p.b);
            const int idx = keys.KeyIdx(frame);
            // Suffix questions are answered before any value is evaluated. An unkeyed frame gives
            // 0 for both IsKeyed and KeyType.
            switch (suffix) {
                case Suffix::kIsKeyed:
                    return NewFzlDbl(this, idx >= 0 ? 1 : 0, at);
                case Suffix::kAnimated:
                    return NewFzlDbl(this, keys.NKey() > 0 ? 1 : 0, at);
                case Suffix::kKeyType:
                    return NewFzlDbl(this, idx >= 0 ? keys.GetKeyType(idx) : 0, at);
                case Suffix::kNone:
                    break;
            }
            if (comps == 3) {
                Vector v = keys.GetVec(frame);
                if (axes) v = v * ToScriptAxes(*this);
                return NewFzlVector(this, v * scale, at);
            }
            if (comps == 2) return NewFzlPoint(this, keys.GetPt(frame) * scale, at);
            return NewFzlDbl(this, keys.GetDbl(frame) * scale, at);
        }
        case kTypeInt:
            return NewFzlDbl(this, app.GetI(p.c, p.a, p.b, p.d), at);
        case kTypeDouble:
            return NewFzlDbl(this, app.GetD(p.c, p.a, p.b, p.d) * scale, at);
        case kTypeString: {
            RString s;
            app.GetRS(s, p.c, p.a, p.b, p.d);
            return NewFzlStr(this, s, at);
        }
        case kTypeVector: {
            Vector v;
            app.GetV(v, p.c, p.a, p.b, p.d);
            if (axes) v = v * ToScriptAxes(*this);
            return NewFzlVector(this, v * scale, at);
        }
        case kTypeXform: {
            Transform t;
            app.Get(kTypeXform, &t, sizeof t, p.c, p.a, p.b, p.d);
            if (axes) {
                Transform toEngine, toScript;
                // A vector needs one change of axes, a transform needs both: read from the left,
                // it takes script axes to engine axes, applies t, and goes back to script axes.
                ScriptAxes(*this, toEngine, toScript);
                t = toEngine * t * toScript;
            }
            return NewFzlTransform(this, t, at);
        }
        case kTypePoint: {
            PoinT pt;
            app.GetP(pt, p.c, p.a, p.b, p.d);
            return NewFzlPoint(this, pt * scale, at);
        }
        case kTypeChar:
            return NewFzlDbl(this, app.GetC(p.c, p.a, p.b, p.d), at);
        // The ID is handed over as decimal text because a script number is a double, which can't
        // hold every integer above 2^53. The longest value takes 20 characters and the terminator,
        // so 32 is enough.
        case kTypeLongID: {
            char text[32];
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(app.GetRUID(p.c, p.a, p.b, p.d)));
            return NewFzlStr(this, text, at);
        }
        case kTypeFVector: {
            FVectoR f;
            app.GetFV(f, p.c, p.a, p.b, p.d);
            Vector v(f.x, f.y, f.z);
            if (axes) v = v * ToScriptAxes(*this);
            return NewFzlVector(this, v * scale, at);
        }
        case kTypeFloat:
            return NewFzlDbl(this, app.GetF(p.c, p.a, p.b, p.d) * scale, at);
        default:
            return nullptr;
    }
}

// Mirror of SharedGet that returns 1 when the write is accepted and 0 when it is refused. A name
// ending in "Animated" isn't split here, so it is looked up whole.
int Fizlet::SharedSet(FzlRef* value, FzlRef* /*target: the write goes straight to the store*/,
                      const char* name, const ExposedAttrSpec* table, int at, int nodeClass, int index,
                      int sub) {
    if (!cvx || !name || !table) return 0;
    CvxI& app = *cvx;
    std::string rest;
    const Suffix suffix = SplitSuffix(name, true, rest);
    const ExposedAttrSpec* row = FindRow(table, rest);
    // A read-only row refuses suffix writes too, so its keys can't be changed this way either.
    if (!row || (row->flags & kAttrReadOnly)) return 0;
    if (!BindingIndexInRange(*this, nodeClass, index, at)) return 0;
    const double scale = (row->flags & kAttrDegrees) ? kDegToRad : 1.0;
    const int frame = RowFrame(*this, app, *row, nodeClass, index);
    // A done tracker's guarded settings are refused, and said to be: a write
    // that changed nothing is no success.
    if ((row->flags & kAttrTrackerDone) && index >= 0 && app.GetTrackerDone(index)) {
        app.ReportLocked();
        return 0;
    }
    const StorePath p = RowPath(*row, nodeClass, index, sub, frame);
    const bool axes = row->flags & kAttrAxes;
    // Fetched after the lock test, so a locked tracker is reported whatever the value is.
    FzlRef* v = BindingValue(value);
    if (!v) return 0;
    const int kind = v->Kind();

    switch (app.GetType(p.c, p.a, p.b, p.d)) {
        case kNodeList: {
            if (!IsChannel(app, p)) return 0;
            const int comps = Components(row->flags);
            KeyAccessor keys(comps, &app, p.c, p.a, p.b);
            if (suffix == Suffix::kIsKeyed) {
                const int t = FzlRound(v->Dbl());
                if (t > 0) {
                    // An existing key is left untouched, with its value and type, and the request
                    // counts as met.
                    if (keys.KeyIdx(frame) >= 0) return 1;
                    int ok;
                    // The new key takes the value the channel already has at this frame, so
                    // setting IsKeyed alone doesn't move it there.
                    if (comps == 3)
                        ok = keys.SetKeyVec(frame, keys.GetVec(frame));
                    else if (comps == 2)
                        ok = keys.SetKeyPt(frame, keys.GetPt(frame));
                    else
                        ok = keys.SetKeyDbl(frame, keys.GetDbl(frame));
                    return ok >= 0 ? 1 : 0;
                }
                // Zero deletes with no flag, a negative number with kDeleteFromFrame. The result
                // is 1 even when there was nothing to delete.
                keys.DeleteKeys(frame, t == 0 ? 0 : kDeleteFromFrame, 1);
                return 1;
            }
            if (suffix == Suffix::kKeyType) {
                const int idx = keys.KeyIdx(frame);
                // On a frame without a key nothing is written, yet the call still reports success.
                if (idx >= 0) keys.SetKeyType(idx, FzlRound(v->Dbl()));
                return 1;
            }
            double c[3] = {0, 0, 0};
            // A plain value write sets a key at the frame. The kind must match the width of the
            // channel, or the write is refused before the keys are touched.
            if (comps == 3) {
                if (kind != kFzlVector) return 0;
                v->Components(c);
                Vector w(c[0], c[1], c[2]);
                // Demangle undoes the axes change SharedGet applies, so a value read and written
                // back lands where it was.
                if (axes) Demangle(w, 0);
                return keys.SetKeyVec(frame, w * scale) >= 0 ? 1 : 0;
            }
            if (comps == 2) {
                if (kind != kFzlPoint) return 0;
                v->Components(c);
                return keys.SetKeyPt(frame, PoinT(c[0], c[1]) * scale) >= 0 ? 1 : 0;
            }
            return keys.SetKeyDbl(frame, v->Dbl() * scale) >= 0 ? 1 : 0;
        }
        case kTypeInt:
            return app.SetI(FzlRound(v->Dbl()), p.c, p.a, p.b, p.d) ? 1 : 0;
        case kTypeDouble:
            return app.SetD(v->Dbl() * scale, p.c, p.a, p.b, p.d) ? 1 : 0;
        case kTypeString: {
            RString s;
            v->Str(s);
            return app.SetS(s, p.c, p.a, p.b, p.d) ? 1 : 0;
        }
        case kTypeVector: {
            if (kind != kFzlVector) return 0;
            double c[3];
            v->Components(c);
            Vector w(c[0], c[1], c[2]);
            if (axes) Demangle(w, 0);
            return app.SetV(w * scale, p.c, p.a, p.b, p.d) ? 1 : 0;
        }
        case kTypeXform: {
            if (kind != kFzlTransform) return 0;
            double c[12];
            v->Components(c);
            Transform t;
            // The first nine numbers fill the rotation row by row and the last three the
            // translation: c[5] goes to r[1][2], c[10] to t[1].
            for (int i = 0; i < 9; ++i) t.r[i / 3][i % 3] = c[i];
            for (int i = 0; i < 3; ++i) t.t[i] = c[9 + i];
            if (axes) Demangle(t, 0);
            return app.Set(kTypeXform, &t, sizeof t, p.c, p.a, p.b, p.d) ? 1 : 0;
        }
        case kTypePoint: {
            if (kind != kFzlPoint) return 0;
            double c[2];
            v->Components(c);
            return app.SetP(PoinT(c[0], c[1]) * scale, p.c, p.a, p.b, p.d) ? 1 : 0;
        }
        case kTypeChar:
            return app.SetC(FzlRound(v->Dbl()), p.c, p.a, p.b, p.d) ? 1 : 0;
        case kTypeLongID: {
            RString s;
            v->Str(s);
            // Takes the decimal text SharedGet produces. Text that doesn't start with a number is
            // stored as 0.
            return app.SetRUID(std::strtoll(s, nullptr, 10), p.c, p.a, p.b, p.d) ? 1 : 0;
        }
        case kTypeFVector: {
            if (kind != kFzlVector) return 0;
            double c[3];
            v->Components(c);
            Vector w(c[0], c[1], c[2]);
            if (axes) Demangle(w, 0);
            // Scaled before the narrowing to float, so the components are rounded once, at the
            // end.
            w *= scale;
            FVectoR f(static_cast<float>(w.x), static_cast<float>(w.y), static_cast<float>(w.z));
            return app.SetFV(f, p.c, p.a, p.b, p.d) ? 1 : 0;
        }
        case kTypeFloat:
            return app.SetF(static_cast<float>(v->Dbl() * scale), p.c, p.a, p.b, p.d) ? 1 : 0;
        default:
            return 0;
    }
}
