#pragma once
// The syntax-tree nodes the grammar's actions build. Operands are the
// children in a fixed order; a missing operand is a null child in its place.
// Literals and variable cells stand in the tree as themselves. Here nodes are
// built, cloned, printed and freed; what they compute is in expr_eval.cpp
// (expressions) and stmt_eval.cpp (statements, loops and functions).

#include "engine/script/fzlref.h"

// Every node carries its interpreter and line; the operator nodes also a code
// and a constant operator text.
class SyntaxNode : public FzlRef {
public:
    int code = 0;
    const char* opText = "";  // static text, never freed
};

#define FZL_SYNTAX_NODE(Cls, className, kind, ...)             \
    class Cls : public SyntaxNode {                            \
    public:                                                    \
        FzlRef* Clone() override;                              \
        FzlRef* Eval() override;                               \
        int Kind() override { return kind; }                   \
        const char* ClassName() override { return className; } \
        void Name(char* buf, int size) override;               \
        __VA_ARGS__                                            \
    }

FZL_SYNTAX_NODE(StmtListThing, "Statement List", kFzlStatement);
FZL_SYNTAX_NODE(LocalDefThing, "LocalDef", kFzlStatement);
FZL_SYNTAX_NODE(OutputterThing, "Outputter", kFzlStatement);
FZL_SYNTAX_NODE(ForLoopThing, "ForLoop", kFzlStatement);
FZL_SYNTAX_NODE(ForEachLoopThing, "ForEach", kFzlStatement);
FZL_SYNTAX_NODE(IfElseThing, "IfElse", kFzlStatement);
FZL_SYNTAX_NODE(CtlFlowThing, "CtlFlow", kFzlOperator);
// A definition finds its parameters' cells once, and a call without an
// object its callee's name and cell: the symbol table keeps every cell it
// has handed out for the interpreter's life, so they need no second lookup
// while the tree runs in the interpreter they were found in (its serial; a
// value kept in "Global" runs in later ones).
FZL_SYNTAX_NODE(FunctionDefThing, "FunctionDef", kFzlCallable,
                FzlRef* FunEval(const char* name, Tab<FzlRef*>& args, int line) override;
                Tab<FzlRef*> paramCells; unsigned long paramsFor = 0;);
FZL_SYNTAX_NODE(FunctionCallThing, "FunctionCall", kFzlCallable, RString callee; FzlRef* calleeCell = nullptr;
                unsigned long calleeFor = 0;);
FZL_SYNTAX_NODE(AssgnOpThing, "Assignment", kFzlOperator);
FZL_SYNTAX_NODE(IncrOpThing, "IncrOp", kFzlOperator);
FZL_SYNTAX_NODE(QuesComThing, "QuesCom", kFzlOperator);
FZL_SYNTAX_NODE(SubscriptThing, "Subscript", kFzlOperator, int Set(FzlRef* v) override;);
FZL_SYNTAX_NODE(ListCountThing, "ListCount", kFzlOperator);
FZL_SYNTAX_NODE(IndirNameThing, "IndirName", kFzlOperator);
FZL_SYNTAX_NODE(AttribThing, "Attrib", kFzlOperator, int Set(FzlRef* v) override;);
FZL_SYNTAX_NODE(EvalThing, "Eval", kFzlOperator);
FZL_SYNTAX_NODE(OperatorNewThing, "OperatorNew", kFzlOperator);
FZL_SYNTAX_NODE(OperatorDeleteThing, "OperatorDelete", kFzlOperator);
FZL_SYNTAX_NODE(BinryOpThing, "BinaryOp", kFzlOperator);
FZL_SYNTAX_NODE(CompareOpThing, "CompareOp", kFzlOperator);
FZL_SYNTAX_NODE(CondOpThing, "ConditionalOp", kFzlOperator);
FZL_SYNTAX_NODE(UnryOpThing, "UnaryOp", kFzlOperator);
FZL_SYNTAX_NODE(ConcatThing, "Concat", kFzlOperator);

#undef FZL_SYNTAX_NODE

// Factories: each returns a floating node holding its operands (referenced).
StmtListThing* NewStmtList(Fizlet* f, int line);
LocalDefThing* NewLocalDef(Fizlet* f, FzlRef* names, int line);
OutputterThing* NewOutputter(Fizlet* f, FzlRef* expr, int line);
EvalThing* NewEval(Fizlet* f, FzlRef* lvalue, int line);
OperatorNewThing* NewOperatorNew(Fizlet* f, FzlRef* operand, int line);
OperatorDeleteThing* NewOperatorDelete(Fizlet* f, FzlRef* operand, int line);
ListCountThing* NewObjListCount(Fizlet* f, FzlRef* operand, int line);
IndirNameThing* NewIndirName(Fizlet* f, FzlRef* expr, int line);
AssgnOpThing* NewAssgnOp(Fizlet* f, FzlRef* target, int code, FzlRef* value, int line);
AttribThing* NewAttribOp(Fizlet* f, FzlRef* object, int code, FzlRef* name, int line);
CondOpThing* NewCondOp(Fizlet* f, FzlRef* left, int code, FzlRef* right, int line);
BinryOpThing* NewBinryOp(Fizlet* f, FzlRef* left, int code, const char* opText, FzlRef* right, int line);
CompareOpThing* NewCompareOp(Fizlet* f, FzlRef* left, int code, const char* opText, FzlRef* right, int line);
UnryOpThing* NewUnryOp(Fizlet* f, int code, FzlRef* operand, int line);
CtlFlowThing* NewCtlFlow(Fizlet* f, int code, FzlRef* value, int line);
IncrOpThing* NewIncrOp(Fizlet* f, int code, const char* opText, FzlRef* operand, int line);
ConcatThing* NewConcatOp(Fizlet* f, FzlRef* left, FzlRef* right, int line);
SubscriptThing* NewSubscript(Fizlet* f, FzlRef* container, FzlRef* index, int line);
FunctionDefThing* NewFunctionDef(Fizlet* f, FzlRef* params, FzlRef* body, int line);
QuesComThing* NewQuesCom(Fizlet* f, FzlRef* cond, FzlRef* ifTrue, FzlRef* ifFalse, int line);
ForEachLoopThing* NewForEachLoop(Fizlet* f, FzlRef* variable, FzlRef* list, FzlRef* body, int line);
ForLoopThing* NewForLoop(Fizlet* f, FzlRef* init, FzlRef* cond, FzlRef* step, FzlRef* body, int line);
IfElseThing* NewIfElse(Fizlet* f, FzlRef* cond, FzlRef* thenBody, FzlRef* elseIfs, FzlRef* elseBody,
                       int line);
// Children in the order name, args, object.
FunctionCallThing* NewFunctionCall(Fizlet* f, FzlRef* object, FzlRef* name, FzlRef* args, int line);
