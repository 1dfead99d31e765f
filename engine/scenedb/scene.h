#pragma once
// Scene: the typed tree store that holds a whole document (and, as the global
// prefs, the preferences), with its undo transactions and its file form.
//
// Paths are up to four (some operations five) ints: node class, item index,
// attribute, sub-index; the first negative component ends the path. A walk
// starts at the root table and indexes children; where it meets a list, the
// next component is an element index and the walk stops; where it meets a
// datum, the walk stops there.
//
// Every reader checks indexes: an index at or past a table's count, or a null
// child, reads as a missing node (type 0, count 0, nothing copied); an element
// index past a list's end, or negative, reads the default element. Writers
// never create the tables on their way: when one is missing they change
// nothing and return 0. Every write hands an undo record to Put.
//
// One thread uses a Scene at a time, with one exception: parallel tasks may
// write disjoint slots of tables and lists that are already long enough (each
// task its own frame's list, say), also while undo is being recorded. Only the
// appends to the pending records are serialised, by a lock taken while
// recording; their order is the order the writes took, and every record is
// kept. Opening, closing, undoing and redoing steps stay with the one thread.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scenedb/node.h"
#include "engine/scenedb/undo_list.h"

class ParallelServer;

// The address of one key: a path of four ints (-1 after its end) and a key
// index. The element of a scene's key selection.
struct KeyAddr {
    int32_t path[4] = {-1, -1, -1, -1};
    int32_t key = -1;

    // -1, 0 or 1: path components in order (a shorter path sorts first), then the key.
    int Compare(const KeyAddr& o) const;
};

// Reason of the last failed Save ("" after a success); process-wide.
extern char save_error_message[1024];
// Reason of the last failed Load ("" after a success); process-wide.
extern char load_error_message[1024];
// 1 when the last Load met a damaged or cut gzip trailer after all records
// were read (the data is complete; the open code warns the user).
extern int crc_error_count;

class Scene {
public:
    Scene();
    virtual ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    NodeTab* Root() const { return root_; }

    // ---- Reading (never recorded) ----
    // 0 missing, 1 table, 2 the list itself, else the element or datum type.
    int GetType(int p0, int p1 = -1, int p2 = -1, int p3 = -1) const;
    int GetSafeType(int p0, int p1 = -1, int p2 = -1, int p3 = -1, int p4 = -1) const;
    // Element count of the first list met, else child count of the table at
    // the path's end; 0 when missing or when the path ends on a datum.
    int GetCount(int p0 = -1, int p1 = -1, int p2 = -1, int p3 = -1) const;
    int GetSafeCount(int p0 = -1, int p1 = -1, int p2 = -1, int p3 = -1) const;
    // Element length of the first list met or the datum's size; 0 otherwise.
    int GetLength(int p0, int p1 = -1, int p2 = -1, int p3 = -1) const;
    // Copies len bytes into dst: the datum's first bytes, or element e of the
    // list met (its default element when e is negative or past the end).
    // Bytes beyond what is stored are zeroed. Nothing is copied (result 0) when
    // the path ends on a table or is missing. The type is not consulted.
    int Get(int type, void* dst, int len, int p0, int p1 = -1, int p2 = -1, int p3 = -1, int p4 = -1) const;
    // Copies len bytes of the default element of the list at the path.
    int GetDefault(int type, void* dst, int len, int p0, int p1 = -1, int p2 = -1, int p3 = -1) const;
    // The node at the path (borrowed; valid until the next change at or above
    // it); null when missing or when the path names a list element.
    NodeHdr* GetTree(int p0 = -1, int p1 = -1, int p2 = -1, int p3 = -1) const;
    // The datum's bytes; null for a list, a table, a missing node or a datum
    // shorter than len.
    void* GetQuickDatumPtr(int type, int len, int p0, int p1 = -1, int p2 = -1, int p3 = -1) const;
    // Element e (the component after the list's index) of the list met; null
    // when no list is met, e is outside 0 .. count-1 or len exceeds the
    // element length. Elements e .. count-1 follow it contiguously.
    void* GetQuickListPtr(int type, int len, int p0, int p1 = -1, int p2 = -1, int p3 = -1,
                          int p4 = -1) const;
    // Size() of the whole tree.
    int64_t Size() const;

