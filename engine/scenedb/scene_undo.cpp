// Undo transactions of the store: accepting, cancelling, merging, dialog and
// whole-tree transactions, undo and redo, branching redo and the limits.

#include <cstring>
#include <new>

#include "engine/platform/placeholders.h"
#include "engine/scenedb/scene.h"
#include "engine/scenedb/store_prefs.h"
#include "engine/scenedb/undo_records.h"
#include "engine/scenedb/write_serial.h"

namespace {
const char kBranchQuestion[] =
    "Enable branching undo capability? If on, when you make a change after some UNDOs, a branch is "
    "created so you can try different possibilities. If off, the undone actions are lost and can't be "
    "restored.";

constexpr int64_t kMiB = 1024 * 1024;

// Keeps ReduceUndoMemory away while the lists are being rearranged.
class Busy {
public:
    explicit Busy(int& b) : b_(b) { ++b_; }
    ~Busy() { --b_; }

private:
    int& b_;
};

// Destroys the oldest branches, the oldest branch point's first, until the
// steps hold at most cap bytes.
void TrimOldestBranches(UndoList& steps, int64_t cap) {
    int64_t total = steps.Size();
    for (int i = 0; i < steps.Count() && total > cap; i++) {
        auto* bp = dynamic_cast<BranchPoint*>(steps.At(i));
        while (bp && bp->BranchCount() > 0 && total > cap) {
            total -= bp->Branch(0)->Size();
            bp->Trim(0);
        }
    }
}
}  // namespace

int Scene::Put(IUndo* r) {
    if (!r) return 0;
    BumpStoreWriteSerial();
    if (undoSuspend) {
        delete r;
        return 1;
    }
    std::lock_guard<std::mutex> hold(undoLock_);
    return PutLocked(r);
}

int Scene::PutLocked(IUndo* r) {
    BumpStoreWriteSerial();
    if (undoSuspend) {
        delete r;
        return 1;
    }
    if (!pending.Append(r)) {
        // A change that cannot be recorded is taken back.
        r->Undo();
        delete r;
        return 0;
    }
    return 1;
}

void Scene::Begin() { transState = 1; }

// Moves the pending records into a new undo step named text; 0 when nothing
// was pending or the step could not be made (the changes are then taken back).
int Scene::AcceptPending(const char* text) {
    if (pending.Count() == 0) {
        transState = 0;
        subMark = -1;
        return 0;
    }
    {
        Busy busy(busy_);
        PotentialBranchPoint();
        AcceptUnit* u = new (std::nothrow) AcceptUnit(text);
        if (!u || !undos.Reserve(1) || !u->list.TakeAll(pending)) {
            // Without memory for the step the records cannot be kept, and
            // dropping them would strand older steps: take the changes back.
            delete u;
            pending.Undo();
            pending.Flush();
            transState = 0;
            subMark = -1;
            AfterUndoRedo();
            return 0;
        }
        u->list.name = pending.name;
        undos.Append(u);
        redos.Flush();
        changeCount++;
        editSerial++;
        transState = 0;
        subMark = -1;
    }
    LimitUndos();
    return 1;
}

void Scene::Accept(const char* text) {
    if (AcceptPending(text)) NotifyAccepted(1);
}

void Scene::Cancel() {
    pending.Undo();
    pending.Flush();
    transState = 0;
    subMark = -1;
    AfterUndoRedo();
    NotifyAccepted(0);
}

void Scene::NotifyAccepted(int accepted) { GossipSelectionNotify(accepted); }

void Scene::Continue(const char* text) {
    IUndo* top = undos.Newest();
    if (top && undos.Count() > dialogFloor && text) {
        RString name;
        top->Name(name);
        if (std::strcmp(name, text) == 0) {
            Busy busy(busy_);
            AcceptUnit* unit = dynamic_cast<AcceptUnit*>(top);
            // The old step goes in front of anything already pending (it is
            // older); an accepted step is spread flat so repeated merges do
            // not nest.
            int needed = unit ? unit->list.Count() : 1;
            if (pending.Reserve(needed)) {
                undos.Take(undos.Count() - 1);
                if (unit) {
                    // Room is reserved, so these inserts cannot fail.
                    for (int i = unit->list.Count() - 1; i >= 0; i--) pending.InsertAt(0, unit->list.Take(i));
                    delete unit;
                } else {
                    pending.InsertAt(0, top);
                }
                transState = 1;
                if (changeCount > 0) changeCount--;
                return;
            }
        }
    }
    Begin();
}

void Scene::SubStart() { subMark = pending.Count(); }

void Scene::SubCancel() {
    int mark = subMark < 0 ? 0 : subMark;
    while (pending.Count() > mark) {
        IUndo* r = pending.Take(pending.Count() - 1);
        r->Undo();
        delete r;
    }
    AfterUndoRedo();
}

