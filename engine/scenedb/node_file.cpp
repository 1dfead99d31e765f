// File form of the node kinds: records nested without padding, int32 fields
// in the writer's byte order, values as they lie in memory.

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/platform/memhooks.h"
#include "engine/platform/rstring.h"
#include "engine/scenedb/node.h"
#include "engine/scenedb/node_io.h"

using namespace nodeio;

// ---- NodeTab ----

int NodeTab::Load(gzFile f) { return LoadBody(f, false); }
int NodeTab::LoadSwapped(gzFile f) { return LoadBody(f, true); }

// Reads a child count, then for each child its type code followed by its own record, which the
// child reads through Load or LoadSwapped, so nested tables recurse back into this method.
// Children are appended after whatever the table already holds. On failure it returns 0 and the
// children read so far stay in the table, the last one perhaps only partly filled.
int NodeTab::LoadBody(gzFile f, bool swapped) {
    // Counts this level against the nesting limit, which bounds the recursion and so the stack. A
    // refused entry has not raised the depth, so this return must bypass done, where LeaveTable
    // would lower it.
    if (!EnterTable()) return 0;
    int ok = 0;
    int32_t n;
    if (!ReadI32(f, swapped, &n)) goto done;
    if (n < 0) {
        LoadFail("bad child count %d", n);
        goto done;
    }
    // Every child takes at least its four-byte code.
    if (!WithinBudget(int64_t(n) * 4)) {
        // A count of 1000 asks for at least 4000 bytes still to come; with 3999 left the table is
        // refused before any child is made.
        LoadFail("a table of %d children is more than the file holds", n);
        goto done;
    }
    // Children arrive one by one; the slot array grows with them so that a
    // count beyond the data allocates nothing it cannot fill.
    for (int i = 0; i < n; i++) {
        int32_t code;
        if (!ReadI32(f, swapped, &code)) goto done;
        // Codes above 2 are taken as datum types even when no kType constant matches, so values of
        // an unknown type keep their bytes through load and save.
        if (code < 0) {
            LoadFail("bad node type code %d", code);
            goto done;
        }
        if (!Accommodate(count + 1)) {
            LoadFail("out of memory at child %d of %d", i, n);
            goto done;
        }
        // The slot just opened is the last one.
        int at = count - 1;
        NodeHdr* child = nullptr;
        // A null child has no record after its code, and the new slot already reads as empty.
        if (code == kNodeNull) continue;
        // The node is made empty and fills itself below. A Datum gets its code up front because
        // its own record starts with the size and does not repeat the type.
        if (code == kNodeTable)
            child = new (std::nothrow) NodeTab;
        else if (code == kNodeList)
            child = new (std::nothrow) ListHdr;
        else
            child = new (std::nothrow) Datum(code);
        if (!child) {
            LoadFail("out of memory at child %d of %d", i, n);
            goto done;
        }
        // The child goes into its slot before its record is read, so that the table already owns
        // it when the read fails and nothing leaks.
        children[at] = child;
        if (!(swapped ? child->LoadSwapped(f) : child->Load(f))) goto done;
    }
    ok = 1;
// Reached on success and failure alike, so the EnterTable above is matched by exactly one
// LeaveTable.
done:
    LeaveTable();
    return ok;
}

// Writes the form LoadBody reads. Null slots are kept as a bare code 0, which preserves the index
// of the children after them; spare capacity is not written.
int NodeTab::Save(gzFile f) {
    if (!WriteI32(f, count)) return 0;
    for (int i = 0; i < count; i++) {
        NodeHdr* c = children[i];
        int code = c ? c->NodeType() : kNodeNull;
        // A datum's type is a plain field that can be set by hand. Written as 0, 1 or 2 it would
        // make the loader skip the record or build a table or list from it and misread all that
        // follows, so the save stops before the code goes out.
        if (c && c->AsDatum() && (code == kNodeNull || code == kNodeTable || code == kNodeList))
            return SaveFail("a datum carries a node type code");
        if (!WriteI32(f, code)) return 0;
        if (c && !c->Save(f)) return 0;
    }
    return 1;
}

