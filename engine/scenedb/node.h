#pragma once
// Node kinds of the scene store: tables of child nodes, lists of fixed-length
// elements and single datums, plus the transient scratch values that tables
// and lists carry. A node is owned by exactly one parent table (the root by
// its Scene). Values are raw bytes copied with plain byte copies.
//
// Allocation failure never throws: growth operations return 0 and leave the
// node as it was; Clone returns null.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

typedef struct gzFile_s* gzFile;  // zlib's stream handle

// Node type codes; every other code is a datum type.
enum : int32_t {
    kNodeNull = 0,
    kNodeTable = 1,
    kNodeList = 2,
};

// Value type codes of datums and list elements.
enum : int32_t {
    kTypeInt = 3,
    kTypeDouble = 4,
    kTypeString = 5,
    kTypeVector = 6,
    kTypeXform = 7,
    kTypeSnsKey = 8,
    kTypeSnsHist = 9,
    kTypeXformKey = 10,
    kTypeFovKey = 11,
    kTypeFace = 12,
    kTypePoint = 13,
    kTypeBlip = 15,
    kTypeTwentyDouble = 16,
    kTypeRotokey = 17,
    kTypeEnableKey = 18,
    kTypeFlaggedFVector = 19,
    kTypeFrameLoMidHi = 20,
    kTypeFrameMinMax = 21,
    kTypeChar = 22,
    kTypeArealMap = 23,
    kTypeGenKey = 24,
    kTypeKeySelect = 25,
    kTypeIntArray = 26,
    kTypeTexture = 27,
    kTypeTextureAlpha = 28,
    kTypeVertexTrackerLink = 29,
    kTypeStrokeHeader = 30,
    kTypeTripleLink = 31,
    kTypeLongID = 32,
    kTypeFVector = 33,
    kTypeFloat = 34,
    kTypePathKey = 35,
};

// A transient value hung on a table or a list: never saved, never recorded
// for undo, copied by Clone. Other subsystems derive their own kinds.
class NodeScratch {
public:
    NodeScratch(int id = 0, int value = 0) : id(id), value(value) {}
    virtual ~NodeScratch() = default;
    // Copy of this scratch value (null when out of memory); next is not copied.
    virtual NodeScratch* Clone();
    virtual int64_t Size();  // 24

    NodeScratch* next = nullptr;
    int32_t id;
    int32_t value;
};

// Head of the singly linked scratch list that a table or a list owns.
class ScratchMaster {
public:
    ScratchMaster() = default;
    ~ScratchMaster() { KillAllScratch(); }
    ScratchMaster(const ScratchMaster&) = delete;
    ScratchMaster& operator=(const ScratchMaster&) = delete;

    void AddScratch(NodeScratch* s);        // pushed at the head; owned from then on
    NodeScratch* GetScratch(int id) const;  // first with that id, or null
    NodeScratch* GetAllScratch() const { return scratch; }
    // Unlinks and destroys s; 0 (and s untouched) when s is not in this list.
    int KillScratch(NodeScratch* s);
    void KillAllScratch();
    int ScratchVal(int id) const;  // 0 when there is none
    // Sets the first with that id, or pushes a plain NodeScratch; 0 when out of memory.
    int SetScratchVal(int id, int value);
    // Appends clones of o's scratch values in their order; 0 when out of memory.
    int CopyScratch(const ScratchMaster& o);
    int64_t ScratchSize() const;

    NodeScratch* scratch = nullptr;
};

class NodeTab;
class ListHdr;
class Datum;
class NodeBlock;

// Abstract base of every node.
class NodeHdr {
public:
    NodeHdr(const NodeHdr&) = delete;
    NodeHdr& operator=(const NodeHdr&) = delete;
    virtual ~NodeHdr() = default;
    // Every node is destroyed here: one carved from a NodeBlock gives its
    // room back to the block, any other goes back to the heap.
    static void operator delete(NodeHdr* node, std::destroying_delete_t, size_t size);
    // 1 for a table, 2 for a list, the datum type for a datum (never 0, 1 or 2).
    virtual int NodeType() const = 0;
    // Reads this node's record from a node-table file; 0 when short or bad.
    virtual int Load(gzFile f) = 0;
    // The same for a file written in the opposite byte order.
    virtual int LoadSwapped(gzFile f) = 0;
    // Writes this node's record; 0 on a failed write (save_error_message says why).
    virtual int Save(gzFile f) = 0;
    virtual void Dump(FILE* f, const char* prefix) = 0;
    // Deep copy (scratch values included); null when out of memory.
    virtual NodeHdr* Clone() = 0;
    // Estimated bytes held, for the undo memory limits.
    virtual int64_t Size() = 0;
    virtual ScratchMaster* ScratchHolder() = 0;

