// The store's paths, reads, recorded writes and scratch values.

#include "engine/scenedb/scene.h"

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/platform/memhooks.h"
#include "engine/scenedb/undo_records.h"
#include "engine/scenedb/write_serial.h"

namespace {
// Not owned; ~Scene clears it when the current scene goes away.
Scene* gCurrent = nullptr;

// A plain function because the undo reducer is registered as a function pointer; it looks up the
// current scene at each call.
int ReduceCurrentUndo() { return gCurrent ? gCurrent->ReduceUndoMemory() : 0; }

// Number of leading non-negative components (the path's length).
int PathLength(const int* p, int n) {
    int m = 0;
    while (m < n && p[m] >= 0) m++;
    return m;
}
}  // namespace

// Where a walk stopped. Readers: node is what the full path names (null when
// missing), list/elem the list met and the element index after it. Writers:
// either list/elem (the element to change) or tab/last (the child slot).
struct Scene::Walk {
    NodeHdr* node = nullptr;
    ListHdr* list = nullptr;
    int elem = -1;
    NodeTab* tab = nullptr;
    int last = -1;
};

// Orders by path, then by key. Components after the first negative one are ignored, so {2,5,-1,9}
// equals {2,5,-1,0}, and a shorter path sorts before its extensions because -1 is below any index.
int KeyAddr::Compare(const KeyAddr& o) const {
    for (int i = 0; i < 4; i++) {
        if (path[i] != o.path[i]) return path[i] < o.path[i] ? -1 : 1;
        if (path[i] < 0) break;  // both paths end here
    }
    if (key != o.key) return key < o.key ? -1 : 1;
    return 0;
}

// root_ stays null if memory runs out, so the walks test it before use.
Scene::Scene() : root_(new (std::nothrow) NodeTab) {}

Scene::~Scene() {
    // Unregisters the reducer first, so that it cannot call into a scene being torn down.
    if (gCurrent == this) SetCurrent(nullptr);
    // Records point into the tree, so they go first.
    pending.Flush();
    undos.Flush();
    redos.Flush();
    delete root_;
}

Scene* Scene::Current() { return gCurrent; }

void Scene::SetCurrent(Scene* s) {
    gCurrent = s;
    SetUndoReducer(s ? &ReduceCurrentUndo : nullptr);
}

namespace {
// A change count for the store. Relaxed order suffices for the number itself; it does not make the
// written data visible to another thread.
std::atomic<uint64_t> gWriteSerial{0};
}  // namespace

uint64_t StoreWriteSerial() { return gWriteSerial.load(std::memory_order_relaxed); }
void BumpStoreWriteSerial() { gWriteSerial.fetch_add(1, std::memory_order_relaxed); }

// Ownership of tree passes to the scene and that of the returned tree to the caller. The serial
// moves because every path may now read differently.
NodeTab* Scene::SwapRoot(NodeTab* tree) {
    BumpStoreWriteSerial();
    NodeTab* old = root_;
    root_ = tree;
    return old;
}

int64_t Scene::Size() const { return root_ ? root_->Size() : 0; }

// ---- Walks ----

void Scene::ReadWalk(const int* p, int n, Walk& w) const {
    w = Walk();
    NodeHdr* node = root_;
    if (!node) return;
    for (int k = 0; k < n && p[k] >= 0;) {
        // AsTab cannot be null here: the walk starts at a table and leaves the loop on meeting a
        // list or a datum.
        NodeHdr* c = node->AsTab()->Child(p[k]);
        if (!c) return;  // past the count or a null child: missing
        node = c;
        k++;
        if (ListHdr* l = node->AsList()) {
            w.list = l;
            w.elem = k < n && p[k] >= 0 ? p[k] : -1;
            break;
        }
        if (node->AsDatum()) break;  // later components are ignored
    }
    w.node = node;
}

