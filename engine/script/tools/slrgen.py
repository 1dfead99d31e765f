#!/usr/bin/python3
"""Parse-table generator of the script language.

Reads the grammar (fizlet.y: %token lines with codes, then the rules between
the two %% marks, actions not allowed) and writes the C++ tables the parse
driver runs:

  SLRGEN_ReduceInfo  {right-side length, left symbol} per rule, record 0 empty
  SLRGEN_Index       first action record of each state
  SLRGEN_Shift       {symbol, target} records grouped by state: terminals
                     (shift), then non-terminals (goto, negative codes), then
                     one {0, default} record: the rule of the state's completed
                     item, or -1 (syntax error)

The states are the canonical LR(0) item sets, numbered in the order they are
first reached (state 0 the start state, transitions taken in symbol order).
Where a state holds a completed item beside shifts, the shifts win for their
terminals and the reduction is the default for every other one; --kernels
lists the states where an SLR(1) construction would see a shift/reduce
conflict, with their kernel items as rule.dot.

  slrgen.py fizlet.y -o slr_tables.cpp
  slrgen.py fizlet.y --kernels
"""

import argparse
import re
import sys


def read_grammar(path):
    text = open(path, encoding="utf-8").read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    head, body, _ = text.split("%%", 2)
    tokens = {}
    for line in head.splitlines():
        line = line.strip()
        if line.startswith("%token"):
            words = line.split()[1:]
            for name, code in zip(words[0::2], words[1::2]):
                tokens[name] = int(code)
    rules = []
    lhs, syms = None, None
    words = re.findall(r"'[^']'|[A-Za-z_][A-Za-z_0-9]*|\S", body)
    for i, word in enumerate(words):
        if lhs is None:
            if not re.match(r"[A-Za-z_]", word) or i + 1 >= len(words) or words[i + 1] != ":":
                raise SystemExit("slrgen: a rule must begin with a name and ':', not %r" % word)
            lhs, syms = word, None
        elif syms is None:
            syms = []  # the ':'
        elif word in ("|", ";"):
            rules.append((lhs, syms))
            syms = []
            if word == ";":
                lhs, syms = None, None
        elif word.startswith("'"):
            syms.append(ord(word[1]))
        elif word in tokens:
            syms.append(tokens[word])
        elif re.match(r"[A-Za-z_]", word):
            syms.append(word)
        else:
            raise SystemExit("slrgen: unexpected text %r in a rule of %s" % (word, lhs))
    if lhs is not None:
        raise SystemExit("slrgen: the rules of %s do not end with ';'" % lhs)
    # Non-terminal codes -1, -2, ... in order of first appearance.
    codes = {}
    for lhs, syms in rules:
        for s in [lhs] + syms:
            if isinstance(s, str) and s not in codes:
                codes[s] = -(len(codes) + 1)
    for lhs, _ in rules:
        if lhs not in codes:
            raise SystemExit("slrgen: %s has no code" % lhs)
    undefined = set(codes) - set(lhs for lhs, _ in rules)
    if undefined:
        raise SystemExit("slrgen: no rules for " + ", ".join(sorted(undefined)))
    numbered = [(codes[lhs], [codes[s] if isinstance(s, str) else s for s in syms]) for lhs, syms in rules]
    return [None] + numbered  # rule 0 stands for no rule


def closure(rules, items):
    out = set(items)
    todo = list(items)
    while todo:
        r, d = todo.pop()
        rhs = rules[r][1]
        if d < len(rhs) and rhs[d] < 0:
            for q in range(1, len(rules)):
                if rules[q][0] == rhs[d] and (q, 0) not in out:
                    out.add((q, 0))
                    todo.append((q, 0))
    return frozenset(out)


def symbol_order(s):
    # Terminals ascending, then non-terminals -1, -2, ...
    return (0, s) if s > 0 else (1, -s)