    // Kind tests that never misread a datum as a table or a list.
    NodeTab* AsTab();
    ListHdr* AsList();
    Datum* AsDatum();

protected:
    enum Kind : uint8_t { kTab = 1, kList = 2, kDatum = 3 };
    explicit NodeHdr(Kind k) : kind_(k) {}

private:
    friend class NodeBlock;
    // Fixed at construction, so a datum whose type field is changed by hand
    // still never passes for a table or a list.
    const Kind kind_;
    uint8_t carved_ = 0;  // the memory is a NodeBlock's
};

// One allocation that the many small nodes of a new record are carved from
// (a new tracker's table holds some ninety), instead of one heap block each.
// Carved nodes are owned and destroyed like any other; each holds a
// reference to the block, as does its maker until Release, and the block is
// freed with the last. Carving is for one thread at a time; the references
// may be dropped on any.
class alignas(16) NodeBlock {
public:
    // A block with room bytes for nodes; null when out of memory.
    static NodeBlock* Make(size_t room);
    // A T made in the block, or null when the block is too full (the caller
    // then makes it on the heap).
    template <class T, class... A>
    T* New(A&&... args) {
        void* at = Carve(sizeof(T));
        if (!at) return nullptr;
        T* node = ::new (at) T(std::forward<A>(args)...);
        node->carved_ = 1;
        return node;
    }
    // Drops the maker's reference.
    void Release();
    size_t Used() const { return used_; }

private:
    friend class NodeHdr;
    explicit NodeBlock(size_t room) : room_(room) {}
    void* Carve(size_t bytes);
    void Unref();
    char* Room() { return reinterpret_cast<char*>(this + 1); }

    // The maker holds this many references until Release, which gives back
    // all but one a carving: no atomic step a carving.
    static constexpr int32_t kMakerRefs = 1 << 30;
    std::atomic<int32_t> refs_{kMakerRefs};
    int32_t carvings_ = 0;
    size_t used_ = 0;
    size_t room_;
};

// A T from the block when one is given and has room, else from the heap;
// null when out of memory.
template <class T, class... A>
T* NewNode(NodeBlock* block, A&&... args) {
    if (block)
        if (T* node = block->New<T>(std::forward<A>(args)...)) return node;
    return new (std::nothrow) T(std::forward<A>(args)...);
}

// A table of child nodes; the first count of capacity slots are in use and a
// null slot means nothing is stored there.
class NodeTab : public NodeHdr, public ScratchMaster {
public:
    NodeTab() : NodeHdr(kTab) {}
    ~NodeTab() override;

    int NodeType() const override { return kNodeTable; }
    int Load(gzFile f) override;
    int LoadSwapped(gzFile f) override;
    int Save(gzFile f) override;
    void Dump(FILE* f, const char* prefix) override;
    NodeHdr* Clone() override;
    int64_t Size() override;
    ScratchMaster* ScratchHolder() override { return this; }

    // Child i, or null when i is outside 0 .. count-1.
    NodeHdr* Child(int i) const { return i >= 0 && i < count ? children[i] : nullptr; }
    // Ensures count >= n (new slots null); capacity n + 8 up to 32, else n + n/2.
    int Accommodate(int n);
    // Opens n null slots before index at (clamped to 0 .. count).
    int Insert(int n, int at);
    // Destroys the children in [at, at + n) (n clamped to count - at) and closes the gap.
    int Delete(int n, int at);
    // Sets the count to n: slots beyond n are destroyed, new slots are null.
    int SetCount(int n);

    int32_t count = 0;
    int32_t capacity = 0;
    NodeHdr** children = nullptr;

private:
    int Reserve(int n);
    int LoadBody(gzFile f, bool swapped);
};