// Stops one component before the end, because the last slot need not exist yet. For {2,5}, a table
// at 2 gives tab with last 5, and a list at 2 gives list with elem 5. A path that ends at a list
// itself gives the table holding it, so writers replace the list as a whole. On success last or
// elem is never negative.
int Scene::WriteWalk(const int* p, int n, Walk& w) const {
    w = Walk();
    int m = PathLength(p, n);
    if (m == 0 || !root_) return 0;
    NodeTab* t = root_;
    for (int k = 0; k < m - 1; k++) {
        NodeHdr* c = t->Child(p[k]);
        if (!c) return 0;  // writers never create the tables on their way
        if (ListHdr* l = c->AsList()) {
            w.list = l;
            w.elem = p[k + 1];
            w.node = l;
            return 1;
        }
        t = c->AsTab();
        if (!t) return 0;  // a datum on the way
    }
    w.tab = t;
    w.last = p[m - 1];
    w.node = t;
    return 1;
}

// ---- Reading ----

int Scene::GetType(int p0, int p1, int p2, int p3) const { return GetSafeType(p0, p1, p2, p3, -1); }

// The fifth component allows an element index after a list that lies four levels deep. An element
// reports its list's type, the list itself kNodeList.
int Scene::GetSafeType(int p0, int p1, int p2, int p3, int p4) const {
    const int p[5] = {p0, p1, p2, p3, p4};
    Walk w;
    ReadWalk(p, 5, w);
    if (!w.node) return kNodeNull;
    if (w.list) return w.elem >= 0 ? w.list->type : kNodeList;
    return w.node->NodeType();
}

int Scene::GetCount(int p0, int p1, int p2, int p3) const {
    const int p[4] = {p0, p1, p2, p3};
    Walk w;
    ReadWalk(p, 4, w);
    // An element index after the list is ignored; the count is still that of the list.
    if (w.list) return w.list->count;
    if (NodeTab* t = w.node ? w.node->AsTab() : nullptr) return t->count;
    return 0;
}

int Scene::GetSafeCount(int p0, int p1, int p2, int p3) const { return GetCount(p0, p1, p2, p3); }

// For a list this is the bytes of one element, not of the whole list.
int Scene::GetLength(int p0, int p1, int p2, int p3) const {
    const int p[4] = {p0, p1, p2, p3};
    Walk w;
    ReadWalk(p, 4, w);
    if (w.list) return w.list->len;
    if (Datum* d = w.node ? w.node->AsDatum() : nullptr) return d->size;
    return 0;
}

namespace {
// Copies up to have bytes of src into len bytes of dst, zeroing the rest
// (a null src stands for zeros).
void CopyPadded(void* dst, int len, const char* src, int have) {
    // With have 16 and len 24, 16 bytes are copied and 8 zeroed; with have 24 and len 16 only the
    // first 16 are copied. Either way dst is filled completely and src is never read past have.
    int n = have < len ? have : len;
    if (n > 0 && src)
        std::memcpy(dst, src, size_t(n));
    else
        n = 0;
    if (len > n) std::memset(static_cast<char*>(dst) + n, 0, size_t(len - n));
}
}  // namespace

// The type argument is not looked at, and the bytes are neither checked nor converted. A missing
// path returns 0 and leaves dst untouched, so callers can preset it.
int Scene::Get(int, void* dst, int len, int p0, int p1, int p2, int p3, int p4) const {
    if (!dst || len < 0) return 0;
    const int p[5] = {p0, p1, p2, p3, p4};
    Walk w;
    ReadWalk(p, 5, w);
    if (w.list) {
        // A list answers with 1 whatever the index; if ElemOrDefault gives null, dst is filled
        // with zeros.
        CopyPadded(dst, len, w.list->ElemOrDefault(w.elem), w.list->len);
        return 1;
    }
    if (Datum* d = w.node ? w.node->AsDatum() : nullptr) {
        CopyPadded(dst, len, d->bytes, d->size);
        return 1;
    }
    return 0;
}

int Scene::GetDefault(int, void* dst, int len, int p0, int p1, int p2, int p3) const {
    if (!dst || len < 0) return 0;
    const int p[4] = {p0, p1, p2, p3};
    Walk w;
    ReadWalk(p, 4, w);
    if (!w.list) return 0;
    CopyPadded(dst, len, w.list->dflt, w.list->len);
    return 1;
}