void Scene::TakeBackSince(int mark) {
    const int32_t outer = subMark;
    subMark = mark;
    SubCancel();
    subMark = outer;
}

void Scene::DlgStart() {
    PotentialBranchPoint();
    if (dialogs_.Append(DlgFrame{undoSuspend, dialogFloor}) < 0) return;  // no memory: no dialog
    undoSuspend = 0;
    dialogFloor = undos.Count();
    redos.Flush();
}

void Scene::DlgAccept(const char* text) {
    if (dialogs_.Count() == 0) return;
    DlgFrame frame = dialogs_[dialogs_.Count() - 1];
    {
        Busy busy(busy_);
        int floor = dialogFloor < 0 ? 0 : dialogFloor;
        if (undos.Count() > floor) {
            AcceptUnit* u = new (std::nothrow) AcceptUnit(text);
            // Without memory the inner steps simply stay as they are.
            if (u && u->list.Reserve(undos.Count() - floor)) {
                while (undos.Count() > floor) {
                    IUndo* r = undos.Take(floor);
                    if (BranchPoint* bp = dynamic_cast<BranchPoint*>(r)) bp->Trim(-1);
                    u->list.Append(r);
                }
                if (frame.suspend != 0)
                    delete u;  // recording was off outside the dialog: the changes stay unrecorded
                else
                    undos.Append(u);  // room was freed by the records taken out
            } else {
                delete u;
            }
        }
        redos.Flush();
    }
    dialogs_.Delete(dialogs_.Count() - 1, 1);
    undoSuspend = frame.suspend;
    dialogFloor = frame.floor;
}

void Scene::DlgCancel() {
    if (dialogs_.Count() == 0) return;
    DlgFrame frame = dialogs_[dialogs_.Count() - 1];
    {
        Busy busy(busy_);
        // Anything still pending is newer than the dialog's steps.
        pending.Undo();
        pending.Flush();
        transState = 0;
        subMark = -1;
        int floor = dialogFloor < 0 ? 0 : dialogFloor;
        while (undos.Count() > floor) {
            IUndo* r = undos.Take(undos.Count() - 1);
            r->Undo();
            delete r;
        }
        // Steps undone inside the dialog cannot be redone on the restored scene.
        redos.Flush();
    }
    dialogs_.Delete(dialogs_.Count() - 1, 1);
    undoSuspend = frame.suspend;
    dialogFloor = frame.floor;
    AfterUndoRedo();
}

int Scene::MondoBegin() {
    if (!root_) return 0;
    NodeTab* copy = static_cast<NodeTab*>(root_->Clone());
    Mondo* m = copy ? new (std::nothrow) Mondo(this, nullptr) : nullptr;
    if (!m || !pending.Reserve(1)) {
        delete m;
        delete copy;
        return 0;
    }
    m->before = SwapRoot(copy);
    pending.Append(m);
    transState = 2;
    undoSuspend++;
    mondoOpen++;
    return 1;
}

// Only a begun transaction gives back its step of the suspension depth, but
// whatever the state: a Begin, Continue or Accept inside it must not leave
// recording off, and an end without a begin must not take a suspender's step.
void Scene::EndMondoSuspension() {
    if (mondoOpen <= 0) return;
    mondoOpen--;
    if (undoSuspend > 0) undoSuspend--;
}

void Scene::MondoAccept(const char* text) {
    EndMondoSuspension();
    AcceptPending(text);
}

void Scene::MondoCancel() {
    EndMondoSuspension();
    pending.Undo();
    pending.Flush();
    transState = 0;
    subMark = -1;
    AfterUndoRedo();
}

// Records still pending when a step is undone or redone were made on top
// of the newest step; kept, they would point into nodes that the step takes
// away (and frees once it is dropped). Taken back first, as a dialog's
// cancel takes back what is pending before its steps.
void Scene::TakeBackPending() {
    if (pending.Count() == 0) return;
    pending.Undo();
    pending.Flush();
    transState = 0;
    subMark = -1;
}

void Scene::UndoScene(int retract) {
    int n = undos.Count();
    if (n == 0 || n <= dialogFloor) return;
    Busy busy(busy_);
    TakeBackPending();
    IUndo* r = undos.Take(n - 1);
    r->Undo();
    if (!redos.InsertAt(0, r)) delete r;  // without memory the step cannot be redone
    editSerial++;
    changeCount += retract ? -1 : 1;
    AfterUndoRedo();
}

void Scene::RedoScene() {
    if (redos.Count() == 0) return;
    Busy busy(busy_);
    if (!undos.Reserve(1)) return;
    TakeBackPending();
    IUndo* r = redos.Take(0);
    undos.Append(r);
    r->Redo();
    changeCount++;
    editSerial++;
    AfterUndoRedo();
}

