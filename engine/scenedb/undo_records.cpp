/*
 * Reverses and reapplies edits to the scene's node tables and lists, to its whole tree and to its
 * branch name. A list or table record is tied to one edit; where that edit can alter the element
 * count, the record also keeps the count from before it. Undo puts back the old content and that
 * count, and Redo repeats the edit, so the two must alternate, starting with Undo. The side of a
 * replaced child or tree that is not live stays in the record and is deleted with it.
 */
#include "engine/scenedb/undo_records.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/platform/memhooks.h"
#include "engine/scenedb/scene.h"

namespace {
// Brings a list's count back to saved: cut, or grown with default elements.
void RestoreCount(ListHdr* l, int saved) {
    if (saved < l->count)
        l->count = saved < 0 ? 0 : saved;
    else
        l->Accommodate(saved);
}
}  // namespace

// ---- NTabChgUndo ----

void NTabChgUndo::Undo() {
    if (tab->Accommodate(index + 1)) {
        // The swap comes before the count is restored: by then the new child has moved into held,
        // where Redo can find it. A child written at index 5 of a table of 3 thus leaves a table
        // of 3 again.
        NodeHdr* c = tab->children[index];
        tab->children[index] = held;
        held = c;
    }
    tab->SetCount(saved);
}

void NTabChgUndo::Redo() {
    // Undo may have cut the table below index, so room is made again before the swap.
    if (!tab->Accommodate(index + 1)) return;
    NodeHdr* c = tab->children[index];
    tab->children[index] = held;
    held = c;
}

// ---- ListChgUndo ----

ListChgUndo* ListChgUndo::Make(ListHdr* l, int e) {
    ListChgUndo* r = new (std::nothrow) ListChgUndo;
    if (!r) return nullptr;
    r->list = l;
    r->index = e;
    r->len = l->len;
    r->hasOld = e < l->count;
    r->saved = l->count;
    // New bytes take the first len bytes and old ones the next: len 8 gives 16 bytes with the old
    // at offset 8, or just 8 bytes when e lies past the end. The caller fills the front through
    // NewBytes. A len of 0 still asks for one byte, so that null means a failed allocation.
    size_t bytes = size_t(l->len) * (r->hasOld ? 2 : 1);
    r->block = static_cast<char*>(myMalloc(bytes ? bytes : 1));
    if (!r->block) {
        delete r;
        return nullptr;
    }
    if (r->hasOld && l->len > 0) std::memcpy(r->block + l->len, l->Elem(e), size_t(l->len));
    return r;
}

ListChgUndo::~ListChgUndo() { std::free(block); }

void ListChgUndo::Undo() {
    // An element that did not exist has no old bytes; restoring the count is what removes it.
    if (hasOld && list->Accommodate(index + 1) && len > 0)
        std::memcpy(list->Elem(index), block + len, size_t(len));
    RestoreCount(list, saved);
}

void ListChgUndo::Redo() {
    if (list->Accommodate(index + 1) && len > 0) std::memcpy(list->Elem(index), block, size_t(len));
}

// ---- ListDefaultUndo ----

ListDefaultUndo* ListDefaultUndo::Make(ListHdr* l) {
    ListDefaultUndo* r = new (std::nothrow) ListDefaultUndo;
    if (!r) return nullptr;
    r->list = l;
    r->len = l->len;
    r->block = static_cast<char*>(myMalloc(l->len > 0 ? size_t(l->len) * 2 : 1));
    if (!r->block) {
        delete r;
        return nullptr;
    }
    // The old default is captured here, so Make must run before the list's default is changed.
    if (l->len > 0) l->FillDefault(r->block + l->len);
    return r;
}

ListDefaultUndo::~ListDefaultUndo() { std::free(block); }

void ListDefaultUndo::Undo() { list->SetDefault(block + len); }
void ListDefaultUndo::Redo() { list->SetDefault(block); }

// ---- Inserts and deletes ----

void InsNTUndo::Undo() {
    tab->Delete(n, index);
    tab->SetCount(saved);
}

void InsNTUndo::Redo() { tab->Insert(n, index); }