// Returns the node inside the store, not a copy: it still belongs to the tree, so Clone it before
// putting it elsewhere.
NodeHdr* Scene::GetTree(int p0, int p1, int p2, int p3) const {
    const int p[4] = {p0, p1, p2, p3};
    Walk w;
    ReadWalk(p, 4, w);
    if (w.list && w.elem >= 0) return nullptr;  // an element is not a node
    return w.node;
}

// The pointer leads into the stored datum and spares a copy. Set puts a new datum in the slot
// instead of changing the old one, so fetch the pointer again after a write. Writing through it
// makes no undo record and does not move the serial.
void* Scene::GetQuickDatumPtr(int, int len, int p0, int p1, int p2, int p3) const {
    const int p[4] = {p0, p1, p2, p3};
    Walk w;
    ReadWalk(p, 4, w);
    Datum* d = w.node && !w.list ? w.node->AsDatum() : nullptr;
    if (!d || len > d->size) return nullptr;
    return d->bytes;
}

void* Scene::GetQuickListPtr(int, int len, int p0, int p1, int p2, int p3, int p4) const {
    const int p[5] = {p0, p1, p2, p3, p4};
    Walk w;
    ReadWalk(p, 5, w);
    // A request for more bytes than an element has is refused, as the caller would read into the
    // next one.
    if (!w.list || len > w.list->len) return nullptr;
    return w.list->Elem(w.elem);
}

// ---- Writing ----

int Scene::ReplaceChild(NodeTab* t, int idx, NodeHdr* node) {
    // INT_MAX is refused because idx + 1 would overflow.
    if (idx < 0 || idx >= INT_MAX) {
        delete node;
        return 0;
    }
    // With undo suspended Put would destroy the record at once, and with it
    // the old child: no record is made.
    if (undoSuspend) {
        if (!t->Accommodate(idx + 1)) {
            delete node;
            return 0;
        }
        NodeHdr* old = t->children[idx];
        t->children[idx] = node;
        delete old;
        BumpStoreWriteSerial();
        return 1;
    }
    // The record takes the count before Accommodate can raise it: writing slot 5 of a table with 3
    // children records 3.
    NTabChgUndo* r = new (std::nothrow) NTabChgUndo(t, idx, t->count);
    if (!r || !t->Accommodate(idx + 1)) {
        delete r;
        delete node;
        return 0;
    }
    // The old child moves to the record, which owns it from here. This waits until the table has
    // grown, so a failure leaves the child with the table alone.
    r->held = t->children[idx];
    t->children[idx] = node;
    return Put(r);
}

// Inside a list the type argument is ignored, and the value is cut or zero-padded to the element
// length. Elsewhere a new datum replaces whatever stood in the slot, including a table with all
// below it.
int Scene::Set(int type, const void* src, int size, int p0, int p1, int p2, int p3, int p4) {
    const int p[5] = {p0, p1, p2, p3, p4};
    Walk w;
    if (!WriteWalk(p, 5, w) || size < 0) return 0;
    if (ListHdr* l = w.list) {
        int e = w.elem;
        if (e < 0 || e >= INT_MAX) return 0;
        // Undo suspended: no record (Put would destroy it). The new bytes are
        // taken first, as src may lie in the list that is about to grow.
        char bytes[256];
        // Elements over 256 bytes take the recorded way below even with undo suspended, using the
        // record as their buffer.
        if (undoSuspend && l->len <= int(sizeof bytes)) {
            CopyPadded(bytes, l->len, static_cast<const char*>(src), size);
            if (!l->Accommodate(e + 1)) return 0;
            if (l->len > 0) std::memcpy(l->Elem(e), bytes, size_t(l->len));
            BumpStoreWriteSerial();
            return 1;
        }
        ListChgUndo* r = ListChgUndo::Make(l, e);
        if (!r) return 0;
        // The record's new bytes also serve as the safe copy of src, so they must be filled before
        // the list grows.
        CopyPadded(r->NewBytes(), l->len, static_cast<const char*>(src), size);
        if (!l->Accommodate(e + 1)) {
            delete r;
            return 0;
        }
        if (l->len > 0) std::memcpy(l->Elem(e), r->NewBytes(), size_t(l->len));
        return Put(r);
    }
    Datum* d = Datum::Make(type, src, size, CarveFor());
    if (!d) return 0;
    return ReplaceChild(w.tab, w.last, d);
}

