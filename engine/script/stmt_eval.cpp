// How a script runs: statement lists, local declarations, output, the
// conditional, loops, break / continue / return, user functions and calls.
//
// Scoping is dynamic: every name is one global cell. A local declaration or
// a parameter saves the cell's value and the end of the block or call puts
// it back, so code called meanwhile sees the new value.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/script/eval_support.h"
#include "engine/script/fizlet.h"
#include "engine/script/syntax_nodes.h"
#include "engine/script/values.h"

namespace {

char* CopyName(const char* s) {
    size_t n = std::strlen(s) + 1;
    char* out = static_cast<char*>(std::malloc(n));
    if (out) std::memcpy(out, s, n);
    return out;
}

// Puts back the values saved above depth, the latest first.
void RestoreSaves(Fizlet* f, int depth) {
    while (f->saves.Count() > depth) {
        FzlSymbol s = f->saves[f->saves.Count() - 1];
        f->saves.SetCount(f->saves.Count() - 1);
        if (s.name) f->Find(s.name)->Set(s.value);
        std::free(s.name);
        if (s.value) s.value->Release();
    }
}

// A control code that a loop ends on and keeps: return, or a shutdown.
bool EndsLoop(int flow) { return flow == kFlowReturn || flow > 9; }

// The loop's reaction to the pending code after a body: true to end.
bool AfterBody(Fizlet* f) {
    if (EndsLoop(f->flow)) return true;
    if (f->flow == kFlowBreak) {
        f->flow = kFlowNone;
        return true;
    }
    if (f->flow == kFlowContinue) f->flow = kFlowNone;
    return false;
}

void EvalAndSink(FzlRef* n) {
    if (n) FzlSink(n->Eval());
}

}  // namespace

FzlRef* StmtListThing::Eval() {
    Fizlet* f = fizlet;
    f->flow = kFlowNone;
    const int depth = f->saves.Count();
    for (int i = 0; i < children.Count(); ++i) {
        if (f->flow != kFlowNone || f->errorCount) break;
        EvalAndSink(children[i]);
    }
    RestoreSaves(f, depth);
    return nullptr;
}

FzlRef* LocalDefThing::Eval() {
    FzlRef* names = FzlKid(this, 0);
    if (!names) return nullptr;
    Fizlet* f = fizlet;
    RString name;
    for (int i = 0; i < names->NumChildren(); ++i) {
        FzlRef* id = names->Child(i);
        if (!id) continue;
        id->Str(name);
        FzlRef* cell = f->Find(name);
        FzlRef* current = cell->Eval();
        if (current) current->AddRef();
        f->saves.Append(FzlSymbol{CopyName(name), current});
        cell->Set(nullptr);
    }
    return nullptr;
}

FzlRef* OutputterThing::Eval() {
    FzlRef* c = FzlKid(this, 0);
    if (!c) return nullptr;
    char* text = c->Str(nullptr, 0);
    FzlOutFile* out = fizlet->outFile;
    if (text && out && out->fp) std::fwrite(text, 1, std::strlen(text), out->fp);
    std::free(text);
    return nullptr;
}

FzlRef* IfElseThing::Eval() {
    FzlRef* cond = FzlKid(this, 0);
    if (cond && cond->Dbl() != 0) {
        EvalAndSink(FzlKid(this, 1));
        return nullptr;
    }
    if (FzlRef* elifs = FzlKid(this, 2)) {
        for (int i = 0; i + 1 < elifs->NumChildren(); i += 2) {
            FzlRef* c = elifs->Child(i);
            if (!c) continue;
            if (c->Dbl() != 0) {
                EvalAndSink(elifs->Child(i + 1));
                return nullptr;
            }
        }
    }
    EvalAndSink(FzlKid(this, 3));
    return nullptr;
}

FzlRef* ForLoopThing::Eval() {
    Fizlet* f = fizlet;
    FzlRef* init = FzlKid(this, 0);
    FzlRef* cond = FzlKid(this, 1);
    FzlRef* step = FzlKid(this, 2);
    FzlRef* body = FzlKid(this, 3);
    f->flow = kFlowNone;
    EvalAndSink(init);
    while (true) {
        if (cond && cond->Dbl() == 0) break;
        if (f->errorCount) break;
        EvalAndSink(body);
        if (f->errorCount || AfterBody(f)) break;
        EvalAndSink(step);
        if (f->errorCount) break;
    }
    return nullptr;
}

FzlRef* ForEachLoopThing::Eval() {
    Fizlet* f = fizlet;
    FzlRef* variable = FzlKid(this, 0);
    FzlRef* listNode = FzlKid(this, 1);
    FzlRef* body = FzlKid(this, 2);
    f->flow = kFlowNone;
    FzlHold list(listNode ? listNode->Eval() : nullptr);
    if (!list) return nullptr;
    const int n = list->Count();
    for (int i = 1; i <= n; ++i) {
        FzlHold e(list->Elem(i, line));
        if (variable) variable->Set(e.get());
        if (f->errorCount) break;
        if (e && e->WillDelete()) continue;
        EvalAndSink(body);
        if (f->errorCount || AfterBody(f)) break;
    }
    return nullptr;
}

