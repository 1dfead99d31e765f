/*
 * Holds the interpreter's shared state and the services script objects call on it. Names hash into
 * buckets whose entries hold a reference to their value, and looking up an unknown name creates
 * its variable cell. Scene items are first only marked in lists, which PerformDeletes later works
 * through in one go. The Offer methods turn engine transforms, vectors and points into script
 * values, and Demangle leads back; the conversions read the axis mode from its cell anew at each
 * use. CloseIO ends the run's files and is also part of destruction.
 */
#include "engine/script/fizlet.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "engine/platform/files.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/scene/display_axes.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/values.h"

namespace {

// Degrees per radian (180 / pi), for the angles OfferTransform extracts.
constexpr double kDegrees = 57.29577951308232;
constexpr int kMessageStyle = 48;  // exclamation icon, OK button
constexpr int kObjectIdAttr = 58;

// The copy comes from malloc, so its owner must release it with free, not delete; null when the
// allocation fails.
char* CopyName(const char* s) {
    size_t n = std::strlen(s) + 1;
    char* out = static_cast<char*>(std::malloc(n));
    if (out) std::memcpy(out, s, n);
    return out;
}

bool IsStdStream(FILE* f) { return f == stdin || f == stdout || f == stderr; }

void CloseOut(FzlOutFile* o) {
    // Standard streams belong to the process: a record wrapping stdout loses its name and itself
    // here, but the stream stays open.
    if (o->fp && !IsStdStream(o->fp)) std::fclose(o->fp);
    std::free(o->name);
    delete o;
}

// The name after prefix, or null when name does not begin with it.
const char* AfterPrefix(const char* name, const char* prefix) {
    // Without a prefix the whole name counts. With prefix "w", "wrx" yields "rx", "rx" yields
    // null, and "w" yields an empty name, which no Offer method matches.
    if (!prefix || !*prefix) return name;
    size_t n = std::strlen(prefix);
    return std::strncmp(name, prefix, n) == 0 ? name + n : nullptr;
}

void SortAscending(Tab<int>& list) { std::sort(list.begin(), list.end()); }

}  // namespace

namespace {
// Atomic, because interpreters created on different threads must still draw distinct serials.
std::atomic<unsigned long> lastSerial{0};
}  // namespace

Fizlet::Fizlet(CvxI* app, int noUtf8) : serial(++lastSerial), cvx(app) {
    keyword = NewKeyword(this, 256, 0);
    // A new object starts with count 0; this reference keeps it until the destructor's Release.
    keyword->AddRef();
    if (!noUtf8) InstallUTF8();
}

Fizlet::~Fizlet() {
    for (FzlSymbol& s : saves) {
        std::free(s.name);
        if (s.value) s.value->Release();
    }
    saves.Free();
    CloseIO();
    keyword->Release();
    // These pointers carry references of their own beside the table's, so code that stores a cell
    // in them must call AddRef.
    for (FzlRef* c : {frameCell, axisModeCell, rotOrderCell})
        if (c) c->Release();
    // A variable can hold a tree that holds the variable again (a function
    // that calls itself): emptying every cell first breaks such cycles, so
    // everything the table holds goes with it.
    for (Tab<FzlSymbol>& bucket : symbols)
        for (FzlSymbol& s : bucket)
            if (ContainerObThing* cell = dynamic_cast<ContainerObThing*>(s.value)) cell->Set(nullptr);
    // Names and values may go only after the pass above: emptying one cell can release others, and
    // the table's references keep those alive while it runs.
    for (Tab<FzlSymbol>& bucket : symbols) {
        for (FzlSymbol& s : bucket) {
            std::free(s.name);
            if (s.value) s.value->Release();
        }
        bucket.Free();
    }
    for (FzlRef* v : valueStack)
        if (v) v->Release();
    if (returnValue) returnValue->Release();
    std::free(scriptFile);
    std::free(taskName);
}