    // ---- Writing (each recorded for undo; 1 done, 0 nothing changed) ----
    // In a list: element e grows the list as needed and takes the first
    // element-length bytes of src (zero-padded when size is shorter). In a
    // table: a new datum (type, size bytes of src) replaces the child at the
    // last index, the table growing with null children.
    int Set(int type, const void* src, int size, int p0, int p1 = -1, int p2 = -1, int p3 = -1, int p4 = -1);
    // A new empty list (default element copied from dflt, zeros when null)
    // replaces the child at the last index.
    int SetList(int type, const void* dflt, int length, int p0, int p1 = -1, int p2 = -1, int p3 = -1);
    // A new empty table replaces the child at the last index.
    int Sprout(int p0, int p1 = -1, int p2 = -1, int p3 = -1);
    // node (owned by the store from now on, even when the call fails; null
    // empties the slot) replaces the child at the last index.
    int SetTree(NodeHdr* node, int p0, int p1 = -1, int p2 = -1, int p3 = -1);
    // The default element of the list at the path takes the first bytes of src.
    int SetDefault(int type, const void* src, int size, int p0, int p1 = -1, int p2 = -1, int p3 = -1);
    // Growth step of the list at the path (not recorded).
    int SetAllocBy(int step, int p0, int p1 = -1, int p2 = -1, int p3 = -1);
    // n default elements before element e of the list met, or n null children
    // before the last index of the table.
    int Insert(int n, int p0, int p1 = -1, int p2 = -1, int p3 = -1, int p4 = -1);
    // Removes up to n elements from e of the list met, or up to n children
    // from the last index (each child first moved into its own record, so an
    // undo brings back the very same nodes).
    int Delete(int n, int p0, int p1 = -1, int p2 = -1, int p3 = -1, int p4 = -1);
    // Exchanges element e and e + 1, or the child at the last index and the next.
    int SwapWithNext(int p0, int p1 = -1, int p2 = -1, int p3 = -1, int p4 = -1);
    // Graft (n, from, destination path..., -1, source path..., -1): clones n
    // consecutive subtrees of from into this store with SetTree, the last
    // component of both paths going up by one after each. Each path has at
    // most four components and must end with a negative value; 0 when a path
    // is malformed or a copy fails.
    int Graft(int n, Scene* from, ...);
    // Flushes every undo record (pending ones too), destroys the tree, makes a
    // new empty root and empties the branch name. Not recorded.
    void Clear();

    // ---- Scratch values (never recorded, never saved; path names a table or list) ----
    // Pushes s at the head of the node's scratch list; when the path names no
    // table or list, s is destroyed and the result is 0.
    int AddScratch(NodeScratch* s, int p0 = -1, int p1 = -1, int p2 = -1, int p3 = -1);
    NodeScratch* GetScratch(int id, int p0 = -1, int p1 = -1, int p2 = -1, int p3 = -1) const;
    NodeScratch* GetAllScratch(int p0 = -1, int p1 = -1, int p2 = -1, int p3 = -1) const;
    int KillScratch(NodeScratch* s, int p0 = -1, int p1 = -1, int p2 = -1, int p3 = -1);
    int ScratchVal(int id, int p0 = -1, int p1 = -1, int p2 = -1, int p3 = -1) const;
    int SetScratchVal(int id, int value, int p0 = -1, int p1 = -1, int p2 = -1, int p3 = -1);

