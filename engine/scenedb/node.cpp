/*
 * Implements the storage behind scene nodes: chains of scratch values, tables of child nodes,
 * lists of fixed-size elements, single data values, and the blocks that small nodes can be carved
 * from. A table owns its children, so deleting, cloning or sizing it works through the whole
 * subtree. Growing and cloning report a lack of memory by returning 0 or null. A carved node finds
 * its block through an address stored just in front of it, and the block is freed once its maker
 * and its last carving have both let go.
 */
#include "engine/scenedb/node.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/platform/memhooks.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define CORVEX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define CORVEX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define CORVEX_POISON(p, n) ((void)(p), (void)(n))
#define CORVEX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Clamps an insertion point to 0 .. count; false when count + n overflows.
bool ClampInsertAt(int count, int n, int& at) {
    if (at < 0) at = 0;
    if (at > count) at = count;
    return int64_t(count) + n <= INT_MAX;
}

// Clamps a deletion of n items at at to the items that exist; false when
// at is outside 0 .. count-1 or nothing is left to delete.
bool ClampDeleteRange(int count, int at, int& n) {
    if (at < 0 || at >= count) return false;
    // With count 5, at 3 and n 10, n becomes 2.
    if (n > count - at) n = count - at;
    return n >= 1;
}

// Copies len bytes of src to dst, or zeros them when src is null.
void CopyOrZero(void* dst, const void* src, int len) {
    if (src)
        std::memcpy(dst, src, size_t(len));
    else
        std::memset(dst, 0, size_t(len));
}

}  // namespace

// ---- NodeScratch / ScratchMaster ----

NodeScratch* NodeScratch::Clone() { return new (std::nothrow) NodeScratch(id, value); }

int64_t NodeScratch::Size() { return 24; }

// Takes ownership: the Kill methods delete the entry, so it must come from new and not be in a
// list already. It goes in front, so it hides an older entry with the same id from GetScratch.
void ScratchMaster::AddScratch(NodeScratch* s) {
    if (!s) return;
    s->next = scratch;
    scratch = s;
}

NodeScratch* ScratchMaster::GetScratch(int id) const {
    for (NodeScratch* s = scratch; s; s = s->next)
        if (s->id == id) return s;
    return nullptr;
}

// Walks the links rather than the entries, so removing the first one needs no special case.
// Entries are matched by address, and null or an entry that is not in this list gives 0.
int ScratchMaster::KillScratch(NodeScratch* s) {
    for (NodeScratch** link = &scratch; *link; link = &(*link)->next) {
        if (*link == s) {
            *link = s->next;
            delete s;
            return 1;
        }
    }
    return 0;
}

void ScratchMaster::KillAllScratch() {
    while (scratch) {
        NodeScratch* next = scratch->next;
        delete scratch;
        scratch = next;
    }
}

// A result of 0 means either a stored 0 or no entry; GetScratch tells the two apart.
int ScratchMaster::ScratchVal(int id) const {
    NodeScratch* s = GetScratch(id);
    return s ? s->value : 0;
}

int ScratchMaster::SetScratchVal(int id, int value) {
    if (NodeScratch* s = GetScratch(id)) {
        s->value = value;
        return 1;
    }
    NodeScratch* s = new (std::nothrow) NodeScratch(id, value);
    if (!s) return 0;
    AddScratch(s);
    return 1;
}

// Appends the clones at the tail in source order, so where ids repeat, the same one is still found
// first. Entries already here stay ahead of them. On failure the clones made so far remain in the
// list. The source must be another list, or the walk would keep meeting its own additions.
int ScratchMaster::CopyScratch(const ScratchMaster& o) {
    NodeScratch** tail = &scratch;
    while (*tail) tail = &(*tail)->next;
    for (NodeScratch* s = o.scratch; s; s = s->next) {
        NodeScratch* c = s->Clone();
        if (!c) return 0;
        c->next = nullptr;
        *tail = c;
        tail = &c->next;
    }
    return 1;
}

int64_t ScratchMaster::ScratchSize() const {
    int64_t n = 0;
    for (NodeScratch* s = scratch; s; s = s->next) n += s->Size();
    return n;
}

// ---- Node memory ----

