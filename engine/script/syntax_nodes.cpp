/*
 * Builds the tree nodes that stand for parsed script code, and gives them their copying and their
 * printed labels. The factories pass their operands to one shared template, which fills in the
 * base fields and appends the children by position, so the order inside the braces is the layout
 * that code reading the children depends on. Copying goes through a second template that carries
 * over the operator code and text. The labels are written into a buffer the caller supplies.
 */
#include "engine/script/syntax_nodes.h"

#include <cstdio>
#include <initializer_list>

namespace {

// The insert index is read again on each pass, so operands land in list order: {cond, ifTrue,
// ifFalse} become children 0, 1 and 2. A null operand is inserted too, which keeps the later ones
// at their fixed index. opText is stored as a bare pointer, so the text must outlive the node and
// its clones.
template <typename T>
T* Node(Fizlet* f, int line, std::initializer_list<FzlRef*> operands, int code = 0, const char* opText = "") {
    T* n = new T;
    n->fizlet = f;
    n->line = line;
    n->code = code;
    n->opText = opText;
    n->Accommodate(static_cast<int>(operands.size()));
    for (FzlRef* c : operands) n->InsertChild(n->NumChildren(), c);
    return n;
}

// A deep copy: same class, interpreter, line, code and text; cloned children.
template <typename T>
FzlRef* CloneNode(T* src) {
    T* n = new T;
    // CloneFrom is inherited from FzlRef, which does not know these two SyntaxNode fields, so they
    // are copied here. Cached cells, such as paramCells or calleeCell, are not copied: a clone
    // starts with them empty and has to look them up itself.
    n->code = src->code;
    n->opText = src->opText;
    n->CloneFrom(src);
    return n;
}

void Label(char* buf, int size, const char* text) {
    // A size of zero or less leaves the buffer untouched; a negative one would otherwise turn into
    // a huge unsigned length. Longer text is cut and still terminated: size 5 turns "StmtList"
    // into "Stmt".
    if (size > 0) std::snprintf(buf, size, "%s", text);
}

}  // namespace

// Clone has to be generated per class, because CloneNode takes the type to create from the static
// type of this.
#define FZL_FIXED_LABEL(Cls, label)                  \
    FzlRef* Cls::Clone() { return CloneNode(this); } \
    void Cls::Name(char* buf, int size) { Label(buf, size, label); }

FZL_FIXED_LABEL(StmtListThing, "StmtList")
FZL_FIXED_LABEL(LocalDefThing, "LocalDef")
FZL_FIXED_LABEL(OutputterThing, "Outputter")
FZL_FIXED_LABEL(ForLoopThing, "ForLoop")
FZL_FIXED_LABEL(ForEachLoopThing, "ForEachLoop")
FZL_FIXED_LABEL(IfElseThing, "IfElse")
FZL_FIXED_LABEL(FunctionDefThing, "FunctionDef")
FZL_FIXED_LABEL(FunctionCallThing, "FunctionCall")
FZL_FIXED_LABEL(QuesComThing, "QuesCom")
FZL_FIXED_LABEL(SubscriptThing, "Subscript")
FZL_FIXED_LABEL(ListCountThing, "ListCount")
FZL_FIXED_LABEL(IndirNameThing, "IndirName")
FZL_FIXED_LABEL(EvalThing, "Eval")
FZL_FIXED_LABEL(OperatorNewThing, "OperatorNew")
FZL_FIXED_LABEL(OperatorDeleteThing, "OperatorDelete")
FZL_FIXED_LABEL(ConcatThing, "Concat")

#undef FZL_FIXED_LABEL

FzlRef* CtlFlowThing::Clone() { return CloneNode(this); }
void CtlFlowThing::Name(char* buf, int size) {
    // The code is printed as a decimal number here, not as a character as in the other labels that
    // show a code.
    if (size > 0) std::snprintf(buf, size, "CtlFlow %d", code);
}

FzlRef* AssgnOpThing::Clone() { return CloneNode(this); }
void AssgnOpThing::Name(char* buf, int size) {
    // The format adds the equals sign, so a code of '+' prints as "Op. +=".
    if (size > 0) std::snprintf(buf, size, "Op. %c=", code);
}

FzlRef* IncrOpThing::Clone() { return CloneNode(this); }
void IncrOpThing::Name(char* buf, int size) {
    if (size > 0) std::snprintf(buf, size, "IncrOp. %s", opText);
}

FzlRef* AttribThing::Clone() { return CloneNode(this); }
void AttribThing::Name(char* buf, int size) {
    if (size > 0) std::snprintf(buf, size, "Attrib %c", code);
}

FzlRef* BinryOpThing::Clone() { return CloneNode(this); }
void BinryOpThing::Name(char* buf, int size) {
    // Taken from opText because an operator such as "<<" does not fit in the single character that
    // code could print.
    if (size > 0) std::snprintf(buf, size, "Op. %s", opText);
}

FzlRef* CompareOpThing::Clone() { return CloneNode(this); }
void CompareOpThing::Name(char* buf, int size) {
    if (size > 0) std::snprintf(buf, size, "Op. %s", opText);
}

