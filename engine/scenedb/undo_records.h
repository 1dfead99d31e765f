#pragma once
// The undo record kinds of the store, and the compound records: an accepted
// step, a whole-tree change and a branch point.
//
// Each record names the table or list the change was made in (borrowed) and
// that node's count before the change.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/scenedb/node.h"
#include "engine/scenedb/undo_list.h"

class Scene;

// A child replaced: holds the other child (owned).
class NTabChgUndo : public IUndo {
public:
    NTabChgUndo(NodeTab* t, int idx, int savedCount) : tab(t), index(idx), saved(savedCount) {}
    ~NTabChgUndo() override { delete held; }
    void Undo() override;
    void Redo() override;
    void Name(RString& out) override { out = "NTab Change"; }
    int64_t Size() override { return 40 + (held ? held->Size() : 0); }

    NodeTab* tab;
    int index;
    NodeHdr* held = nullptr;
    int saved;
};

// A list element written: the new bytes, and the old ones when the element existed.
class ListChgUndo : public IUndo {
public:
    // Captures the old bytes of element e; null when out of memory.
    static ListChgUndo* Make(ListHdr* l, int e);
    ~ListChgUndo() override;
    void Undo() override;
    void Redo() override;
    void Name(RString& out) override { out = "List Change"; }
    int64_t Size() override { return 48 + int64_t(len) * (hasOld ? 2 : 1); }
    char* NewBytes() { return block; }

    ListHdr* list;
    int index;
    int len;
    char* block;  // new bytes, then old bytes when hasOld
    bool hasOld;
    int saved;

private:
    ListChgUndo() = default;
};

class ListDefaultUndo : public IUndo {
public:
    static ListDefaultUndo* Make(ListHdr* l);
    ~ListDefaultUndo() override;
    void Undo() override;
    void Redo() override;
    void Name(RString& out) override { out = "List Default Change"; }
    int64_t Size() override { return 2 * int64_t(len) + 40; }
    char* NewBytes() { return block; }

    ListHdr* list;
    int len;
    char* block;  // new default, then old default

private:
    ListDefaultUndo() = default;
};

class InsNTUndo : public IUndo {
public:
    InsNTUndo(NodeTab* t, int idx, int n, int savedCount) : tab(t), index(idx), n(n), saved(savedCount) {}
    void Undo() override;
    void Redo() override;
    void Name(RString& out) override { out = "Insert into Node Tab"; }
    int64_t Size() override { return 32; }

    NodeTab* tab;
    int index, n, saved;
};

class DelNTUndo : public IUndo {
public:
    DelNTUndo(NodeTab* t, int idx, int n, int savedCount) : tab(t), index(idx), n(n), saved(savedCount) {}
    void Undo() override;
    void Redo() override;
    void Name(RString& out) override { out = "Delete from Node Tab"; }
    int64_t Size() override { return 32; }

    NodeTab* tab;
    int index, n, saved;
};

class InsListUndo : public IUndo {
public:
    InsListUndo(ListHdr* l, int idx, int n, int savedCount) : list(l), index(idx), n(n), saved(savedCount) {}
    void Undo() override;
    void Redo() override;
    void Name(RString& out) override { out = "Insert into List"; }
    int64_t Size() override { return 32; }

    ListHdr* list;
    int index, n, saved;
};

// Elements removed: keeps a copy of their bytes.
class DelListUndo : public IUndo {
public:
    // Copies elements [at, at + n) of l; null when out of memory.
    static DelListUndo* Make(ListHdr* l, int at, int n);
    ~DelListUndo() override;
    void Undo() override;
    void Redo() override;
    void Name(RString& out) override { out = "Delete from List"; }
    int64_t Size() override { return int64_t(n) * len + 40; }

    ListHdr* list;
    int index, n, saved, len;
    char* bytes;

private:
    DelListUndo() = default;
};

class SwapNTUndo : public IUndo {
public:
    SwapNTUndo(NodeTab* t, int idx) : tab(t), index(idx) {}
    void Undo() override { Redo(); }
    void Redo() override;
    void Name(RString& out) override { out = "Swap in Node Tab"; }
    int64_t Size() override { return 24; }

    NodeTab* tab;
    int index;
};

class SwapListUndo : public IUndo {
public:
    SwapListUndo(ListHdr* l, int idx) : list(l), index(idx) {}
    void Undo() override { Redo(); }
    void Redo() override;
    void Name(RString& out) override { out = "Swap in List"; }
    int64_t Size() override { return 24; }

    ListHdr* list;
    int index;
};

// One accepted transaction: its text and its records.
class AcceptUnit : public IUndo {
public:
    explicit AcceptUnit(const char* text) : text(text ? text : "") {}
    void Undo() override { list.Undo(); }
    void Redo() override { list.Redo(); }
    void Name(RString& out) override { out = text; }
    int64_t Size() override { return list.Size(); }

    RString text;
    UndoList list;
};

// A whole-tree transaction: the tree from before, and after an undo the tree
// to redo. Undo and redo swap trees without copying.
class Mondo : public IUndo {
public:
    Mondo(Scene* s, NodeTab* before) : scene(s), before(before) {}
    ~Mondo() override;
    void Undo() override;
    void Redo() override;
    void Name(RString& out) override { out = "Mondo change"; }
    int64_t Size() override;

    Scene* scene;
    NodeTab* before;
    NodeTab* redo = nullptr;
};

// Kept where the user changed something after undoing: the set-aside redo
// records are its branches.
class BranchPoint : public IUndo {
public:
    BranchPoint(Scene* s, const char* nameAtCreation);
    ~BranchPoint() override { Trim(-1); }
    void Undo() override;
    void Redo() override;
    void Name(RString& out) override;  // "(%d-way branch)"
    int64_t Size() override;
    // Destroys branch i, or every branch when i < 0.
    void Trim(int i);
    // Adds a branch (owned); 0 when out of memory (list not taken).
    int AddBranch(UndoList* branch);
    int BranchCount() const { return branches.Count(); }
    UndoList* Branch(int i) const { return i >= 0 && i < branches.Count() ? branches[i] : nullptr; }

    Scene* scene;
    Tab<UndoList*> branches;
    RString createdName;
    RString lastRedoName;
};