// Puts an empty list in the slot in place of what stood there; elements come later through Set. A
// path leading into another list is refused, as an element cannot hold a node.
int Scene::SetList(int type, const void* dflt, int length, int p0, int p1, int p2, int p3) {
    const int p[5] = {p0, p1, p2, p3, -1};
    Walk w;
    if (length < 1 || !WriteWalk(p, 5, w) || !w.tab) return 0;
    ListHdr* l = NewNode<ListHdr>(CarveFor(), type, dflt, length);
    if (!l) return 0;
    // A default was asked for but the list has none, so the list is given up instead of reading as
    // zeros.
    if (dflt && !l->dflt) {
        delete l;
        return 0;
    }
    return ReplaceChild(w.tab, w.last, l);
}

// Tables must be made from the top down: {2,5} needs a table at 2 already, since WriteWalk creates
// none. Sprouting over an existing table replaces it with an empty one.
int Scene::Sprout(int p0, int p1, int p2, int p3) {
    const int p[5] = {p0, p1, p2, p3, -1};
    Walk w;
    if (!WriteWalk(p, 5, w) || !w.tab) return 0;
    NodeTab* t = NewNode<NodeTab>(CarveFor());
    if (!t) return 0;
    return ReplaceChild(w.tab, w.last, t);
}

// ---- Filling a new table ----

FreshTable::~FreshTable() {
    // One step of the serial covers all the writes made through this object, and none is made if
    // nothing was written.
    if (wrote_) BumpStoreWriteSerial();
}

int FreshTable::Grow(int count) { return t_->Accommodate(count); }

// Writes without undo records, so a replaced child is deleted at once. Like ReplaceChild it owns
// node even on failure, and it accepts null so that Set and Sprout can pass on a failed
// allocation.
int FreshTable::Put(int slot, NodeHdr* node) {
    if (!node) return 0;
    if (slot < 0 || slot >= INT_MAX || !t_->Accommodate(slot + 1)) {
        delete node;
        return 0;
    }
    NodeHdr* old = t_->children[slot];
    t_->children[slot] = node;
    delete old;
    wrote_ = true;
    return 1;
}

int FreshTable::Set(int slot, int type, const void* src, int size) {
    if (size < 0) return 0;
    return Put(slot, Datum::Make(type, src, size, block_));
}

int FreshTable::SetV(int slot, const Vector& v) {
    const double x[3] = {v.x, v.y, v.z};
    return Set(slot, kTypeVector, x, 24);
}

int FreshTable::SetP(int slot, const PoinT& v) {
    const double x[2] = {v.x, v.y};
    return Set(slot, kTypePoint, x, 16);
}

int FreshTable::SetS(int slot, const char* text) {
    if (!text) text = "";
    // The terminating zero is stored too, so "ab" takes 3 bytes and an empty or null text takes 1.
    const size_t n = std::strlen(text) + 1;
    if (n > size_t(INT32_MAX)) return 0;
    return Set(slot, kTypeString, text, int(n));
}

int FreshTable::SetList(int slot, int type, const void* dflt, int length) {
    if (length < 1) return 0;
    ListHdr* l = NewNode<ListHdr>(block_, type, dflt, length);
    if (!l) return 0;
    if (dflt && !l->dflt) {
        delete l;
        return 0;
    }
    return Put(slot, l);
}

// SetList must have filled the slot first; a slot without a list returns 0.
int FreshTable::SetElem(int slot, int e, const void* src, int size) {
    NodeHdr* node = t_->Child(slot);
    ListHdr* l = node ? node->AsList() : nullptr;
    if (!l || e < 0 || e >= INT_MAX || size < 0) return 0;
    // The new bytes are taken first, as src may lie in the list that grows.
    char local[256];
    // With no undo record to hold the bytes, elements longer than 256 bytes get a heap buffer,
    // freed below whether or not the list could grow.
    char* bytes = l->len <= int(sizeof local) ? local : static_cast<char*>(myMalloc(size_t(l->len)));
    if (!bytes) return 0;
    CopyPadded(bytes, l->len, static_cast<const char*>(src), size);
    const int ok = l->Accommodate(e + 1);
    if (ok && l->len > 0) std::memcpy(l->Elem(e), bytes, size_t(l->len));
    if (bytes != local) std::free(bytes);
    if (!ok) return 0;
    wrote_ = true;
    return 1;
}

