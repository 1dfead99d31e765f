#pragma once
// Fizlet: the script interpreter. It owns what a run shares: the global
// symbol table, saved values of local declarations, the parse value stack,
// the pending control-flow code, the error count, the return value, the run's
// files, the scene items marked for deletion, and the global cells "frame",
// "axisMode" and "rotOrder". One interpreter and its objects belong to one
// thread; only pleaseCancel is written from another (a cancel request).

#include <atomic>
#include <cstdio>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/script/fzlref.h"

class CvxI;
class KeywordThing;
struct ExposedAttrSpec;

// One symbol-table or saved-value entry; the name is owned, the value referenced.
struct FzlSymbol {
    char* name;
    FzlRef* value;
};

// An output file and its owned name.
struct FzlOutFile {
    FILE* fp;
    char* name;
};

// Offer/Demangle flags.
enum FzlAxisFlags {
    kFzlAbsolute = 1,    // components made absolute (vectors)
    kFzlToScript = 2,    // converted into the script's axes
    kFzlOutputSide = 4,  // only the output side of a transform converted
};

// Control-flow codes in Fizlet::flow. The shutdown codes (11: asked with a
// nonzero argument) are above 9: break, continue and return never replace them.
enum FzlFlow {
    kFlowNone = 0,
    kFlowContinue = 1,
    kFlowBreak = 2,
    kFlowReturn = 3,
    kFlowShutdown = 10,
    kFlowShutdownNonzero = 11
};

class Fizlet {
public:
    static constexpr int kBuckets = 1277;
    // Error texts are formatted into this many bytes and cut there.
    static constexpr int kErrorTextSize = 1024;

    // noUtf8 0 also installs the UTF-8 built-in functions.
    Fizlet(CvxI* cvx, int noUtf8);
    ~Fizlet();
    Fizlet(const Fizlet&) = delete;
    Fizlet& operator=(const Fizlet&) = delete;

    // Appends {copy of name, value referenced} to the name's bucket; an
    // existing entry of that name stays first.
    void Add(const char* name, FzlRef* value);
    // The value of the name's first entry; an unknown name is entered with a
    // new empty variable cell, which is returned. Never null; owned by the table.
    FzlRef* Find(const char* name);
    static int HashNum(const char* name);
    void DumpSym(FILE* f);

    // flag nonzero adds index (once); 0 removes its first occurrence.
    void SetPending(Tab<int>& list, int index, int flag);
    int TestPending(Tab<int>& list, int index);
    // Deletes the marked scene items; the lists are left as they are.
    void PerformDeletes();

    // frameCell's number rounded to the nearest integer (0 without the cell).
    int Frame();
    void SetTask(const char* name);

    // Both show their text in a message box and add one to errorCount.
    void SyntaxError(const char* msg);
    void ExecError(const char* msg, int line);

    void CloseIO();
    // Closes the output files and deletes them by name.
    void CloseAndDeleteFPO();

    // Derived attributes (line 0), or null when name is not one of them.
    FzlRef* OfferTransform(const Transform& t, const char* name, int flags, const char* prefix);
    FzlRef* OfferVector(const Vector& v, const char* name, int flags, const char* prefix);
    FzlRef* OfferPoint(const PoinT& p, const char* name, int flags, const char* prefix);
    // Back from the script's axes into the engine's, in place.
    void Demangle(Transform& t, int flags);
    void Demangle(Vector& v, int flags);

    // The semantic action of grammar rule `rule` over the top of valueStack.
    FzlRef* Reduce(int rule);

    void InstallUTF8();

    // ---- Scene bindings (engine/bindings/) ----
    // Enters the binding globals (flag 0 only) and the cells "frame",
    // "axisMode", "rotOrder" and "null".
    void InstallWrappers(int flag);
    // Table-driven attributes: the store field that name's row describes, as
    // a new value with line, or null; and the write of value into it, 1 when
    // done, 0 when not handled. index -1: the table's binding has no index.
    FzlRef* SharedGet(const char* name, const ExposedAttrSpec* table, int line, int nodeClass, int index,
                      int sub);
    int SharedSet(FzlRef* value, FzlRef* target, const char* name, const ExposedAttrSpec* table, int line,
                  int nodeClass, int index, int sub);
    // User attributes: declarations per node class at scene (0, 68, class),
    // values per entity at (class, index, attr); names compare without case.
    int HasUAttr(int nodeClass, const char* name);
    int HasUAttr(int nodeClass, int index, int attr, const char* name);
    void AddUAttr(int nodeClass, const char* name, FzlRef* dflt);
    void RemUAttr(int nodeClass, int attr, const char* name);
    int GetUAttr(const char* name, int nodeClass, int index, int attr, FzlRef*& out);
    int SetUAttr(const char* name, FzlRef* value, int nodeClass, int index, int attr);
    int FunUAttr(const char* method, int nodeClass, int attr, Tab<FzlRef*>& args, FzlRef*& out);

    // A number no other interpreter of the process has had (from 1).
    const unsigned long serial;
    KeywordThing* keyword = nullptr;
    Tab<FzlSymbol> symbols[kBuckets];
    CvxI* cvx = nullptr;
    char* scriptFile = nullptr;
    int line = 1;
    Tab<FzlSymbol> saves;
    RString importFile;
    FILE* inputFile = nullptr;
    FILE* auxInputFile = nullptr;
    Tab<FILE*> openFiles;
    Tab<FILE*> auxOpenFiles;
    FzlOutFile* outFile = nullptr;
    Tab<FzlOutFile*> outFiles;
    int flow = kFlowNone;
    int errorCount = 0;
    // Written by a progress dialog's thread while the script runs on another.
    std::atomic<int> pleaseCancel{0};
    Tab<FzlRef*> valueStack;
    FzlRef* returnValue = nullptr;
    char* taskName = nullptr;
    FzlRef* frameCell = nullptr;
    FzlRef* axisModeCell = nullptr;
    FzlRef* rotOrderCell = nullptr;
    int recalcSplines = 1;
    Tab<int> pendTrackers, pendLights, pendMeshes, pendPhases, pendExtras, pendPrepSets, pendSplines,
        pendObjects, pendNotes;

private:
    void ShowError(const char* format, int line, const char* msg);
    // toEngine and toScript of the axis mode in axisModeCell; a mode other
    // than 0, 1 and 2 counts as 0 (the engine's own axes).
    void Axes(Transform& toEngine, Transform& toScript);
    int RotOrder();
};