int Fizlet::HashNum(const char* name) {
    int h = 0;
    // Reducing at every step keeps h below kBuckets in size, so the product cannot overflow. "ab"
    // gives 97, then 97 * 277 + 98 = 26967, and modulo 1277 that is bucket 150.
    for (const char* p = name; *p; ++p) h = (h * 277 + static_cast<signed char>(*p)) % kBuckets;
    // Bytes above 127 count as negative and the remainder keeps the sign, so a negative result is
    // shifted into 0..kBuckets - 1.
    return h < 0 ? h + kBuckets : h;
}

void Fizlet::Add(const char* name, FzlRef* value) {
    if (value) value->AddRef();
    // A cell remembers the first name it is entered under: the variable a
    // tree that names it stands for, in whichever interpreter runs the tree.
    if (ContainerObThing* cell = dynamic_cast<ContainerObThing*>(value))
        if (cell->name.Len() == 0) cell->name = name;
    symbols[HashNum(name)].Append(FzlSymbol{CopyName(name), value});
}

FzlRef* Fizlet::Find(const char* name) {
    for (FzlSymbol& s : symbols[HashNum(name)])
        if (std::strcmp(s.name, name) == 0) return s.value;
    // Entering the cell at first sight gives later lookups of the name the same variable. Add's
    // reference keeps it alive after the return.
    FzlRef* cell = NewContainerOb(this, line);
    Add(name, cell);
    return cell;
}

void Fizlet::DumpSym(FILE* f) {
    std::fprintf(f, "***Symbol Table Dump***\n");
    for (Tab<FzlSymbol>& bucket : symbols) {
        for (FzlSymbol& s : bucket) {
            std::fprintf(f, "Symbol %s:\n", s.name);
            if (s.value)
                s.value->PrintTree(f, 0);
            else
                std::fprintf(f, "Value is null\n");
        }
    }
    std::fprintf(f, "***End Symbol Table Dump***\n");
}

void Fizlet::SetPending(Tab<int>& list, int index, int flag) {
    int* at = std::find(list.begin(), list.end(), index);
    if (flag) {
        // Indexes stay in the order of marking; PerformDeletes sorts them.
        if (at == list.end()) list.Append(index);
    } else if (at != list.end()) {
        list.Delete(static_cast<int>(at - list.begin()), 1);
    }
}

int Fizlet::TestPending(Tab<int>& list, int index) {
    return std::find(list.begin(), list.end(), index) != list.end() ? 1 : 0;
}

void Fizlet::PerformDeletes() {
    for (Tab<int>* list : {&pendTrackers, &pendLights, &pendMeshes, &pendPhases, &pendExtras, &pendPrepSets,
                           &pendSplines, &pendObjects, &pendNotes})
        SortAscending(*list);
    // Without a scene the lists end up sorted and nothing is deleted.
    if (!cvx) return;
    CvxI& app = *cvx;
    // Each list from its highest index down, so no deletion moves an index still to come.
    for (int i = pendNotes.Count() - 1; i >= 0; --i) app.KillNote(pendNotes[i]);
    for (int i = pendPhases.Count() - 1; i >= 0; --i) app.DeletePhase(pendPhases[i]);
    if (pendTrackers.Count()) app.DeleteSelectedTrackers(&pendTrackers);
    for (int i = pendMeshes.Count() - 1; i >= 0; --i) app.KillMesh(pendMeshes[i]);
    for (int i = pendExtras.Count() - 1; i >= 0; --i) app.KillExtra(pendExtras[i]);
    for (int i = pendLights.Count() - 1; i >= 0; --i) app.KillLight(pendLights[i]);
    for (int i = pendPrepSets.Count() - 1; i >= 0; --i) app.DeletePrepSet(pendPrepSets[i]);
    for (int i = pendSplines.Count() - 1; i >= 0; --i) app.KillSpline(pendSplines[i]);
    if (pendObjects.Count()) {
        // Deleting objects shifts their indexes, so the active one is remembered by its id and
        // looked up again afterwards.
        RUID active = app.GetObjID(app.activeObj);
        app.SetActiveObject(0);
        app.SelectThing(nullptr);
        for (int i = pendObjects.Count() - 1; i >= 0; --i) {
            Pint o = pendObjects[i];
            app.DeleteObj(o);
        }
        app.ClearKeySelection();
        int found = app.FindIndexByRUID(active, kClassObject, kObjectIdAttr);
        // A negative index means the id was not found, as when the active object was itself
        // deleted; then nothing is reactivated.
        if (found >= 0) app.SetActiveObject(found);
    }
}