def build(rules):
    start = closure(rules, [(1, 0)])
    states = [start]
    kernels = [frozenset([(1, 0)])]
    index = {start: 0}
    trans = []
    i = 0
    while i < len(states):
        by_sym = {}
        for r, d in states[i]:
            rhs = rules[r][1]
            if d < len(rhs):
                by_sym.setdefault(rhs[d], []).append((r, d + 1))
        edges = []
        for s in sorted(by_sym, key=symbol_order):
            k = frozenset(by_sym[s])
            c = closure(rules, k)
            if c not in index:
                index[c] = len(states)
                states.append(c)
                kernels.append(k)
            edges.append((s, index[c]))
        trans.append(edges)
        i += 1
    defaults = []
    for st in states:
        done = [r for r, d in st if d == len(rules[r][1])]
        if len(done) > 1:
            raise SystemExit("slrgen: a state completes rules %s" % done)
        defaults.append(done[0] if done else -1)
    return states, kernels, trans, defaults


def follow_sets(rules):
    nts = sorted(set(lhs for lhs, _ in rules[1:]), reverse=True)
    nullable = set()
    changed = True
    while changed:
        changed = False
        for lhs, rhs in rules[1:]:
            if lhs not in nullable and all(s < 0 and s in nullable for s in rhs):
                nullable.add(lhs)
                changed = True
    first = {n: set() for n in nts}
    changed = True
    while changed:
        changed = False
        for lhs, rhs in rules[1:]:
            for s in rhs:
                add = {s} if s > 0 else first[s]
                if not add <= first[lhs]:
                    first[lhs] |= add
                    changed = True
                if not (s < 0 and s in nullable):
                    break
    follow = {n: set() for n in nts}
    follow[rules[1][0]].add(0)  # end of input after the start symbol
    changed = True
    while changed:
        changed = False
        for lhs, rhs in rules[1:]:
            for i, s in enumerate(rhs):
                if s > 0:
                    continue
                add = set()
                rest_nullable = True
                for t in rhs[i + 1:]:
                    add |= {t} if t > 0 else first[t]
                    if not (t < 0 and t in nullable):
                        rest_nullable = False
                        break
                if rest_nullable:
                    add |= follow[lhs]
                if not add <= follow[s]:
                    follow[s] |= add
                    changed = True
    return follow


def slr_conflicts(rules, trans, defaults):
    follow = follow_sets(rules)
    out = []
    for s, edges in enumerate(trans):
        r = defaults[s]
        if r < 1:
            continue
        shifted = set(sym for sym, _ in edges if sym > 0)
        if shifted & follow[rules[r][0]]:
            out.append(s)
    return out


def emit(rules, trans, defaults, out):
    records = []
    index = []
    for s, edges in enumerate(trans):
        index.append(len(records))
        records.extend(edges)
        records.append((0, defaults[s]))
    w = out.write
    w("// Generated by engine/script/tools/slrgen.py from engine/script/fizlet.y; do not edit.\n")
    w("// %d rules, %d states, %d action records.\n\n" % (len(rules) - 1, len(trans), len(records)))
    w('#include "engine/script/slr_tables.h"\n\n// clang-format off\n')
    w("const int SLRGEN_ReduceInfo[%d][2] = {\n    {0, 0},\n" % len(rules))
    for lhs, rhs in rules[1:]:
        w("    {%d, %d},\n" % (len(rhs), lhs))
    w("};\n\nconst int SLRGEN_Index[%d] = {\n" % len(index))
    for i in range(0, len(index), 10):
        w("    " + " ".join("%d," % v for v in index[i:i + 10]) + "\n")
    w("};\n\nconst int SLRGEN_Shift[%d][2] = {\n" % len(records))
    for i in range(0, len(records), 6):
        w("    " + " ".join("{%d, %d}," % r for r in records[i:i + 6]) + "\n")
    w("};\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("grammar")
    ap.add_argument("-o", "--output", help="the C++ tables (default: standard output)")
    ap.add_argument("--kernels", action="store_true", help="list the SLR(1) conflict states' kernel items")
    args = ap.parse_args()
    rules = read_grammar(args.grammar)
    states, kernels, trans, defaults = build(rules)
    if args.kernels:
        for s in slr_conflicts(rules, trans, defaults):
            print("%d: %s" % (s, " ".join("%d.%d" % k for k in sorted(kernels[s]))))
        return 0
    if args.output:
        with open(args.output, "w", encoding="utf-8") as f:
            emit(rules, trans, defaults, f)
    else:
        emit(rules, trans, defaults, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