FzlRef* CondOpThing::Clone() { return CloneNode(this); }
void CondOpThing::Name(char* buf, int size) {
    // The one-character code is printed twice: '&' gives "Condit &&".
    if (size > 0) std::snprintf(buf, size, "Condit %c%c", code, code);
}

FzlRef* UnryOpThing::Clone() { return CloneNode(this); }
void UnryOpThing::Name(char* buf, int size) {
    if (size > 0) std::snprintf(buf, size, "UOp. %c", code);
}

// Starts without children; the statements have to be inserted afterwards.
StmtListThing* NewStmtList(Fizlet* f, int line) { return Node<StmtListThing>(f, line, {}); }
LocalDefThing* NewLocalDef(Fizlet* f, FzlRef* names, int line) {
    return Node<LocalDefThing>(f, line, {names});
}
OutputterThing* NewOutputter(Fizlet* f, FzlRef* expr, int line) {
    return Node<OutputterThing>(f, line, {expr});
}
EvalThing* NewEval(Fizlet* f, FzlRef* lvalue, int line) { return Node<EvalThing>(f, line, {lvalue}); }
OperatorNewThing* NewOperatorNew(Fizlet* f, FzlRef* operand, int line) {
    return Node<OperatorNewThing>(f, line, {operand});
}
OperatorDeleteThing* NewOperatorDelete(Fizlet* f, FzlRef* operand, int line) {
    return Node<OperatorDeleteThing>(f, line, {operand});
}
ListCountThing* NewObjListCount(Fizlet* f, FzlRef* operand, int line) {
    return Node<ListCountThing>(f, line, {operand});
}
IndirNameThing* NewIndirName(Fizlet* f, FzlRef* expr, int line) {
    return Node<IndirNameThing>(f, line, {expr});
}
AssgnOpThing* NewAssgnOp(Fizlet* f, FzlRef* target, int code, FzlRef* value, int line) {
    return Node<AssgnOpThing>(f, line, {target, value}, code);
}
AttribThing* NewAttribOp(Fizlet* f, FzlRef* object, int code, FzlRef* name, int line) {
    return Node<AttribThing>(f, line, {object, name}, code);
}
CondOpThing* NewCondOp(Fizlet* f, FzlRef* left, int code, FzlRef* right, int line) {
    return Node<CondOpThing>(f, line, {left, right}, code);
}
BinryOpThing* NewBinryOp(Fizlet* f, FzlRef* left, int code, const char* opText, FzlRef* right, int line) {
    return Node<BinryOpThing>(f, line, {left, right}, code, opText);
}
CompareOpThing* NewCompareOp(Fizlet* f, FzlRef* left, int code, const char* opText, FzlRef* right, int line) {
    return Node<CompareOpThing>(f, line, {left, right}, code, opText);
}
UnryOpThing* NewUnryOp(Fizlet* f, int code, FzlRef* operand, int line) {
    return Node<UnryOpThing>(f, line, {operand}, code);
}
// A null value still takes up child 0, so the node has one child either way.
CtlFlowThing* NewCtlFlow(Fizlet* f, int code, FzlRef* value, int line) {
    return Node<CtlFlowThing>(f, line, {value}, code);
}
IncrOpThing* NewIncrOp(Fizlet* f, int code, const char* opText, FzlRef* operand, int line) {
    return Node<IncrOpThing>(f, line, {operand}, code, opText);
}
ConcatThing* NewConcatOp(Fizlet* f, FzlRef* left, FzlRef* right, int line) {
    return Node<ConcatThing>(f, line, {left, right});
}
SubscriptThing* NewSubscript(Fizlet* f, FzlRef* container, FzlRef* index, int line) {
    return Node<SubscriptThing>(f, line, {container, index});
}
FunctionDefThing* NewFunctionDef(Fizlet* f, FzlRef* params, FzlRef* body, int line) {
    return Node<FunctionDefThing>(f, line, {params, body});
}
QuesComThing* NewQuesCom(Fizlet* f, FzlRef* cond, FzlRef* ifTrue, FzlRef* ifFalse, int line) {
    return Node<QuesComThing>(f, line, {cond, ifTrue, ifFalse});
}
ForEachLoopThing* NewForEachLoop(Fizlet* f, FzlRef* variable, FzlRef* list, FzlRef* body, int line) {
    return Node<ForEachLoopThing>(f, line, {variable, list, body});
}
// With init, cond and step all null, the body is still child 3.
ForLoopThing* NewForLoop(Fizlet* f, FzlRef* init, FzlRef* cond, FzlRef* step, FzlRef* body, int line) {
    return Node<ForLoopThing>(f, line, {init, cond, step, body});
}
// A null elseIfs keeps its place at index 2, so elseBody is child 3 with or without it.
IfElseThing* NewIfElse(Fizlet* f, FzlRef* cond, FzlRef* thenBody, FzlRef* elseIfs, FzlRef* elseBody,
                       int line) {
    return Node<IfElseThing>(f, line, {cond, thenBody, elseIfs, elseBody});
}
FunctionCallThing* NewFunctionCall(Fizlet* f, FzlRef* object, FzlRef* name, FzlRef* args, int line) {
    return Node<FunctionCallThing>(f, line, {name, args, object});
}