    // ---- Typed accessors over Get and Set (type code, width) ----
    // Getters answer 0 (or leave out-parameters zeroed) when nothing is stored.
    int GetI(int p0, int p1 = -1, int p2 = -1, int p3 = -1) const;  // 3, 4
    int SetI(int v, int p0, int p1 = -1, int p2 = -1, int p3 = -1);
    float GetF(int p0, int p1 = -1, int p2 = -1, int p3 = -1) const;  // 34, 4
    int SetF(float v, int p0, int p1 = -1, int p2 = -1, int p3 = -1);
    double GetD(int p0, int p1 = -1, int p2 = -1, int p3 = -1) const;  // 4, 8
    int SetD(double v, int p0, int p1 = -1, int p2 = -1, int p3 = -1);
    int64_t GetRUID(int p0, int p1 = -1, int p2 = -1, int p3 = -1) const;  // 32, 8
    int SetRUID(int64_t v, int p0, int p1 = -1, int p2 = -1, int p3 = -1);
    void GetV(Vector& out, int p0, int p1 = -1, int p2 = -1, int p3 = -1) const;  // 6, 24
    int SetV(const Vector& v, int p0, int p1 = -1, int p2 = -1, int p3 = -1);
    void GetFV(FVectoR& out, int p0, int p1 = -1, int p2 = -1, int p3 = -1) const;  // 33, 12
    int SetFV(const FVectoR& v, int p0, int p1 = -1, int p2 = -1, int p3 = -1);
    void GetP(PoinT& out, int p0, int p1 = -1, int p2 = -1, int p3 = -1) const;  // 13, 16
    int SetP(const PoinT& v, int p0, int p1 = -1, int p2 = -1, int p3 = -1);
    int GetC(int p0, int p1 = -1, int p2 = -1, int p3 = -1) const;  // 22, 1; sign-extended
    int SetC(int v, int p0, int p1 = -1, int p2 = -1, int p3 = -1);
    // Copies the stored string into out, at most size bytes including the
    // terminating NUL (a longer text is cut); 1 when it fitted whole.
    int GetS(char* out, int size, int p0, int p1 = -1, int p2 = -1, int p3 = -1) const;
    int SetS(const char* text, int p0, int p1 = -1, int p2 = -1, int p3 = -1);  // 5, strlen + 1
    // The stored string (its last byte forced to NUL); empty when nothing is stored.
    void GetRS(RString& out, int p0, int p1 = -1, int p2 = -1, int p3 = -1) const;
    // The int datum at (c, i, a): the hot-loop read; 0 when it is missing.
    int GetI3F(int c, int i, int a) const;
    // GetRUID(c, i, a) for i = 0 .. n - 1 into out, the class table walked
    // once: what n calls of GetRUID give, for one walk where n would repeat it.
    void GetRUIDs3F(int c, int a, int64_t* out, int n) const;

    // ---- Undo transactions ----
    // Appends r to the pending records (the store owns it). While recording is
    // suspended r is destroyed at once and the change stays. When r cannot be
    // kept for lack of memory, its Undo runs (the change is taken back), it is
    // destroyed and the result is 0. Safe from several threads at once; the
    // lock is taken only while recording.
    int Put(IUndo* r);
    void Begin();
    // Packs the pending records into one step named text.
    void Accept(const char* text);
    // Takes back the pending records, newest first.
    void Cancel();
    // Reopens the newest step for merging when its name equals text; else Begin.
    void Continue(const char* text);
    void SubStart();
    void SubCancel();
    // Takes back the pending records made since mark (the pending count
    // before a change), newest first, leaving the transaction and SubStart's
    // mark as they were: a change of several stores kept whole or not at all.
    void TakeBackSince(int mark);
    void DlgStart();
    void DlgAccept(const char* text);
    void DlgCancel();
    // Whole-tree transaction: the live root is replaced by a clone and the
    // record keeps the tree from before; recording is suspended until accept
    // or cancel. 0 (nothing changed) when the clone cannot be made.
    int MondoBegin();
    void MondoAccept(const char* text);
    void MondoCancel();
    // Undoes the newest step above the dialog floor; the change count goes up,
    // or down when retract is non-zero. Both take back what is pending first.
    void UndoScene(int retract);
    void RedoScene();
    int FirstRedoableIsBranch() const;
    const char* BranchName() const { return branchName; }
    void SetBranchName(const char* name) { branchName = name ? name : ""; }
    void PotentialBranchPoint();
    // Applies the step and memory limits of the preferences.
    void LimitUndos();
    // Destroys the oldest undo step; 1 when it did (never inside a dialog).
    int ReduceUndoMemory();
    // Destroys the undo and redo records; the pending records stay.
    void FlushUndo();
    // Menu text of the i-th step back from the newest (above the dialog floor);
    // 1 when it exists.
    int UndoType(RString& out, int i);
    int RedoType(RString& out, int i);
    int DumpUndo(const char* path);
    int UndoCount() const { return undos.Count(); }
    int RedoCount() const { return redos.Count(); }
    int PendingCount() const { return pending.Count(); }