void DelNTUndo::Undo() {
    tab->Insert(n, index);
    tab->SetCount(saved);
}

void DelNTUndo::Redo() { tab->Delete(n, index); }

void InsListUndo::Undo() {
    list->Delete(n, index);
    RestoreCount(list, saved);
}

void InsListUndo::Redo() { list->Insert(n, index); }

DelListUndo* DelListUndo::Make(ListHdr* l, int at, int n) {
    DelListUndo* r = new (std::nothrow) DelListUndo;
    if (!r) return nullptr;
    r->list = l;
    r->index = at;
    r->n = n;
    r->saved = l->count;
    r->len = l->len;
    size_t bytes = size_t(n) * size_t(l->len);
    r->bytes = static_cast<char*>(myMalloc(bytes ? bytes : 1));
    if (!r->bytes) {
        delete r;
        return nullptr;
    }
    if (bytes) std::memcpy(r->bytes, l->Elem(at), bytes);
    return r;
}

DelListUndo::~DelListUndo() { std::free(bytes); }

void DelListUndo::Undo() {
    if (!list->Insert(n, index)) return;
    // The count is put right first, since the copy below is made only if the reinserted range lies
    // inside the list.
    RestoreCount(list, saved);
    if (index + n <= list->count && len > 0) std::memcpy(list->Elem(index), bytes, size_t(n) * size_t(len));
}

void DelListUndo::Redo() {
    // Takes the bytes afresh before they go, so the next Undo returns what was there at this Redo.
    if (index + n <= list->count && len > 0) std::memcpy(bytes, list->Elem(index), size_t(n) * size_t(len));
    list->Delete(n, index);
}

// ---- Swaps ----

void SwapNTUndo::Redo() {
    // Both neighbours must exist. Exchanging them twice restores the order, which is why Undo can
    // call this.
    if (index < 0 || index + 1 >= tab->count) return;
    NodeHdr* c = tab->children[index];
    tab->children[index] = tab->children[index + 1];
    tab->children[index + 1] = c;
}

void SwapListUndo::Redo() {
    if (index < 0 || index + 1 >= list->count) return;
    char* a = list->Elem(index);
    char* b = list->Elem(index + 1);
    for (int i = 0; i < list->len; i++) {
        char c = a[i];
        a[i] = b[i];
        b[i] = c;
    }
}

// ---- Mondo ----

Mondo::~Mondo() {
    delete before;
    delete redo;
}

void Mondo::Undo() {
    if (!before) return;
    // The scene takes before and hands back its live tree, which becomes the redo tree. Clearing
    // before keeps the destructor from deleting a tree that the scene is using.
    NodeTab* live = scene->SwapRoot(before);
    before = nullptr;
    delete redo;
    redo = live;
}

void Mondo::Redo() {
    if (!redo) return;
    NodeTab* live = scene->SwapRoot(redo);
    redo = nullptr;
    delete before;
    before = live;
}

int64_t Mondo::Size() { return 32 + (before ? before->Size() : 0) + (redo ? redo->Size() : 0); }

// ---- BranchPoint ----

BranchPoint::BranchPoint(Scene* s, const char* nameAtCreation) : scene(s), createdName(nameAtCreation) {}

void BranchPoint::Undo() { scene->SetBranchName(createdName); }

// Whether a redo into a branch point should go on to a branch's leaf is left
// open; the point only restores the branch name.
void BranchPoint::Redo() { scene->SetBranchName(lastRedoName); }

// The line of work that went on counts as one more way: two set-aside branches read "(3-way
// branch)".
void BranchPoint::Name(RString& out) { out.SPrintf("(%d-way branch)", branches.Count() + 1); }

int64_t BranchPoint::Size() {
    int64_t n = 0;
    for (UndoList* b : branches) n += b->Size();
    return n;
}

void BranchPoint::Trim(int i) {
    if (i < 0) {
        for (UndoList* b : branches) delete b;
        branches.Free();
        return;
    }
    if (i >= branches.Count()) return;
    delete branches[i];
    branches.Delete(i, 1);
}

int BranchPoint::AddBranch(UndoList* branch) { return branches.Append(branch) >= 0; }