// A carving is the block's address, then the node, in 8-byte units.
constexpr size_t kCarveHead = sizeof(NodeBlock*);
static_assert(kCarveHead == 8, "carvings are laid out in 8-byte units");

// The block's header and its room are one allocation, so a single free returns both. Room is
// rounded up to whole 8-byte units: 20 becomes 24.
NodeBlock* NodeBlock::Make(size_t room) {
    room = (room + 7) & ~size_t(7);
    void* p = myMalloc(sizeof(NodeBlock) + room);
    if (!p) return nullptr;
    NodeBlock* b = ::new (p) NodeBlock(room);
    // Room not carved yet is out of bounds to the address checker.
    CORVEX_POISON(b->Room(), room);
    return b;
}

// Uses 8 bytes for the block's address plus the rounded size, so 20 bytes take 8 + 24 = 32.
// Returns null when that does not fit. Space is handed out front to back and not reused when a
// node dies.
void* NodeBlock::Carve(size_t bytes) {
    const size_t need = kCarveHead + ((bytes + 7) & ~size_t(7));
    if (need > room_ - used_) return nullptr;
    char* at = Room() + used_;
    CORVEX_UNPOISON(at, need);
    used_ += need;
    // Carving leaves refs_ alone; Release settles the whole number in one step.
    carvings_++;
    NodeBlock* self = this;
    std::memcpy(at, &self, sizeof self);
    return at + kCarveHead;
}

// Trades the maker's large stake for the number of carvings made. Counting from kMakerRefs, with 3
// carvings of which 1 is already gone, the count is kMakerRefs - 1, and taking off kMakerRefs - 3
// leaves 2 for the live nodes. The maker must not carve or touch the block afterwards.
void NodeBlock::Release() {
    const int32_t drop = kMakerRefs - carvings_;
    // fetch_sub returns the old value, so equality with drop means that no references are left.
    if (refs_.fetch_sub(drop, std::memory_order_acq_rel) != drop) return;
    CORVEX_UNPOISON(Room(), room_);
    this->~NodeBlock();
    std::free(this);
}

void NodeBlock::Unref() {
    // The acquire-release order makes other threads' work on their carvings visible before the
    // last one frees the block.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    CORVEX_UNPOISON(Room(), room_);
    this->~NodeBlock();
    std::free(this);
}

// Being a destroying delete, this is called before the destructor runs. That lets it read carved_
// and the block's address while the node is still intact, but it must then run the destructor
// itself.
void NodeHdr::operator delete(NodeHdr* node, std::destroying_delete_t, size_t size) {
    // The allocation starts at the whole object, whatever base points at it.
    void* whole = dynamic_cast<void*>(node);
    if (!node->carved_) {
        node->~NodeHdr();
        ::operator delete(whole);
        return;
    }
    char* at = static_cast<char*>(whole) - kCarveHead;
    NodeBlock* block;
    std::memcpy(&block, at, sizeof block);
    node->~NodeHdr();
    // A destroyed carving stays out of bounds until its block goes.
    CORVEX_POISON(at, kCarveHead + ((size + 7) & ~size_t(7)));
    block->Unref();
}

// ---- NodeTab ----

NodeTab::~NodeTab() {
    for (int i = 0; i < count; i++) delete children[i];
    std::free(children);
}

// Raises capacity only and leaves count alone. The new slots are zeroed, and children is replaced
// only after the null check, so the old pointer is not lost on failure.
int NodeTab::Reserve(int n) {
    if (n <= capacity) return 1;
    void* p = myRealloc(children, sizeof(NodeHdr*) * size_t(n));
    if (!p) return 0;
    children = static_cast<NodeHdr**>(p);
    std::memset(static_cast<void*>(children + capacity), 0, sizeof(NodeHdr*) * size_t(n - capacity));
    capacity = n;
    return 1;
}

// Only ever raises count; a smaller n succeeds and changes nothing. SetCount is the one that
// shrinks.
int NodeTab::Accommodate(int n) {
    if (n <= count) return 1;
    if (n > capacity) {
        // Spare room saves a reallocation per added child: n = 20 reserves 28 and n = 100 reserves
        // 150.
        int64_t want = n <= 32 ? int64_t(n) + 8 : int64_t(n) + n / 2;
        if (want > INT_MAX) want = INT_MAX;
        if (!Reserve(int(want))) return 0;
    }
    for (int i = count; i < n; i++) children[i] = nullptr;
    count = n;
    return 1;
}