    // ---- Node-table file ----
    // Writes the tree as a gzip stream, level 9 when preference 19 is on, else
    // 0, compressed on the engine's pool; the file is replaced whole or not
    // at all. With backup, the file being replaced is kept under that name,
    // made only once the new bytes are safely on disk.
    int Save(const char* path, const char* backup = nullptr);
    // Writes the tree at an explicit gzip level (0-9) in one serial stream,
    // straight into the file.
    int SaveLevel(const char* path, int level);
    // Save's writer: level 0-9, server null compresses on the calling thread.
    // A temporary file beside path is written, flushed and renamed over it;
    // the backup (when named) is made between the two.
    int SaveBlocks(const char* path, int level, ParallelServer* server, const char* backup = nullptr);
    // Reads a node-table file into an empty store (either byte order). On a
    // failure the store keeps what was read when it was empty; a store that
    // held a tree keeps that tree.
    int Load(const char* path);
    // Text dump of the tree into a new file; 1 when all of it was written.
    int Dump(const char* path);
    // The tree's dump as one text (for diagnosis and tests).
    RString DumpText();
    // Converts the 8-bit strings directly in tables (from table, the root when
    // null, recursively) to UTF-8; recorded; returns the number replaced.
    int ConvertToUTF8(int codePage, NodeTab* table);

    // The store that the allocation hook trims when memory runs out (the
    // engine instance's document); null when none. A destroyed store stops
    // being current.
    static Scene* Current();
    static void SetCurrent(Scene* s);

    // Replaces the root by tree (owned); the old root is handed back. Used by
    // whole-tree records; nothing is recorded.
    NodeTab* SwapRoot(NodeTab* tree);

    // ---- Undo state ----
    UndoList undos;    // accepted steps, oldest first
    UndoList pending;  // records of the open transaction
    UndoList redos;    // undone steps, the next to redo first
    RString branchName;
    int32_t changeCount = 0;   // changes since the last save; 0 unchanged
    int32_t undoSuspend = 0;   // while non-zero, Put destroys every record
    int32_t transState = 0;    // 0 none, 1 open, 2 whole-tree
    int32_t subMark = -1;      // pending count at SubStart
    int32_t dialogFloor = -1;  // undo count at the innermost DlgStart
    int32_t editSerial = 0;    // +1 per accepted, undone or redone step and per Clear
    int32_t mondoOpen = 0;     // whole-tree transactions begun and not yet ended

protected:
    // Called once Load has put a tree into the store (all of it, or what was
    // read into an empty store), for a document to mend what a file may hold
    // that its own edits never make.
    virtual void AfterLoad() {}
    // Called once undo records were undone or redone outside their own edit
    // (undo, redo, cancel, a dialog's cancel), for a document to drop what it
    // derived from the store.
    virtual void AfterUndoRedo() {}

private:
    struct DlgFrame {
        int32_t suspend;
        int32_t floor;
    };
    struct Walk;

    void ReadWalk(const int* p, int n, Walk& w) const;
    int WriteWalk(const int* p, int n, Walk& w) const;
    // Put's append, for a caller that already holds undoLock_.
    int PutLocked(IUndo* r);
    int ReplaceChild(NodeTab* t, int idx, NodeHdr* node);
    ScratchMaster* ScratchAt(int p0, int p1, int p2, int p3) const;
    void DestroyOldestStep();
    void NotifyAccepted(int accepted);
    int AcceptPending(const char* text);
    void EndMondoSuspension();
    // Takes back and drops the pending records (before an undo or redo).
    void TakeBackPending();

    // The nodes that the carving thread's writes make come from this block
    // while a NodeCarving is open (NodeCarving).
    NodeBlock* CarveFor() const { return carve_ && std::this_thread::get_id() == carver_ ? carve_ : nullptr; }
    friend class NodeCarving;
    NodeBlock* carve_ = nullptr;
    std::thread::id carver_;

    NodeTab* root_;
    Tab<DlgFrame> dialogs_;
    int busy_ = 0;  // undo lists being rearranged: ReduceUndoMemory must wait
    // Serialises the appends to pending of writers on several threads.
    std::mutex undoLock_;
};