int FreshTable::Sprout(int slot) { return Put(slot, NewNode<NodeTab>(block_)); }

NodeCarving::NodeCarving(Scene* s, size_t room) : s_(s) {
    // If the scene already has a block, this object stays idle and its destructor leaves that
    // block alone, so nested carvings share the outermost one.
    if (!s_ || s_->carve_) return;
    block_ = NodeBlock::Make(room);
    if (!block_) return;  // the heap then serves every node
    s_->carve_ = block_;
    s_->carver_ = std::this_thread::get_id();
}

NodeCarving::~NodeCarving() {
    if (!block_) return;
    s_->carve_ = nullptr;
    block_->Release();
}

// Takes over node even on failure, unless it is the root, which the scene still owns. Putting the
// root below itself would make the tree contain itself, so it is refused.
int Scene::SetTree(NodeHdr* node, int p0, int p1, int p2, int p3) {
    const int p[5] = {p0, p1, p2, p3, -1};
    Walk w;
    if (!WriteWalk(p, 5, w) || !w.tab || node == root_) {
        if (node != root_) delete node;
        return 0;
    }
    // Putting a node back where it already stands changes nothing (and must
    // not leave it owned twice).
    if (node && w.tab->Child(w.last) == node) return 1;
    return ReplaceChild(w.tab, w.last, node);
}

// An element index in the path is ignored, since the default belongs to the list. The record is
// made before the change, and its padded bytes are what the list is given.
int Scene::SetDefault(int, const void* src, int size, int p0, int p1, int p2, int p3) {
    const int p[4] = {p0, p1, p2, p3};
    Walk w;
    ReadWalk(p, 4, w);
    ListHdr* l = w.list;
    if (!l || size < 0) return 0;
    ListDefaultUndo* r = ListDefaultUndo::Make(l);
    if (!r) return 0;
    CopyPadded(r->NewBytes(), l->len, static_cast<const char*>(src), size);
    if (!l->SetDefault(r->NewBytes())) {
        delete r;
        return 0;
    }
    return Put(r);
}

// Only the growth step changes, not a stored value, so there is neither an undo record nor a new
// serial. A step below 1 becomes 1.
int Scene::SetAllocBy(int step, int p0, int p1, int p2, int p3) {
    const int p[4] = {p0, p1, p2, p3};
    Walk w;
    ReadWalk(p, 4, w);
    if (!w.list) return 0;
    w.list->step = step > 0 ? step : 1;
    return 1;
}

int Scene::Insert(int n, int p0, int p1, int p2, int p3, int p4) {
    const int p[5] = {p0, p1, p2, p3, p4};
    Walk w;
    if (n <= 0 || !WriteWalk(p, 5, w)) return 0;
    if (ListHdr* l = w.list) {
        // A position past the end means the end: inserting at 9 in a list of 5 inserts at 5 and
        // leaves no gap.
        int at = w.elem < l->count ? w.elem : l->count;
        // Undo suspended: no record, which Put would destroy at once.
        if (undoSuspend) {
            if (!l->Insert(n, at)) return 0;
            BumpStoreWriteSerial();
            return 1;
        }
        InsListUndo* r = new (std::nothrow) InsListUndo(l, at, n, l->count);
        if (!r || !l->Insert(n, at)) {
            delete r;
            return 0;
        }
        return Put(r);
    }
    NodeTab* t = w.tab;
    int at = w.last < t->count ? w.last : t->count;
    InsNTUndo* r = new (std::nothrow) InsNTUndo(t, at, n, t->count);
    if (!r || !t->Insert(n, at)) {
        delete r;
        return 0;
    }
    return Put(r);
}

