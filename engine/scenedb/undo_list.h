#pragma once
// Undo records and the ordered lists that collect them.

#include <cstdint>
#include <cstdio>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"

// An undo record. It owns whatever it holds (old values, old subtrees); the
// nodes it names are borrowed and valid because records run strictly newest
// first on undo and oldest first on redo.
class IUndo {
public:
    virtual ~IUndo() = default;
    virtual void Undo() = 0;              // restore the state before the change
    virtual void Redo() = 0;              // apply the change again
    virtual void Name(RString& out) = 0;  // text shown in menus (replaces out)
    virtual int64_t Size() = 0;           // bytes held, for the memory limits
};

// Appends " (%.1fmb)" or " (%.0fmb)" to out when size exceeds 1 MiB.
void AppendUndoSizeSuffix(RString& out, int64_t size);

// An ordered, growable array of owned records and a name.
class UndoList {
public:
    UndoList() = default;
    ~UndoList() { Flush(); }
    UndoList(const UndoList&) = delete;
    UndoList& operator=(const UndoList&) = delete;

    int Count() const { return items_.Count(); }
    IUndo* At(int i) const { return i >= 0 && i < items_.Count() ? items_[i] : nullptr; }
    IUndo* Newest() const { return At(items_.Count() - 1); }

    // Appends r (owned from then on); 0 when out of memory (r not taken).
    int Append(IUndo* r);
    // Inserts r at index at; 0 when out of memory (r not taken).
    int InsertAt(int at, IUndo* r);
    // Makes room for n more records so that the next n appends cannot fail.
    int Reserve(int n) { return items_.Reserve(items_.Count() + n); }
    // Takes record i out of the list (ownership to the caller); null when absent.
    IUndo* Take(int i);
    // Moves every record of o to the end of this list; 0 when out of memory.
    int TakeAll(UndoList& o);

    void Undo();   // newest first
    void Redo();   // oldest first
    void Flush();  // destroys every record
    void Elide();  // destroys the oldest record
    int64_t Size();

    // The list's name; else "(no undo items?)", the single record's name, or
    // "%s + %d more".
    void Summary(RString& out);
    // One line per record ended by "\r\n" (name and size suffix), the middle
    // of a long list replaced by "..."; the text's last byte is dropped.
    void Describe(RString& out);
    void Dump(FILE* f, const char* listName);

    RString name;

private:
    Tab<IUndo*> items_;
};