int Scene::FirstRedoableIsBranch() const { return dynamic_cast<BranchPoint*>(redos.At(0)) ? 1 : 0; }

void Scene::PotentialBranchPoint() {
    if (redos.Count() == 0) return;
    int branching = StorePrefI(kStorePrefUndoBranching, 1);
    if (StorePrefI(kStorePrefBranchAsked, 0) == 0) {
        branching = StoreAskYesNo(kBranchQuestion) ? 1 : 0;
        StorePrefSetI(kStorePrefUndoBranching, branching);
        StorePrefSetI(kStorePrefBranchAsked, 1);
    }
    if (!branching) return;  // the caller flushes the redo list

    Busy busy(busy_);
    UndoList* branch = new (std::nothrow) UndoList;
    BranchPoint* bp = dynamic_cast<BranchPoint*>(undos.Newest());
    BranchPoint* made = nullptr;
    bool fromRedo = false;
    if (!bp) {
        bp = dynamic_cast<BranchPoint*>(redos.At(0));
        if (bp)
            fromRedo = true;
        else
            bp = made = new (std::nothrow) BranchPoint(this, branchName);
    }
    if (!branch || !bp || !undos.Reserve(1) || !bp->branches.Reserve(bp->branches.Count() + 1)) {
        delete branch;
        delete made;
        return;  // without memory there is no branch: the redo steps are dropped
    }
    if (fromRedo) redos.Take(0);
    if (fromRedo || made) undos.Append(bp);
    branch->name = bp->lastRedoName;
    branch->TakeAll(redos);  // room reserved for one more pointer is enough: the list moves whole
    if (redos.Count() != 0) {
        // The move itself ran out of memory; the redo steps will be flushed.
        delete branch;
    } else {
        bp->AddBranch(branch);
    }
    bp->lastRedoName.Clear();
    branchName.Clear();
}

void Scene::DestroyOldestStep() { undos.Elide(); }

void Scene::LimitUndos() {
    if (dialogs_.Count() > 0) return;
    Busy busy(busy_);
    int limit = StorePrefI(kStorePrefUndoLimit, 200);
    int minimum = StorePrefI(kStorePrefUndoMinimum, 12);
    int64_t memory = int64_t(StorePrefI(kStorePrefUndoMemory, 100)) * kMiB;
    int64_t overage = int64_t(StorePrefI(kStorePrefUndoOverage, 5)) * kMiB;
    if (limit < 0) limit = 0;
    while (undos.Count() > limit) DestroyOldestStep();

    // The newest steps up to undoMemory are kept, the step that crosses it too.
    int n = undos.Count();
    int64_t sum = 0;
    int crossing = -1;
    for (int i = n - 1; i >= 0; i--) {
        sum += undos.At(i)->Size();
        if (sum > memory) {
            crossing = i;
            break;
        }
    }
    if (crossing < 0) return;
    // Older steps may stay while they total less than the overage.
    int64_t older = 0;
    int last = -1;
    for (int i = crossing - 1; i >= 0; i--) {
        older += undos.At(i)->Size();
        if (older >= overage) {
            last = i;
            break;
        }
    }
    for (int k = 0; k <= last && undos.Count() > minimum; k++) DestroyOldestStep();
    // A branch point is one step however many branches it holds, so the rule
    // above never shrinks the one that each "undo, then change" adds a branch
    // to: past the memory and its overage its oldest branches go.
    TrimOldestBranches(undos, memory + overage);
}

int Scene::ReduceUndoMemory() {
    if (busy_ || dialogs_.Count() > 0 || undos.Count() == 0) return 0;
    DestroyOldestStep();
    return 1;
}

void Scene::FlushUndo() {
    undos.Flush();
    redos.Flush();
    subMark = -1;
    dialogFloor = -1;
}

int Scene::UndoType(RString& out, int i) {
    int idx = undos.Count() - 1 - i;
    if (i < 0 || idx < 0 || idx < dialogFloor) return 0;
    IUndo* r = undos.At(idx);
    RString name;
    r->Name(name);
    AppendUndoSizeSuffix(name, r->Size());
    out += name;
    return 1;
}

int Scene::RedoType(RString& out, int i) {
    IUndo* r = redos.At(i);
    if (!r) return 0;
    RString name;
    r->Name(name);
    AppendUndoSizeSuffix(name, r->Size());
    out += name;
    return 1;
}

int Scene::DumpUndo(const char* path) {
    FILE* f = path ? fopen(path, "w") : nullptr;
    if (!f) return 0;
    undos.Dump(f, "Undoable");
    pending.Dump(f, "Pending");
    redos.Dump(f, "Redoable");
    return fclose(f) == 0;
}