int Scene::Delete(int n, int p0, int p1, int p2, int p3, int p4) {
    const int p[5] = {p0, p1, p2, p3, p4};
    Walk w;
    if (!WriteWalk(p, 5, w)) return 0;
    if (ListHdr* l = w.list) {
        int at = w.elem;
        // The range is cut at the end: 5 elements from index 8 of 10 become 2. A start at or past
        // the end leaves nothing, and 0 is returned.
        if (n > l->count - at) n = l->count - at;
        if (n <= 0) return 0;
        // The record must be made while the elements are still in the list.
        DelListUndo* r = DelListUndo::Make(l, at, n);
        if (!r) return 0;
        l->Delete(n, at);
        return Put(r);
    }
    NodeTab* t = w.tab;
    int at = w.last;
    if (n > t->count - at) n = t->count - at;
    if (n <= 0) return 0;
    // Every record is made before anything changes, so running out of memory
    // leaves the table as it was.
    int kids = 0;
    for (int i = at; i < at + n; i++)
        if (t->children[i]) kids++;
    Tab<NTabChgUndo*> moves;
    // Each child present gets a record that takes it over, and one more covers the removal of the
    // slots. Deleting 3 slots of which one is null makes 2 + 1 records.
    DelNTUndo* del = new (std::nothrow) DelNTUndo(t, at, n, t->count);
    // The room reserved must still be there for the records: no other
    // writer's record may come in between.
    std::unique_lock<std::mutex> hold(undoLock_, std::defer_lock);
    if (!undoSuspend) hold.lock();
    bool ok = del && moves.Reserve(kids) && (undoSuspend || pending.Reserve(kids + 1));
    for (int i = 0; ok && i < kids; i++) {
        // Index 0 is a placeholder; the real slot is filled in below, when the child is moved.
        NTabChgUndo* r = new (std::nothrow) NTabChgUndo(t, 0, t->count);
        if (!r)
            ok = false;
        else
            moves.Append(r);
    }
    if (!ok) {
        // None of these records holds a child yet, so deleting them leaves the tree alone.
        for (NTabChgUndo* r : moves) delete r;
        delete del;
        return 0;
    }
    int k = 0;
    for (int i = at; i < at + n; i++) {
        if (!t->children[i]) continue;
        NTabChgUndo* r = moves[k++];
        r->index = i;
        r->held = t->children[i];
        // The slot is emptied before the record is handed over, so the child never has two owners.
        // With undo suspended the record, and the child with it, is destroyed right there.
        t->children[i] = nullptr;
        PutLocked(r);
    }
    t->Delete(n, at);  // only null slots are left in the range
    // Comes last so that undoing, which runs backwards, reopens the slots before the children
    // return to them.
    return PutLocked(del);
}

int Scene::SwapWithNext(int p0, int p1, int p2, int p3, int p4) {
    const int p[5] = {p0, p1, p2, p3, p4};
    Walk w;
    if (!WriteWalk(p, 5, w)) return 0;
    if (ListHdr* l = w.list) {
        // The last element has no next one: in a list of 5, index 4 returns 0.
        if (w.elem < 0 || w.elem >= l->count - 1) return 0;
        SwapListUndo* r = new (std::nothrow) SwapListUndo(l, w.elem);
        if (!r) return 0;
        // The record's own Redo makes the swap, so the first run and a later redo do the same
        // thing.
        r->Redo();
        return Put(r);
    }
    NodeTab* t = w.tab;
    if (w.last >= t->count - 1) return 0;
    SwapNTUndo* r = new (std::nothrow) SwapNTUndo(t, w.last);
    if (!r) return 0;
    r->Redo();
    return Put(r);
}