int NodeTab::Insert(int n, int at) {
    if (n <= 0) return 1;
    if (!ClampInsertAt(count, n, at)) return 0;
    // Accommodate changes count, and the move below needs the number of children from before.
    int old = count;
    if (!Accommodate(count + n)) return 0;
    std::memmove(static_cast<void*>(children + at + n), children + at, sizeof(NodeHdr*) * size_t(old - at));
    // The gap still holds pointers that were just moved up. Left there, two slots would own the
    // same child and it would be deleted twice. With count 5, n 2 and at 1, slots 1 to 4 move to 3
    // to 6, and slots 1 and 2 are cleared.
    for (int i = 0; i < n; i++) children[at + i] = nullptr;
    return 1;
}

// Returns 0 when there is nothing to delete, unlike Insert, which counts an empty request as
// success.
int NodeTab::Delete(int n, int at) {
    if (!ClampDeleteRange(count, at, n)) return 0;
    for (int i = at; i < at + n; i++) {
        delete children[i];
        children[i] = nullptr;
    }
    std::memmove(static_cast<void*>(children + at), children + at + n,
                 sizeof(NodeHdr*) * size_t(count - at - n));
    count -= n;
    // The vacated tail still holds copies of the pointers moved down, so it is cleared.
    for (int i = count; i < count + n; i++) children[i] = nullptr;
    return 1;
}

// Shrinking deletes the children past n but keeps the array's capacity. A negative n empties the
// table.
int NodeTab::SetCount(int n) {
    if (n < 0) n = 0;
    if (n >= count) return Accommodate(n);
    for (int i = n; i < count; i++) {
        delete children[i];
        children[i] = nullptr;
    }
    count = n;
    return 1;
}

NodeHdr* NodeTab::Clone() {
    NodeTab* t = new (std::nothrow) NodeTab;
    if (!t) return nullptr;
    if (count > 0 && !t->Reserve(count)) {
        delete t;
        return nullptr;
    }
    for (int i = 0; i < count; i++) {
        NodeHdr* c = nullptr;
        if (children[i] && !(c = children[i]->Clone())) {
            delete t;
            return nullptr;
        }
        t->children[i] = c;
        // Kept in step with the loop, so that deleting t after a failed clone frees exactly the
        // children copied so far.
        t->count = i + 1;
    }
    t->count = count;
    if (!t->CopyScratch(*this)) {
        delete t;
        return nullptr;
    }
    return t;
}

// Counts slots in use, not spare capacity, and adds the size of each child below.
int64_t NodeTab::Size() {
    int64_t n = 8 * int64_t(count) + 48 + ScratchSize();
    for (int i = 0; i < count; i++)
        if (children[i]) n += children[i]->Size();
    return n;
}

// ---- ListHdr ----

ListHdr::ListHdr(int t, const void* d, int l) : NodeHdr(kList), type(t), len(l > 0 ? l : 0) {
    if (len > 0 && d) {
        dflt = MakeDefaultRoom();
        // Without memory the default stays null, which reads as zeros.
        if (dflt) std::memcpy(dflt, d, size_t(len));
    }
}

ListHdr::~ListHdr() {
    FreeDefault();
    std::free(items);
}

// A short default lives inside the object itself, which is why FreeDefault compares the pointer
// before freeing it.
char* ListHdr::MakeDefaultRoom() {
    if (len <= kLocalDefault) return localDefault_;
    return static_cast<char*>(myMalloc(size_t(len)));
}

void ListHdr::FreeDefault() {
    if (dflt != localDefault_) std::free(dflt);
    dflt = nullptr;
}

void ListHdr::FillDefault(void* dst) const {
    if (len > 0) CopyOrZero(dst, dflt, len);
}

int ListHdr::Reserve(int64_t n) {
    if (n <= capacity) return 1;
    if (n > INT_MAX) return 0;
    // Elements of no bytes need no room, however many there are.
    size_t bytes = len > 0 ? size_t(n) * size_t(len) : 1;
    void* p = myRealloc(items, bytes);
    if (!p) return 0;
    items = static_cast<char*>(p);
    capacity = int(n);
    return 1;
}