// Each child gets the given prefix lengthened by its index and a tab, so the lines of nested
// tables carry the path of indexes that leads to them.
void NodeTab::Dump(FILE* f, const char* prefix) {
    fprintf(f, "%sNODE TABLE:\n", prefix);
    for (int i = 0; i < count; i++) {
        RString p(prefix);
        p += i;
        p += "\t";
        if (children[i])
            children[i]->Dump(f, p);
        else
            fprintf(f, "%s null node ptr\n", static_cast<const char*>(p));
    }
}

// ---- ListHdr ----

int ListHdr::Load(gzFile f) { return LoadBody(f, false); }
int ListHdr::LoadSwapped(gzFile f) { return LoadBody(f, true); }

// Reads type, element length and count, then one default element, then the elements back to back.
// The old contents stay until the default element has been read; a later failure leaves the new
// type and length with the elements completed so far, or none.
int ListHdr::LoadBody(gzFile f, bool swapped) {
    int32_t t, l, c;
    if (!ReadI32(f, swapped, &t) || !ReadI32(f, swapped, &l) || !ReadI32(f, swapped, &c)) return 0;
    if (l < 0 || l > kMaxElementLength) return LoadFail("bad element length %d", l);
    if (c < 0) return LoadFail("bad element count %d", c);
    // Older files stored 2-D points under the vector code.
    if (t == kTypeVector && l == 16) t = kTypePoint;
    // From here l is the length in the file and nl the length in memory, for example 100 and 104
    // for an old xform key.
    int nl = WidenedLength(t, l);
    // An element too short for its type holds nothing its readers could use,
    // and one of no bytes would let a count near 2^31 cost the file nothing:
    // every walk over the list would then run that long.
    if (l < 1 || nl < ValueNeeds(t)) return LoadFail("bad element length %d for a list of type %d", l, t);
    // The extra l is the default element, which is present even in an empty list: 10 elements of
    // 12 bytes need 132 bytes. The product is taken in 64 bits because count times length can pass
    // the int range.
    if (!WithinBudget(int64_t(c) * l + l))
        return LoadFail("a list of %d elements of %d bytes is more than the file holds", c, l);

    // Holds one element at its file length: first the default and then, when the lengths differ,
    // each element in turn.
    char* raw = static_cast<char*>(myMalloc(size_t(l > 0 ? l : 1)));
    if (!raw) return LoadFail("out of memory for an element of %d bytes", l);
    if (!ReadBytes(f, raw, l)) {
        std::free(raw);
        return 0;
    }
    // The old contents go here. Count and capacity drop to 0 together with items, so a failure
    // further down leaves a consistent empty list.
    FreeDefault();
    std::free(items);
    items = nullptr;
    count = capacity = 0;
    step = 32;
    type = t;
    // Must be set before MakeDefaultRoom, which takes no argument and sizes the room by len.
    len = nl;
    if (nl > 0) {
        dflt = MakeDefaultRoom();
        if (!dflt) {
            std::free(raw);
            return LoadFail("out of memory for an element of %d bytes", nl);
        }
        // Widening comes before swapping because SwapValue uses the offsets of the layout in
        // memory. The doubles of a 164-byte twenty-double record start at byte 4 in the file but
        // at byte 8 once widened.
        Widen(t, raw, l, dflt, nl);
        if (swapped) SwapValue(t, dflt, nl);
    }

    int ok = 1;
    if (nl == l) {
        // Equal lengths allow one bulk read. ReadGrowing returns a block even for zero bytes, so
        // null means failure and not an empty list.
        items = ReadGrowing(f, int64_t(c) * l);
        if (!items)
            ok = 0;
        else {
            count = capacity = c;
            if (swapped && l > 0)
                for (int i = 0; i < c; i++) SwapValue(t, items + int64_t(i) * l, l);
        }
    } else {
        // Each element is read at its old length and stored widened; the block
        // grows with the elements actually read.
        for (int i = 0; i < c && ok; i++) {
            if (!ReadBytes(f, raw, l)) {
                ok = 0;
                break;
            }
            if (count == capacity) {
                // The first block takes 64 elements and then doubles, capped at the declared
                // count: for 150 elements the capacity goes 64, 128, 150.
                int64_t want = capacity ? int64_t(capacity) * 2 : 64;
                if (want > c) want = c;
                char* p = static_cast<char*>(myRealloc(items, size_t(want) * size_t(nl)));
                // Tested before items is replaced, so the list keeps the elements already read
                // when memory runs out.
                if (!p) {
                    ok = LoadFail("out of memory at element %d of %d", i, c);
                    break;
                }
                items = p;
                capacity = int(want);
            }
            char* e = items + int64_t(count) * nl;
            Widen(t, raw, l, e, nl);
            if (swapped) SwapValue(t, e, nl);
            // Raised only once the element is complete, so count never covers a half-read one.
            count++;
        }
    }
    std::free(raw);
    return ok;
}