// The destination path comes first, then the source. Graft(2, from, 1, 3, -1, 4, 0, -1) copies
// {4,0} and {4,1} of from to {1,3} and {1,4}. Both terminators are required, and each value must
// be an int, as va_arg reads it as one.
int Scene::Graft(int n, Scene* from, ...) {
    // Each path: up to four components, then a negative terminator. A fifth
    // non-negative value means the call is malformed; reading stops there.
    int dst[4] = {-1, -1, -1, -1}, src[4] = {-1, -1, -1, -1};
    int dn = 0, sn = 0;
    bool ok = true;
    va_list ap;
    va_start(ap, from);
    for (;;) {
        int v = va_arg(ap, int);
        if (v < 0) break;
        if (dn == 4) {
            ok = false;
            break;
        }
        dst[dn++] = v;
    }
    if (ok) {
        for (;;) {
            int v = va_arg(ap, int);
            if (v < 0) break;
            if (sn == 4) {
                ok = false;
                break;
            }
            src[sn++] = v;
        }
    }
    va_end(ap);
    // Empty paths are refused because the loop steps the last component, which would then be index
    // -1.
    if (!ok || !from || n <= 0 || dn == 0 || sn == 0) return 0;
    for (int i = 0; i < n; i++) {
        NodeHdr* s = from->GetTree(src[0], src[1], src[2], src[3]);
        NodeHdr* c = nullptr;
        // A missing source gives a null c, which empties the destination slot. A failure part way
        // returns 0 and leaves the copies already made in place.
        if (s && !(c = s->Clone())) return 0;
        if (!SetTree(c, dst[0], dst[1], dst[2], dst[3])) return 0;
        if (dst[dn - 1] == INT_MAX || src[sn - 1] == INT_MAX) return 0;
        dst[dn - 1]++;
        src[sn - 1]++;
    }
    return 1;
}

void Scene::Clear() {
    // Pending records point into the tree that is about to go.
    pending.Flush();
    // The undo records must go before the tree is emptied, for the same reason as the pending
    // ones.
    FlushUndo();
    transState = 0;
    subMark = -1;
    // A new tree follows, possibly a file of the same scene id: what was
    // cached against the serial belongs to the old one.
    editSerial++;
    if (root_) {
        // The root object is kept and only emptied, with its scratch removed separately; a new one
        // is made only if there was none.
        root_->SetCount(0);
        root_->KillAllScratch();
    } else {
        root_ = new (std::nothrow) NodeTab;
    }
    branchName.Clear();
}

// ---- Scratch values ----

ScratchMaster* Scene::ScratchAt(int p0, int p1, int p2, int p3) const {
    const int p[4] = {p0, p1, p2, p3};
    Walk w;
    ReadWalk(p, 4, w);
    // Scratch hangs on nodes. A list element is not a node, so it has none, though its list may.
    if (!w.node || (w.list && w.elem >= 0)) return nullptr;
    return w.node->ScratchHolder();
}

// Takes over s, deleting it if the path names no node. Like the other scratch calls here, it makes
// no undo record and does not move the serial.
int Scene::AddScratch(NodeScratch* s, int p0, int p1, int p2, int p3) {
    ScratchMaster* m = ScratchAt(p0, p1, p2, p3);
    if (!m) {
        delete s;
        return 0;
    }
    m->AddScratch(s);
    return s ? 1 : 0;
}

NodeScratch* Scene::GetScratch(int id, int p0, int p1, int p2, int p3) const {
    ScratchMaster* m = ScratchAt(p0, p1, p2, p3);
    return m ? m->GetScratch(id) : nullptr;
}

NodeScratch* Scene::GetAllScratch(int p0, int p1, int p2, int p3) const {
    ScratchMaster* m = ScratchAt(p0, p1, p2, p3);
    return m ? m->GetAllScratch() : nullptr;
}

int Scene::KillScratch(NodeScratch* s, int p0, int p1, int p2, int p3) {
    ScratchMaster* m = ScratchAt(p0, p1, p2, p3);
    return m ? m->KillScratch(s) : 0;
}

int Scene::ScratchVal(int id, int p0, int p1, int p2, int p3) const {
    ScratchMaster* m = ScratchAt(p0, p1, p2, p3);
    // A missing node reads as 0, which cannot be told from a stored 0.
    return m ? m->ScratchVal(id) : 0;
}

int Scene::SetScratchVal(int id, int value, int p0, int p1, int p2, int p3) {
    ScratchMaster* m = ScratchAt(p0, p1, p2, p3);
    return m ? m->SetScratchVal(id, value) : 0;
}