int Fizlet::Frame() { return frameCell ? FzlRound(frameCell->Dbl()) : 0; }

void Fizlet::SetTask(const char* name) {
    // The old name is freed before name is read, so callers must not pass taskName itself. Null or
    // empty text leaves no task name.
    std::free(taskName);
    taskName = name && *name ? CopyName(name) : nullptr;
}

void Fizlet::ShowError(const char* format, int at, const char* msg) {
    char text[kErrorTextSize];
    std::snprintf(text, sizeof text, format, at, msg ? msg : "");
    MessageBox(hMainWindow, text, "Fizlet Scripting", kMessageStyle);
    ++errorCount;
}

void Fizlet::SyntaxError(const char* msg) { ShowError("Syntax error, line %d, %s\n", line, msg); }

void Fizlet::ExecError(const char* msg, int at) { ShowError("Run-time error, line %d, %s\n", at, msg); }

// Pointers are nulled and lists emptied as their files close, so a second call, such as the
// destructor's after an explicit one, closes nothing twice.
void Fizlet::CloseIO() {
    for (FILE** in : {&inputFile, &auxInputFile}) {
        if (*in && *in != stdin) std::fclose(*in);
        *in = nullptr;
    }
    if (outFile) CloseOut(outFile);
    outFile = nullptr;
    for (Tab<FILE*>* list : {&openFiles, &auxOpenFiles}) {
        for (FILE* f : *list)
            if (f) std::fclose(f);
        list->ZeroCount();
    }
    for (FzlOutFile* o : outFiles) CloseOut(o);
    outFiles.ZeroCount();
}

// Only output files are touched; input files and the two open-file lists stay open until CloseIO.
void Fizlet::CloseAndDeleteFPO() {
    auto closeAndDelete = [](FzlOutFile* o) {
        // CloseOut frees the record and its name, so the name is copied first. A file without a
        // name is closed but not deleted.
        RString name = o->name ? o->name : "";
        CloseOut(o);
        if (name.Len()) DeleteFile(name);
    };
    if (outFile) closeAndDelete(outFile);
    outFile = nullptr;
    for (int i = outFiles.Count() - 1; i >= 0; --i) closeAndDelete(outFiles[i]);
    outFiles.ZeroCount();
}

int Fizlet::RotOrder() { return rotOrderCell ? FzlRound(rotOrderCell->Dbl()) : 0; }

void Fizlet::Axes(Transform& toEngine, Transform& toScript) {
    // The cell holds a script number: 1.6 rounds to mode 2, while 7 or a missing cell gives mode
    // 0.
    int mode = axisModeCell ? FzlRound(axisModeCell->Dbl()) : 0;
    // Only modes 0, 1 and 2 define a conversion; any other is the engine's own axes.
    if (mode < 0 || mode > 2) mode = 0;
    toEngine.SetIdentity();
    toScript.SetIdentity();
    if (cvx)
        cvx->GetAxes(&toEngine, &toScript, mode);
    else
        AxisTransforms(mode, &toEngine, &toScript);
}

