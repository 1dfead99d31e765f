# Random expressions of the numeric fields' grammar with their values as
# Python computes them. Python's "**" groups to the right and binds a leading
# sign after itself, so each expression is also written fully parenthesised,
# "^" left to right and every sign bound to its number or "@".
# Prints per line: expected, a blank, text, where expected is "error" when Python raises or
# gives a complex value or a power overflows.
import math
import random
import sys

seed, count, at = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
rnd = random.Random(seed)

LEVEL = {'+': 1, '-': 1, '*': 2, '/': 2, '^': 3}


def number():
    kind = rnd.randrange(6)
    if kind == 0:
        return str(rnd.randrange(0, 4))
    if kind == 1:
        return str(rnd.randrange(0, 100))
    if kind == 2:
        return '%d.%d' % (rnd.randrange(0, 20), rnd.randrange(0, 100))
    if kind == 3:
        return '.%d' % rnd.randrange(0, 1000)
    if kind == 4:
        return '%d.' % rnd.randrange(0, 10)
    return '%de%s%d' % (rnd.randrange(1, 10), rnd.choice(['', '+', '-']), rnd.randrange(0, 3))


def blank():
    return rnd.choice(['', '', '', ' ', '\t', '  '])


# A node is (level, text, python): level 4 for primaries.
def primary(depth):
    if depth > 0 and rnd.random() < 0.2:
        _, t, p = expr(depth - 1)
        return 4, '(' + blank() + t + blank() + ')', '(' + p + ')'
    sign = rnd.choice(['', '', '-', '+'])
    if rnd.random() < 0.2:
        t = sign + blank() + '@'
        p = '(%s%r)' % ('-' if sign == '-' else '', at)
    else:
        n = number()
        t = sign + blank() + n
        p = '(%sfloat(%r))' % ('-' if sign == '-' else '', n)
    return 4, t, p


def expr(depth):
    node = primary(depth)
    for _ in range(rnd.randrange(0, 4)):
        op = rnd.choice('+-*/^^')
        right = primary(depth)
        level = LEVEL[op]
        # Left operands of a lower level and right operands of the same or a
        # lower level need parentheses to keep their grouping.
        lt = node[1] if node[0] >= level else '(' + node[1] + ')'
        rt = right[1] if right[0] > level else '(' + right[1] + ')'
        pyop = '**' if op == '^' else op
        node = (level, lt + blank() + op + blank() + rt, '(' + node[2] + pyop + right[2] + ')')
    return node


written = 0
while written < count:
    _, text, py = expr(2)
    try:
        value = eval(py)
        if isinstance(value, float) and not math.isfinite(value):
            # A sum or product that overflows: the grammar judges only
            # powers and divisions, so such a text is left out.
            continue
        ok = isinstance(value, float)
    except (ZeroDivisionError, OverflowError):
        ok = False
    print('%s %s' % (repr(value) if ok else 'error', text))
    written += 1