// A list of fixed-length elements of one value type, stored as raw bytes. The
// default element fills every element the list grows into and is what reads
// past the end yield; a null default block stands for all-zero bytes.
class ListHdr : public NodeHdr, public ScratchMaster {
public:
    ListHdr() : NodeHdr(kList) {}
    // An empty list whose default element is a copy of len bytes at dflt
    // (zeros when dflt is null); growth step 32.
    ListHdr(int type, const void* dflt, int len);
    ~ListHdr() override;

    int NodeType() const override { return kNodeList; }
    int Load(gzFile f) override;
    int LoadSwapped(gzFile f) override;
    int Save(gzFile f) override;
    void Dump(FILE* f, const char* prefix) override;
    NodeHdr* Clone() override;
    int64_t Size() override;
    ScratchMaster* ScratchHolder() override { return this; }

    // Element i (0 .. count-1), or null.
    char* Elem(int i) const { return i >= 0 && i < count ? items + int64_t(i) * len : nullptr; }
    // Element i when it exists, else the default element (null for a zero default).
    const char* ElemOrDefault(int i) const { return i >= 0 && i < count ? Elem(i) : dflt; }
    // Copies the default element into dst (len bytes).
    void FillDefault(void* dst) const;
    // Ensures count >= n, new elements copies of the default; capacity becomes
    // n + max(growth step, n/2) when it has to grow.
    int Accommodate(int n);
    // Inserts n default elements before index at (clamped to 0 .. count).
    int Insert(int n, int at);
    // Removes elements [at, at + n) (n clamped to count - at); capacity unchanged.
    int Delete(int n, int at);
    // Replaces the default element by the first len bytes of src.
    int SetDefault(const void* src);

    char* dflt = nullptr;
    char* items = nullptr;
    int32_t type = 0;
    int32_t len = 0;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t step = 32;

private:
    int Reserve(int64_t n);
    int LoadBody(gzFile f, bool swapped);
    // Room for a default element of len bytes (null when out of memory):
    // the list's own bytes when it fits there (keys, histories, on/off words
    // and the plain values do), else a heap block: one allocation less for
    // each of a store's many small lists.
    char* MakeDefaultRoom();
    void FreeDefault();
    static constexpr int kLocalDefault = 32;
    alignas(8) char localDefault_[kLocalDefault];
};

// One value: type code, size in bytes and the bytes (null when size is 0).
class Datum : public NodeHdr {
public:
    Datum() : NodeHdr(kDatum) {}
    ~Datum() override;

    // A new datum holding a copy of size bytes at src (zeros when src is null);
    // null when out of memory or when type is a node type code (0, 1, 2).
    // Carved from block when one is given and has room.
    static Datum* Make(int type, const void* src, int size, NodeBlock* block = nullptr);

    int NodeType() const override { return type; }
    int Load(gzFile f) override;
    int LoadSwapped(gzFile f) override;
    int Save(gzFile f) override;
    void Dump(FILE* f, const char* prefix) override;
    NodeHdr* Clone() override;
    int64_t Size() override { return int64_t(size) + 40; }
    ScratchMaster* ScratchHolder() override { return nullptr; }

    int32_t type = kTypeInt;
    int32_t size = 0;
    char* bytes = nullptr;

private:
    friend class NodeTab;
    friend class NodeBlock;
    explicit Datum(int t) : NodeHdr(kDatum), type(t) {}
    int LoadBody(gzFile f, bool swapped);
    // Values up to a Vector's 24 bytes (nearly all of a scene's) live in the
    // datum itself: one allocation a value rather than two.
    static constexpr int kLocalBytes = 24;
    char* Local() { return localBytes_; }
    void FreeBytes() {
        if (bytes != localBytes_) std::free(bytes);
        bytes = nullptr;
    }
    alignas(8) char localBytes_[kLocalBytes];
};

inline NodeTab* NodeHdr::AsTab() { return kind_ == kTab ? static_cast<NodeTab*>(this) : nullptr; }
inline ListHdr* NodeHdr::AsList() { return kind_ == kList ? static_cast<ListHdr*>(this) : nullptr; }
inline Datum* NodeHdr::AsDatum() { return kind_ == kDatum ? static_cast<Datum*>(this) : nullptr; }

// Dumps one value of type t held in size bytes, after prefix, in the text form
// of the store dump.
void DumpValue(FILE* f, const char* prefix, int t, const char* bytes, int size);