FzlRef* Fizlet::OfferTransform(const Transform& t, const char* name, int flags, const char* prefix) {
    name = AfterPrefix(name, prefix);
    if (!name) return nullptr;
    int order = RotOrder();
    Transform T = t;
    if (flags & kFzlToScript) {
        Transform toEngine, toScript;
        Axes(toEngine, toScript);
        // Vectors multiply from the left, so factors apply left to right: script input goes to
        // engine axes, through t, and back to script axes. With kFzlOutputSide the input stays in
        // engine axes and only the result is converted.
        T = (flags & kFzlOutputSide) ? t * toScript : toEngine * t * toScript;
    }
    Vector a;
    // Angles come from the converted T, so they agree with the rows offered below. Orders other
    // than 1, 2 and 3 use ZXY.
    switch (order) {
        case 3:
            T.ToYXZ(a);
            break;
        case 2:
            T.ToZYX(a);
            break;
        case 1:
            T.ToXYZ(a);
            break;
        default:
            T.ToZXY(a);
    }
    a *= kDegrees;
    auto num = [this](double d) { return NewFzlDbl(this, d, 0); };
    if (!std::strcmp(name, "trans")) return NewFzlTransform(this, T, 0);
    if (!std::strcmp(name, "rowA")) return NewFzlVector(this, T.Row(0), 0);
    if (!std::strcmp(name, "rowB")) return NewFzlVector(this, T.Row(1), 0);
    if (!std::strcmp(name, "rowC")) return NewFzlVector(this, T.Row(2), 0);
    if (!std::strcmp(name, "rowP") || !std::strcmp(name, "vec")) return NewFzlVector(this, T.Offset(), 0);
    if (!std::strcmp(name, "ang")) return NewFzlVector(this, a, 0);
    if (!std::strcmp(name, "rx")) return num(a.x);
    if (!std::strcmp(name, "ry")) return num(a.y);
    if (!std::strcmp(name, "rz")) return num(a.z);
    // A leading p is optional: "px" and "x" both give the x offset. A bare "p" is left whole and
    // matches nothing.
    const char* p = name[0] == 'p' && name[1] ? name + 1 : name;
    if (!std::strcmp(p, "x")) return num(T.t[0]);
    if (!std::strcmp(p, "y")) return num(T.t[1]);
    if (!std::strcmp(p, "z")) return num(T.t[2]);
    // Matrix elements are named by row a..c and column x..z: "by" is r[1][1] and "cx" is r[2][0].
    if (std::strlen(name) == 2 && name[0] >= 'a' && name[0] <= 'c' && name[1] >= 'x' && name[1] <= 'z')
        return num(T.r[name[0] - 'a'][name[1] - 'x']);
    return nullptr;
}

FzlRef* Fizlet::OfferVector(const Vector& v, const char* name, int flags, const char* prefix) {
    name = AfterPrefix(name, prefix);
    if (!name) return nullptr;
    Vector w = v;
    if (flags & kFzlToScript) {
        Transform toEngine, toScript;
        Axes(toEngine, toScript);
        w = w * toScript;
    }
    // Taken after the conversion, which can flip signs: an axis reversal would otherwise turn a 4
    // into -4.
    if (flags & kFzlAbsolute) w = Vector(std::fabs(w.x), std::fabs(w.y), std::fabs(w.z));
    if (!std::strcmp(name, "vec")) return NewFzlVector(this, w, 0);
    if (!std::strcmp(name, "x")) return NewFzlDbl(this, w.x, 0);
    if (!std::strcmp(name, "y")) return NewFzlDbl(this, w.y, 0);
    if (!std::strcmp(name, "z")) return NewFzlDbl(this, w.z, 0);
    return nullptr;
}

// Points have no axes to convert, so the flags are ignored; u and v are the point's x and y.
FzlRef* Fizlet::OfferPoint(const PoinT& p, const char* name, int, const char* prefix) {
    name = AfterPrefix(name, prefix);
    if (!name) return nullptr;
    if (!std::strcmp(name, "pnt")) return NewFzlPoint(this, p, 0);
    if (!std::strcmp(name, "u")) return NewFzlDbl(this, p.x, 0);
    if (!std::strcmp(name, "v")) return NewFzlDbl(this, p.y, 0);
    return nullptr;
}

void Fizlet::Demangle(Transform& t, int flags) {
    Transform toEngine, toScript;
    Axes(toEngine, toScript);
    // Undoes OfferTransform's conversion, provided the flags agree on kFzlOutputSide. kFzlToScript
    // is not tested here: the conversion is unconditional, so call this only for values in script
    // axes.
    t = (flags & kFzlOutputSide) ? t * toEngine : toScript * t * toEngine;
}

void Fizlet::Demangle(Vector& v, int flags) {
    Transform toEngine, toScript;
    Axes(toEngine, toScript);
    v = v * toEngine;
    if (flags & kFzlAbsolute) v = Vector(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z));
}