// Writes the length in memory, so a list loaded from an old short form is saved widened. A null
// dflt is passed on as it is: WriteBytes writes zeros for a null source, so the file holds a
// default element either way.
int ListHdr::Save(gzFile f) {
    if (!WriteI32(f, type) || !WriteI32(f, len) || !WriteI32(f, count)) return 0;
    if (!WriteBytes(f, dflt, len)) return 0;
    return WriteBytes(f, items, int64_t(count) * len);
}

void ListHdr::Dump(FILE* f, const char* prefix) {
    fprintf(f, "%sLIST(ty=%d, len=%d, cnt=%d),\n", prefix, type, len, count);
    // Elements of no bytes hold nothing to print, however many are counted.
    if (len < 1) return;
    for (int i = 0; i < count; i++) {
        RString p(prefix);
        p += i;
        p += "\t";
        DumpValue(f, p, type, Elem(i), len);
    }
}

// ---- Datum ----

int Datum::Load(gzFile f) { return LoadBody(f, false); }
int Datum::LoadSwapped(gzFile f) { return LoadBody(f, true); }

// Reads the size and the bytes; the type was set when the parent table made the datum. The value
// is read, widened and swapped in a block of its own, so a failed load leaves the old value in
// place.
int Datum::LoadBody(gzFile f, bool swapped) {
    int32_t s;
    if (!ReadI32(f, swapped, &s)) return 0;
    if (s < 0) return LoadFail("bad datum size %d", s);
    if (!WithinBudget(s)) return LoadFail("a datum of %d bytes is more than the file holds", s);
    char* raw = ReadGrowing(f, s);
    if (!raw) return 0;
    // A datum may be shorter than its type needs, where a list element may not, so code that reads
    // fields has to compare size first, as DumpValue does.
    int ns = WidenedLength(type, s);
    if (ns != s) {
        char* w = static_cast<char*>(myMalloc(size_t(ns)));
        if (!w) {
            std::free(raw);
            return LoadFail("out of memory for a datum of %d bytes", ns);
        }
        Widen(type, raw, s, w, ns);
        std::free(raw);
        raw = w;
    }
    if (swapped) SwapValue(type, raw, ns);
    FreeBytes();
    // A 24-byte vector stays in the datum, while a 32-byte gen key keeps its heap block. An empty
    // value ends with bytes null.
    if (ns <= kLocalBytes) {
        // Kept in the datum itself, as Make keeps a value this short.
        if (ns > 0) std::memcpy(Local(), raw, size_t(ns));
        std::free(raw);
        raw = ns > 0 ? Local() : nullptr;
    }
    bytes = raw;
    size = ns;
    return 1;
}

// The parent table has already written the type code.
int Datum::Save(gzFile f) {
    if (!WriteI32(f, size)) return 0;
    return WriteBytes(f, bytes, size);
}

void Datum::Dump(FILE* f, const char* prefix) { DumpValue(f, prefix, type, bytes, size); }

// ---- Text form of one value ----

namespace {
// Copies the value out because the bytes need not be aligned for T. The caller makes sure that
// offset plus the size of T lies within the value.
template <typename T>
T At(const char* b, int offset) {
    T v;
    std::memcpy(&v, b + offset, sizeof v);
    return v;
}

// Prints twelve doubles as four rows of three, 24 bytes a row, indented by as many spaces as the
// prefix has characters.
void DumpTwelve(FILE* f, const char* prefix, const char* b) {
    int indent = int(strlen(prefix));
    for (int row = 0; row < 4; row++)
        fprintf(f, "%*s%lf %lf %lf\n", indent, "", At<double>(b, row * 24), At<double>(b, row * 24 + 8),
                At<double>(b, row * 24 + 16));
}
}  // namespace

