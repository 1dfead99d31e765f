/*
 * Produces test data for the scene store and compares node trees. FillEveryValueType writes three
 * top-level tables through Scene, taking the bytes from Value and RandomBytes, which draw from the
 * caller's generator, so the order of the calls decides the contents. TreeDifferences walks two
 * trees in step and collects readable lines. The remaining helpers append raw bytes to a stream or
 * run the gzip tool through RunCommand.
 */
#include "testsupport/store_fixtures.h"

#include <cstring>

#include "engine/scenedb/scene.h"
#include "testsupport/testsupport.h"

namespace corvex::test {

namespace {
// Recurses through tables and compares lists and datums in place. Equal pointers end the walk at
// once, which also covers two null nodes.
void Differences(NodeHdr* a, NodeHdr* b, const std::string& path, size_t max, std::vector<std::string>& out) {
    if (out.size() >= max || a == b) return;
    if (!a || !b) {
        out.push_back(path + (a ? " missing after" : " missing before"));
        return;
    }
    // Must precede the casts below: each one tests only a and then uses b as the same kind without
    // a null check.
    if (a->NodeType() != b->NodeType()) {
        out.push_back(path + " node type " + std::to_string(a->NodeType()) + " vs " +
                      std::to_string(b->NodeType()));
        return;
    }
    if (NodeTab* ta = a->AsTab()) {
        NodeTab* tb = b->AsTab();
        if (ta->count != tb->count)
            out.push_back(path + " count " + std::to_string(ta->count) + " vs " + std::to_string(tb->count));
        // Tables of unequal length are still compared over their common part: counts 3 and 5 give
        // a count line and then a look at children 0 to 2.
        for (int i = 0; i < ta->count && i < tb->count; i++)
            Differences(ta->children[i], tb->children[i], path + "/" + std::to_string(i), max, out);
        return;
    }
    if (ListHdr* la = a->AsList()) {
        ListHdr* lb = b->AsList();
        // The byte comparison below uses la's count and length for both sides, so the shapes have
        // to agree before the items are read.
        if (la->type != lb->type || la->len != lb->len || la->count != lb->count) {
            out.push_back(path + " list of type, length and count " + std::to_string(la->type) + ", " +
                          std::to_string(la->len) + ", " + std::to_string(la->count) + " vs " +
                          std::to_string(lb->type) + ", " + std::to_string(lb->len) + ", " +
                          std::to_string(lb->count));
            return;
        }
        std::string da(size_t(la->len), '\0'), db(size_t(lb->len), '\0');
        la->FillDefault(da.data());
        lb->FillDefault(db.data());
        if (da != db) out.push_back(path + " list default");
        // The count test keeps memcmp away from the item pointers of an empty list.
        if (la->count > 0 && std::memcmp(la->items, lb->items, size_t(la->count) * size_t(la->len)) != 0)
            out.push_back(path + " list items");
        return;
    }
    Datum* xa = a->AsDatum();
    Datum* xb = b->AsDatum();
    // Sizes are compared first, so memcmp reads no further than either value. The test is on bits:
    // 0.0 and -0.0 count as different.
    if (xa->size != xb->size || (xa->size > 0 && std::memcmp(xa->bytes, xb->bytes, size_t(xa->size)) != 0))
        out.push_back(path + " value");
}
}  // namespace

std::vector<std::string> TreeDifferences(const NodeHdr* a, const NodeHdr* b, size_t max) {
    std::vector<std::string> out;
    // The readers of a node are not const; nothing here changes it.
    Differences(const_cast<NodeHdr*>(a), const_cast<NodeHdr*>(b), "", max, out);
    return out;
}

namespace {
std::string RandomBytes(std::mt19937_64& rng, size_t n) {
    std::string s(n, '\0');
    // Takes one draw per byte and keeps its low eight bits, so n also decides how far the
    // generator moves on.
    for (auto& c : s) c = char(rng() & 0xFF);
    return s;
}

// Plain fixed-length values with finite doubles and floats in every field
// that the type reads as a number, so that text dumps stay comparable.
std::string Value(std::mt19937_64& rng, int type, int len) {
    std::uniform_real_distribution<double> d(-1000, 1000);
    // Starting from zeros fixes the bytes that no field covers. Type 16 writes an int at 0 and
    // doubles from 8, so bytes 4 to 7 stay zero; 20 doubles then end at 168, its full length.
    std::string s(size_t(len), '\0');
    auto putD = [&](int at) {
        double v = d(rng);
        // Copying bytes works at any offset, aligned or not. The caller must leave room for the
        // whole number within len.
        std::memcpy(&s[at], &v, 8);
    };
    auto putF = [&](int at) {
        float v = float(d(rng));
        std::memcpy(&s[at], &v, 4);
    };
    auto putI = [&](int at) {
        // The remainder is 0 to 19999, so the values run from -10000 to 9999.
        int32_t v = int32_t(rng() % 20000) - 10000;
        std::memcpy(&s[at], &v, 4);
    };
    switch (type) {
        case 8:
        case 17:
            putI(0);
            putF(4);
            putF(8);
            break;
        case 9:
        case 19:
            putI(0);
            putF(4);
            putF(8);
            putF(12);
            break;
        case 10:
            for (int i = 0; i < 12; i++) putD(i * 8);
            putI(96);
            putI(100);
            break;
        case 11:
            putD(0);
            putI(8);
            putI(12);
            break;
        case 12:
        case 29:
            for (int i = 0; i < len; i += 4) putI(i);
            break;
        case 15: {
            // The shift clears the top bit, so the id is not negative.
            int64_t id = int64_t(rng() >> 1);
            std::memcpy(&s[0], &id, 8);
            putF(8);
            putF(12);
            putI(16);
            putI(20);
            for (int i = 24; i < 32; i++) s[size_t(i)] = char(rng());
            break;
        }
        case 16:
            putI(0);
            for (int i = 0; i < 20; i++) putD(8 + i * 8);
            break;
        case 18: {
            // The low part is 0 to 4999 and the top bit is set in about half of the draws: 4999 is
            // stored as 0x1387 or 0x80001387.
            uint32_t w = uint32_t(rng() % 5000) | (rng() % 2 ? 0x80000000u : 0u);
            std::memcpy(&s[0], &w, 4);
            break;
        }
        case 20:
            putI(0);
            putD(8);
            putD(16);
            putD(24);
            break;
        case 21:
            putI(0);
            for (int i = 0; i < 4; i++) putD(8 + i * 8);
            break;
        case 23:
            for (int i = 0; i < 12; i += 4) putI(i);
            // Bytes 12 to 435 make 106 floats; with the table's length of 1572, 1136 raw bytes
            // follow.
            for (int i = 12; i < 436; i += 4) putF(i);
            for (int i = 436; i < len; i++) s[size_t(i)] = char(rng());
            break;
        case 24:
            putD(0);
            putD(8);
            putD(16);
            putI(24);
            putI(28);
            break;
        case 30:
            putF(0);
            putF(4);
            putF(8);
            for (int i = 12; i < 64; i += 4) putI(i);
            break;
        case 31:
            for (int i = 0; i < 20; i += 4) putI(i);
            putF(20);
            putF(24);
            putF(28);
            break;
        case 35:
            for (int i = 0; i < 6; i++) putD(i * 8);
            putI(48);
            putI(52);
            break;
        case 3:
        case 26:
        case 25:
            // These types take their length from the caller: 40 bytes give ten ints. The bound
            // stops before a partial one, whose bytes would stay zero.
            for (int i = 0; i + 4 <= len; i += 4) putI(i);
            break;
        case 4:
        case 6:
        case 7:
        case 13:
            for (int i = 0; i + 8 <= len; i += 8) putD(i);
            break;
        case 28:
        case 33:
        case 34:
            for (int i = 0; i + 4 <= len; i += 4) putF(i);
            break;
        case 32: {
            int64_t id = int64_t(rng() >> 1);
            std::memcpy(&s[0], &id, 8);
            break;
        }
        default:
            // Of the types in kFixed only 22 ends here, with a single byte.
            s = RandomBytes(rng, size_t(len));
            break;
    }
    return s;
}
}  // namespace

void FillEveryValueType(Scene& s, std::mt19937_64& rng) {
    struct Fixed {
        int type, len;
    };
    // Each length must cover the offsets that Value writes for its type, so a change to one needs
    // a look at the other.
    static const Fixed kFixed[] = {
        {3, 4},     {4, 8},   {6, 24},   {7, 96},  {8, 12},  {9, 16},  {10, 104}, {11, 16}, {12, 16},
        {13, 16},   {15, 32}, {16, 168}, {17, 12}, {18, 4},  {19, 16}, {20, 32},  {21, 40}, {22, 1},
        {23, 1572}, {24, 32}, {29, 12},  {30, 64}, {31, 32}, {32, 8},  {33, 12},  {34, 4},  {35, 56},
    };
    // Class 0: one datum per fixed-length type.
    s.Sprout(0);
    // k is the next child index of table 0. The 27 fixed types take 0 to 26, so the first string
    // lands at 27.
    int k = 0;
    for (const Fixed& f : kFixed) s.Set(f.type, Value(rng, f.type, f.len).data(), f.len, 0, k++);
    // Variable-length and opaque types.
    s.SetS("plain text", 0, k++);
    s.SetS("", 0, k++);
    s.SetS("caf\xc3\xa9 UTF-8", 0, k++);
    // One buffer serves two types: 25 gets its first five ints and 26 all ten.
    std::string ints = Value(rng, 26, 40);
    s.Set(25, ints.data(), 20, 0, k++);
    s.Set(26, ints.data(), 40, 0, k++);
    std::string tex = RandomBytes(rng, 300);
    s.Set(27, tex.data(), int(tex.size()), 0, k++);
    std::string alpha = Value(rng, 28, 64);
    s.Set(28, alpha.data(), 64, 0, k++);
    std::string opaque = RandomBytes(rng, 13);
    s.Set(14, opaque.data(), 13, 0, k++);
    s.Set(77, opaque.data(), 7, 0, k++);
    s.Set(3, nullptr, 0, 0, k++);  // an empty datum
    k++;                           // a null child
    s.Sprout(0, k++);              // an empty table

    // Class 1: lists of fixed-length types, each with a few elements.
    s.Sprout(1);
    int j = 0;
    for (const Fixed& f : kFixed) {
        std::string dflt = Value(rng, f.type, f.len);
        s.SetList(f.type, dflt.data(), f.len, 1, j);
        // Gives 0 to 4 elements, so some lists may hold nothing but their default.
        int n = int(rng() % 5);
        for (int e = 0; e < n; e++) s.Set(f.type, Value(rng, f.type, f.len).data(), f.len, 1, j, e);
        j++;
    }
    s.SetList(3, nullptr, 4, 1, j++);  // empty list, zero default

    // Class 2: nested items with attributes, as a scene schema lays them out.
    s.Sprout(2);
    for (int item = 0; item < 3; item++) {
        s.Sprout(2, item);
        s.SetI(int(rng() % 1000), 2, item, 0);
        // Sevenths mostly have no exact binary form, so the doubles use their full precision.
        s.SetD(double(rng() % 1000) / 7.0, 2, item, 1);
        s.SetS(item == 1 ? "second" : "item", 2, item, 2);
        s.Sprout(2, item, 3);
        s.SetRUID(int64_t(rng() >> 2), 2, item, 3, 0);
        s.SetList(24, Value(rng, 24, 32).data(), 32, 2, item, 4);
        for (int e = 0; e < 6; e++) s.Set(24, Value(rng, 24, 32).data(), 32, 2, item, 4, e);
    }
}

NodeStream& NodeStream::I32(int32_t v) { return Raw(&v, 4); }

NodeStream& NodeStream::Raw(const void* p, size_t n) {
    // The explicit length keeps zero bytes, which a C string append would stop at.
    bytes.append(static_cast<const char*>(p), n);
    return *this;
}

bool WriteGzip(const std::string& path, const std::string& bytes) {
    std::string raw = path + ".raw";
    WriteFile(raw, bytes);
    // With -n gzip stores neither name nor time, so equal input gives equal files. The plain copy
    // is removed whether or not this succeeds.
    int rc = RunCommand("gzip -n -c '" + raw + "' > '" + path + "'");
    std::remove(raw.c_str());
    return rc == 0;
}

std::string Gunzip(const std::string& path) {
    std::string out;
    // An empty result also comes from a valid file with no content; GzipTest tells the two apart.
    if (RunCommand("gzip -dc '" + path + "' 2>/dev/null", &out) != 0) return {};
    return out;
}

int GzipTest(const std::string& path) { return RunCommand("gzip -t '" + path + "' 2>/dev/null"); }

}  // namespace corvex::test