FzlRef* CtlFlowThing::Eval() {
    Fizlet* f = fizlet;
    if (FzlRef* c = FzlKid(this, 0)) {
        if (f->returnValue) f->returnValue->Release();
        f->returnValue = nullptr;
        FzlRef* v = c->Eval();
        if (v) v->AddRef();
        // The value's evaluation may have run a function, which clears the slot.
        if (f->returnValue) f->returnValue->Release();
        f->returnValue = v;
    }
    if (f->flow <= 9) f->flow = code;
    return nullptr;
}

FzlRef* FunctionDefThing::Eval() { return this; }

FzlRef* FunctionDefThing::FunEval(const char*, Tab<FzlRef*>& args, int at) {
    Fizlet* f = fizlet;
    FzlRef* params = FzlKid(this, 0);
    const int p = params ? params->children.Count() : 0;
    if (p != args.Count()) {
        f->ExecError("Wrong number of arguments supplied", at);
        return nullptr;
    }
    if (FzlStackNearlyFull()) {
        f->ExecError("Function calls nested too deeply", at);
        return nullptr;
    }
    if (paramsFor != f->serial) {
        paramsFor = f->serial;
        paramCells.ZeroCount();
        char name[kFzlNameSize];
        for (int i = 0; i < p; ++i) {
            FzlRef* id = params->children[i];
            FzlRef* cell = nullptr;
            if (id) {
                id->Str(name, sizeof name);
                cell = f->Find(name);
            }
            paramCells.Append(cell);
        }
    }
    // The body may replace the variable that holds this definition.
    FzlHold self(this);
    if (f->returnValue) f->returnValue->Release();
    f->returnValue = nullptr;
    FzlRef* few[8];
    std::vector<FzlRef*> many;
    FzlRef** saved = few;
    if (p > 8) {
        many.resize(p);
        saved = many.data();
    }
    for (int i = 0; i < p; ++i) {
        saved[i] = nullptr;
        FzlRef* cell = paramCells[i];
        if (!cell) continue;
        saved[i] = cell->Eval();
        if (saved[i]) saved[i]->AddRef();
        cell->Set(args[i]);
    }
    EvalAndSink(FzlKid(this, 1));
    for (int i = 0; i < p; ++i) {
        FzlRef* cell = paramCells[i];
        if (!cell) continue;
        cell->Set(saved[i]);
        if (saved[i]) saved[i]->Release();
    }
    // The copy is held while the slot lets go: a value whose copy is itself
    // (the "Cancellable" handle) may have no other holder left.
    FzlRef* result = CloneNZ(f->returnValue);
    if (result) result->AddRef();
    if (f->returnValue) f->returnValue->Release();
    f->returnValue = nullptr;
    if (f->flow <= 9) f->flow = kFlowNone;
    return FzlLoosen(result);
}

FzlRef* FunctionCallThing::Eval() {
    Fizlet* f = fizlet;
    FzlRef* nameNode = FzlKid(this, 0);
    FzlRef* argList = FzlKid(this, 1);
    FzlRef* objectNode = FzlKid(this, 2);
    if (calleeFor != f->serial) {
        calleeFor = f->serial;
        if (nameNode) nameNode->Str(callee);
        calleeCell = objectNode ? nullptr : f->Find(callee);
    }
    const char* name = callee;
    FzlHold object(objectNode ? objectNode->Eval() : nullptr);
    FzlRef* target = objectNode ? object.get() : calleeCell;
    const int raw = target ? target->RawArgs() : 0;
    Tab<FzlRef*> args;
    if (argList) {
        args.Reserve(argList->children.Count());
        for (FzlRef* a : argList->children) {
            if (a && !raw) {
                a = a->Eval();
                if (a) a->AddRef();
            }
            args.Append(a);
        }
    }
    FzlRef* result = nullptr;
    if (!target) {
        f->ExecError("Call to a non-function", line);
    } else if (std::strcmp(target->ClassName(), "Container") == 0 &&
               (target->NumChildren() == 0 || !target->Child(0))) {
        std::string msg =
            std::string("Call to an undefined function '") + static_cast<const char*>(name) + "'\n";
        f->ExecError(msg.c_str(), line);
    } else {
        result = target->FunEval(name, args, line);
    }
    // The result may be one of the arguments or part of the object.
    if (result) result->AddRef();
    if (!raw)
        for (FzlRef* a : args)
            if (a) a->Release();
    object.Reset(nullptr);
    return FzlLoosen(result);
}