// Two steps come before the switch: a missing block is replaced by zeros, and a value shorter than
// ValueNeeds asks is printed as type and length only. The cases can therefore read their fixed
// offsets unchecked; a case that is made to read further needs a larger figure in ValueNeeds.
void DumpValue(FILE* f, const char* prefix, int t, const char* b, int size) {
    // Long enough for the ValueNeeds figure of every type, the largest being 104.
    static const char zero[168] = {};
    fputs(prefix, f);
    if (t == kNodeNull || t == kNodeTable || t == kNodeList) {
        fputs(t == kNodeNull ? "null (ERROR)\n" : t == kNodeTable ? "node (ERROR)\n" : "list (ERROR)\n", f);
        return;
    }
    if (!b) {
        // A list's all-zero default element has no block.
        if (size > int(sizeof zero) || t == kTypeString) {
            if (t == kTypeString) {
                fputs("string \n", f);
                return;
            }
            fprintf(f, "datum type %d len %d\n", t, size);
            return;
        }
        // A value of size 0 also gets here and is stopped by the next test, since ValueNeeds asks
        // for at least 1 byte.
        b = zero;
    }
    int need = ValueNeeds(t);
    if (need > size) {
        fprintf(f, "datum type %d len %d\n", t, size);
        return;
    }
    switch (t) {
        case kTypeInt:
            fprintf(f, "int %d\n", At<int32_t>(b, 0));
            break;
        case kTypeDouble:
            fprintf(f, "double %lg\n", At<double>(b, 0));
            break;
        case kTypeString: {
            // The string needs no terminating zero: the scan stops at size and the precision
            // limits the print to n bytes.
            int n = 0;
            while (n < size && b[n]) n++;
            fprintf(f, "string %.*s\n", n, b);
            break;
        }
        case kTypeVector:
            fprintf(f, "vector %lg,%lg,%lg\n", At<double>(b, 0), At<double>(b, 8), At<double>(b, 16));
            break;
        case kTypeFVector:
            fprintf(f, "vector %lg,%lg,%lg\n", double(At<float>(b, 0)), double(At<float>(b, 4)),
                    double(At<float>(b, 8)));
            break;
        case kTypeXform:
            fputs("xform\n", f);
            DumpTwelve(f, prefix, b);
            break;
        case kTypeSnsKey:
            fprintf(f, "sns key %g,%g @ F%d\n", double(At<float>(b, 4)), double(At<float>(b, 8)),
                    At<int32_t>(b, 0));
            break;
        case kTypeSnsHist:
            fprintf(f, "sns hist %d %g,%g fom %g\n", At<int32_t>(b, 0), double(At<float>(b, 4)),
                    double(At<float>(b, 8)), double(At<float>(b, 12)));
            break;
        case kTypeXformKey:
            fprintf(f, "xform %d keytypes %d\n", At<int32_t>(b, 96), At<int32_t>(b, 100));
            DumpTwelve(f, prefix, b);
            break;
        case kTypeFovKey:
            fprintf(f, "fov key %g valid %d keyt %d\n", At<double>(b, 0), At<int32_t>(b, 8),
                    At<int32_t>(b, 12));
            break;
        case kTypeFace:
            fprintf(f, "Face v %d %d %d flg %d\n", At<int32_t>(b, 4), At<int32_t>(b, 8), At<int32_t>(b, 12),
                    At<int32_t>(b, 0));
            break;
        case kTypePoint:
            fprintf(f, "point %lg,%lg\n", At<double>(b, 0), At<double>(b, 8));
            break;
        case kTypeRotokey:
            fprintf(f, "Rotokey %lf,%lf is_key %d\n", double(At<float>(b, 4)), double(At<float>(b, 8)),
                    At<int32_t>(b, 0));
            break;
        case kTypeEnableKey: {
            // One word holds both fields, the flag in the top bit and the frame in the low 31:
            // 0x80000005 prints frame 5, enable 1.
            uint32_t w = At<uint32_t>(b, 0);
            fprintf(f, "Enable key frm %d, enable %d\n", int(w & 0x7FFFFFFFu), int(w >> 31));
            break;
        }
        case kTypeFlaggedFVector:
            fprintf(f, "flg %d vec %f,%f,%f\n", At<int32_t>(b, 0), double(At<float>(b, 4)),
                    double(At<float>(b, 8)), double(At<float>(b, 12)));
            break;
        case kTypeFrameLoMidHi:
            // The doubles start at byte 8; bytes 4 to 7 are padding that keeps them aligned.
            fprintf(f, "frm %d lo %g mid %g hi %g\n", At<int32_t>(b, 0), At<double>(b, 8), At<double>(b, 16),
                    At<double>(b, 24));
            break;
        case kTypeFrameMinMax:
            fprintf(f, "frm %d mn %g,%g mx %g,%g\n", At<int32_t>(b, 0), At<double>(b, 8), At<double>(b, 16),
                    At<double>(b, 24), At<double>(b, 32));
            break;
        case kTypeChar:
            // The cast makes byte 0xFF print as -1 also where plain char is unsigned.
            fprintf(f, "char %d\n", int(static_cast<signed char>(b[0])));
            break;
        case kTypeGenKey:
            fprintf(f, "gen key %g,%g,%g @ F%d (ty %d)\n", At<double>(b, 0), At<double>(b, 8),
                    At<double>(b, 16), At<int32_t>(b, 24), At<int32_t>(b, 28));
            break;
        case kTypeKeySelect:
        case kTypeIntArray:
            fputs(t == kTypeKeySelect ? "keyselect data:" : "int-array data:", f);
            // Trailing bytes that do not fill an int are left out: 10 bytes print two ints.
            for (int i = 0; i + 4 <= size; i += 4) fprintf(f, " %d", At<int32_t>(b, i));
            fputc('\n', f);
            break;
        case kTypeTexture:
            fprintf(f, "Texture array len %d\n", size);
            break;
        case kTypeTextureAlpha:
            fprintf(f, "Texture alpha array len %d\n", size);
            break;
        case kTypeVertexTrackerLink:
            fprintf(f, "VertexTrackerLink sh=%d v=%d tk=%d\n", At<int32_t>(b, 0), At<int32_t>(b, 4),
                    At<int32_t>(b, 8));
            break;
        case kTypeStrokeHeader:
            fprintf(f, "StrokeHeader dens=%lg sz=%lg sharp=%lg start=%d cnt=%d keyt=%d\n",
                    double(At<float>(b, 0)), double(At<float>(b, 4)), double(At<float>(b, 8)),
                    At<int32_t>(b, 12), At<int32_t>(b, 16), At<int32_t>(b, 20));
            break;
        case kTypeTripleLink:
            fprintf(f, "TripleLink sh=%d tk=%d v=%d/%d/%d abc %lf/%lf/%lf\n", At<int32_t>(b, 4),
                    At<int32_t>(b, 0), At<int32_t>(b, 8), At<int32_t>(b, 12), At<int32_t>(b, 16),
                    double(At<float>(b, 20)), double(At<float>(b, 24)), double(At<float>(b, 28)));
            break;
        case kTypeLongID:
            fprintf(f, "long ID %lld\n", (long long)At<int64_t>(b, 0));
            break;
        case kTypeFloat:
            fprintf(f, "float %lg\n", double(At<float>(b, 0)));
            break;
        case kTypePathKey:
            fprintf(f, "xyz %lf %lf %lf ptr %lf %lf %lf val %d keytypes %d\n", At<double>(b, 0),
                    At<double>(b, 8), At<double>(b, 16), At<double>(b, 24), At<double>(b, 32),
                    At<double>(b, 40), At<int32_t>(b, 48), At<int32_t>(b, 52));
            break;
        default:
            // Also reached by known types without a text form, such as blip and areal map.
            fprintf(f, "datum type %d len %d\n", t, size);
            break;
    }
}