// While open, the tables, lists and values that this thread's writes to the
// store make (Set of a value, SetList, Sprout) are carved from one block of
// about room bytes, not allocated one by one; what does not fit comes from
// the heap. For the many writes that make one new record. The nodes are the
// same; only their memory differs. A carving opened while another is open
// on the store carves nothing of its own. Pause and Resume let writes that
// make nodes outside the record take the heap.
class NodeCarving {
public:
    NodeCarving(Scene* s, size_t room);
    ~NodeCarving();
    NodeCarving(const NodeCarving&) = delete;
    NodeCarving& operator=(const NodeCarving&) = delete;
    void Pause() {
        if (block_) s_->carve_ = nullptr;
    }
    void Resume() {
        if (block_) s_->carve_ = block_;
    }
    // The block nodes are carved from; null when this carving carves nothing.
    NodeBlock* Block() const { return block_; }

private:
    Scene* s_;
    NodeBlock* block_ = nullptr;
};

// Fills a table that is new in the store, in place: each call leaves the
// table as the store's write of the same value to the same slot does while
// undo is suspended (Set, SetList, Sprout and Set of a list element, no
// record), without the walk from the root. For a record written whole by
// its maker, the one writer of the store meanwhile, whose own record (the
// table's) undoes and redoes it whole. New nodes come from block when one
// is given. Each returns 0, changing nothing, when out of memory. The
// store's write serial moves once, when the filler goes, for all its writes.
class FreshTable {
public:
    FreshTable(NodeTab* table, NodeBlock* block) : t_(table), block_(block) {}
    ~FreshTable();
    FreshTable(FreshTable&& o) noexcept : t_(o.t_), block_(o.block_), wrote_(o.wrote_) { o.wrote_ = false; }
    FreshTable(const FreshTable&) = delete;
    FreshTable& operator=(const FreshTable&) = delete;
    // Grows the table to count slots at once, as count writes in slot order
    // would leave it.
    int Grow(int count);
    int Set(int slot, int type, const void* src, int size);
    int SetI(int slot, int v) {
        int32_t x = v;
        return Set(slot, kTypeInt, &x, 4);
    }
    int SetD(int slot, double v) { return Set(slot, kTypeDouble, &v, 8); }
    int SetRUID(int slot, int64_t v) { return Set(slot, kTypeLongID, &v, 8); }
    int SetV(int slot, const Vector& v);
    int SetP(int slot, const PoinT& v);
    int SetS(int slot, const char* text);
    int SetList(int slot, int type, const void* dflt, int length);
    // Element e of the list at slot (growing it as Set does); 0 when no list is there.
    int SetElem(int slot, int e, const void* src, int size);
    int Sprout(int slot);

private:
    int Put(int slot, NodeHdr* node);
    NodeTab* t_;
    NodeBlock* block_;
    bool wrote_ = false;
};

// Writes made for a while and then taken back, theirs alone: what the
// caller has pending (with or without a transaction, or a whole-tree step)
// stays, and so does the caller's transaction. Recording is on for them even
// inside a whole-tree step, or they could not be taken back. TakeBack (or
// the end of the object) takes them back once.
class OwnWritesTakenBack {
public:
    explicit OwnWritesTakenBack(Scene& s)
        : s_(s), outerState_(s.transState), outerMark_(s.subMark), outerSuspend_(s.undoSuspend) {
        s_.Begin();
        s_.SubStart();
        s_.undoSuspend = 0;
    }
    ~OwnWritesTakenBack() { TakeBack(); }
    OwnWritesTakenBack(const OwnWritesTakenBack&) = delete;
    OwnWritesTakenBack& operator=(const OwnWritesTakenBack&) = delete;
    void TakeBack() {
        if (done_) return;
        done_ = true;
        s_.SubCancel();
        s_.undoSuspend = outerSuspend_;
        s_.transState = outerState_;
        s_.subMark = outerMark_;
    }

private:
    Scene& s_;
    const int32_t outerState_, outerMark_, outerSuspend_;
    bool done_ = false;
};

// Raises a store's undo-suspension depth for the life of the object.
class UndoSuspender {
public:
    explicit UndoSuspender(Scene* s) : s_(s) {
        if (s_) ++s_->undoSuspend;
    }
    ~UndoSuspender() {
        if (s_) --s_->undoSuspend;
    }
    UndoSuspender(const UndoSuspender&) = delete;
    UndoSuspender& operator=(const UndoSuspender&) = delete;

private:
    Scene* s_;
};
