/*
 * Keeps undo records in an array ordered oldest to newest and owns them. Undo walks it from the
 * end and Redo from the start, so that a record runs against the state it was made for. Append,
 * InsertAt and TakeAll bring records in, Take hands one back to the caller, and Flush and Elide
 * delete. Summary, Describe and Dump turn the records' names and sizes into text.
 */
#include "engine/scenedb/undo_list.h"

#include <algorithm>

#include "engine/scenedb/store_prefs.h"

void AppendUndoSizeSuffix(RString& out, int64_t size) {
    const double mib = 1024.0 * 1024.0;
    if (size <= int64_t(mib)) return;
    RString s;
    double mb = double(size) / mib;
    // Up to 10 MiB one decimal is kept: 1572864 bytes gives " (1.5mb)", while 12.4 MiB gives "
    // (12mb)".
    if (mb <= 10.0)
        s.SPrintf(" (%.1fmb)", mb);
    else
        s.SPrintf(" (%.0fmb)", mb);
    out += s;
}

int UndoList::Append(IUndo* r) { return items_.Append(r) >= 0; }

int UndoList::InsertAt(int at, IUndo* r) { return items_.Insert(at, 1, &r) >= 0; }

IUndo* UndoList::Take(int i) {
    if (i < 0 || i >= items_.Count()) return nullptr;
    IUndo* r = items_[i];
    items_.Delete(i, 1);
    return r;
}

int UndoList::TakeAll(UndoList& o) {
    if (&o == this || o.Count() == 0) return 1;
    if (items_.Append(o.items_.Count(), o.items_.begin()) < 0) return 0;
    // Only the count is cleared, which leaves the records with a single owner. If the append
    // fails, o still has them.
    o.items_.ZeroCount();
    return 1;
}

void UndoList::Undo() {
    for (int i = items_.Count() - 1; i >= 0; i--) items_[i]->Undo();
}

void UndoList::Redo() {
    for (int i = 0; i < items_.Count(); i++) items_[i]->Redo();
}

void UndoList::Flush() {
    // Newest first, so a record never outlives one it depends on.
    for (int i = items_.Count() - 1; i >= 0; i--) delete items_[i];
    items_.Free();
}

void UndoList::Elide() {
    if (items_.Count() == 0) return;
    delete items_[0];
    items_.Delete(0, 1);
}

int64_t UndoList::Size() {
    int64_t n = 0;
    for (IUndo* r : items_) n += r->Size();
    return n;
}

void UndoList::Summary(RString& out) {
    if (name.Len()) {
        out = name;
        return;
    }
    int n = items_.Count();
    if (n == 0) {
        out = "(no undo items?)";
        return;
    }
    // Three records, the oldest a list write, give "List Change + 2 more".
    RString first;
    items_[0]->Name(first);
    if (n == 1)
        out = first;
    else
        out.SPrintf("%s + %d more", static_cast<const char*>(first), n - 1);
}

void UndoList::Describe(RString& out) {
    out.Clear();
    int n = items_.Count();
    // Stored as given: held to their range of 0 to 100 lines, so that their sum
    // cannot overflow.
    const int head = std::clamp(StorePrefI(kStorePrefBranchDescHead, 7), 0, 100);
    const int tail = std::clamp(StorePrefI(kStorePrefBranchDescTail, 4), 0, 100);
    // With the defaults 7 and 4, twelve records print as 0 to 6, then "..." for record 7, then 8
    // to 11; eleven records print in full.
    bool elide = n > head + tail;
    for (int i = 0; i < n; i++) {
        if (elide && i >= head && i < n - tail) {
            if (i == head) out += "...\r\n";
            continue;
        }
        RString line;
        items_[i]->Name(line);
        AppendUndoSizeSuffix(line, items_[i]->Size());
        out += line;
        out += "\r\n";
    }
    if (out.Len() > 0) out.SetChar(out.Len() - 1, 0);
}

void UndoList::Dump(FILE* f, const char* listName) {
    fprintf(f, "List %s (%d items):\n", listName, items_.Count());
    for (int i = 0; i < items_.Count(); i++) {
        RString nm;
        items_[i]->Name(nm);
        int64_t size = items_[i]->Size();
        // At or below this limit the size fits an int, so the cast loses nothing.
        if (size > 1024 * 1024)
            fprintf(f, "   %d: %s (%.2lf MB)\n", i, static_cast<const char*>(nm),
                    double(size) / (1024.0 * 1024.0));
        else
            fprintf(f, "   %d: %s (%d by)\n", i, static_cast<const char*>(nm), int(size));
    }
}