int ListHdr::Accommodate(int n) {
    if (n <= count) return 1;
    if (n > capacity) {
        // Adds half of n or step, whichever is larger: with step 8, n = 10 reserves 18 and n = 100
        // reserves 150.
        int64_t grow = n / 2 > step ? n / 2 : step;
        if (grow < 1) grow = 1;
        int64_t want = int64_t(n) + grow;
        if (want > INT_MAX) want = INT_MAX;
        if (!Reserve(want)) return 0;
    }
    // Offsets are worked out in 64 bits, since 70000 elements of 40000 bytes already pass the
    // range of int.
    for (int i = count; i < n; i++) FillDefault(items + int64_t(i) * len);
    count = n;
    return 1;
}

int ListHdr::Insert(int n, int at) {
    if (n <= 0) return 1;
    if (!ClampInsertAt(count, n, at)) return 0;
    int old = count;
    if (!Accommodate(count + n)) return 0;
    if (len > 0) {
        // Accommodate put defaults at the end, and the shifted elements overwrite them as needed.
        // The gap then holds stale copies, so it is filled with defaults again.
        std::memmove(items + int64_t(at + n) * len, items + int64_t(at) * len,
                     size_t(old - at) * size_t(len));
        for (int i = at; i < at + n; i++) FillDefault(items + int64_t(i) * len);
    }
    return 1;
}

// Elements are plain bytes, so nothing they might refer to is released. Capacity stays as it was.
int ListHdr::Delete(int n, int at) {
    if (!ClampDeleteRange(count, at, n)) return 0;
    if (len > 0)
        std::memmove(items + int64_t(at) * len, items + int64_t(at + n) * len,
                     size_t(count - at - n) * size_t(len));
    count -= n;
    return 1;
}

// Affects only elements added later; existing ones keep their bytes. A null src makes the default
// all zeros.
int ListHdr::SetDefault(const void* src) {
    if (len <= 0) return 1;
    if (!dflt) {
        dflt = MakeDefaultRoom();
        if (!dflt) return 0;
    }
    CopyOrZero(dflt, src, len);
    return 1;
}

NodeHdr* ListHdr::Clone() {
    ListHdr* l = new (std::nothrow) ListHdr(type, dflt, len);
    if (!l) return nullptr;
    // The constructor cannot report a failed default allocation, so it shows only as a null dflt
    // where the source has one.
    if ((dflt && !l->dflt) || (count > 0 && !l->Reserve(count)) || !l->CopyScratch(*this)) {
        delete l;
        return nullptr;
    }
    if (count > 0 && len > 0) std::memcpy(l->items, items, size_t(count) * size_t(len));
    l->count = count;
    return l;
}

// The extra element stands for the default: 10 elements of 4 bytes with no scratch give 11 * 4 +
// 80 = 124.
int64_t ListHdr::Size() { return (int64_t(count) + 1) * len + 80 + ScratchSize(); }

// ---- Datum ----

Datum::~Datum() { FreeBytes(); }

// Refuses negative sizes and the null, table and list type codes. A null src gives zeroed bytes.
Datum* Datum::Make(int t, const void* src, int size, NodeBlock* block) {
    if (t == kNodeNull || t == kNodeTable || t == kNodeList || size < 0) return nullptr;
    Datum* d = block ? block->New<Datum>(t) : nullptr;
    // A block that cannot supply the node is no error; the datum then comes from the heap.
    if (!d) d = new (std::nothrow) Datum(t);
    if (!d) return nullptr;
    if (size > 0) {
        d->bytes = size <= kLocalBytes ? d->Local() : static_cast<char*>(myMalloc(size_t(size)));
        if (!d->bytes) {
            // This suits both origins, because NodeHdr's operator delete looks at carved_.
            delete d;
            return nullptr;
        }
        CopyOrZero(d->bytes, src, size);
        d->size = size;
    }
    return d;
}

NodeHdr* Datum::Clone() {
    if (type == kNodeNull || type == kNodeTable || type == kNodeList) {
        // A hand-built datum with a node type code: copy it as it is.
        Datum* d = Make(kTypeInt, bytes, size);
        // Make refuses these three codes, so the copy is built as kTypeInt and gets its real code
        // afterwards.
        if (d) d->type = type;
        return d;
    }
    return Make(type, bytes, size);
}
