#!/usr/bin/python3
"""Writes the operator test vectors of the calculation value node from Python's decimal.

    operator_vectors.py SEED OUTPUT

Run at build time; the seed is written on the first line so that a failing case can be
drawn again. Each further line: OP A B EXPECTED, tab-separated. An operand is e: (an empty
number), q: (not-a-number), n:DECIMAL (a number) or t:TEXT (a text value). EXPECTED is
empty (the value stays empty), nan, err:CODE, or a decimal:
  add, sub          exact;
  mul, div, mod, pow  within one unit of the 16th fraction digit;
  idiv              floor(A / B) of the quotient at 16 fraction digits, exact;
  lt le eq ne gt ge 1 or 0 (numbers only: a text operand compares as text).
Then one line per Japanese era: era NUMBER YEAR-MONTH-DAY ORDINAL, its first day and that
day's ordinal (day 1 is 0001-01-01).
"""
import datetime
import random
import sys
from decimal import Decimal, localcontext, ROUND_FLOOR, ROUND_HALF_UP

seed = int(sys.argv[1])
rng = random.Random(seed)


def digits(count):
    return ''.join(rng.choice('0123456789') for _ in range(count))


def decimal_text(int_digits, fract_digits, negative):
    whole = digits(int_digits).lstrip('0') or '0'
    fract = digits(fract_digits).rstrip('0')
    text = whole + ('.' + fract if fract else '')
    if negative and text != '0':
        text = '-' + text
    return text


def operand(numbers_only=False):
    r = rng.random()
    if r < 0.06:
        return 'e:', None
    if r < 0.10:
        return 'q:', 'nan'
    if r < 0.16:
        return 'n:0', Decimal(0)
    if not numbers_only and r < 0.24:
        text = decimal_text(rng.randint(1, 12), rng.randint(0, 6), rng.random() < 0.3)
        return 't:' + text, Decimal(text)
    if not numbers_only and r < 0.28:
        return 't:' + rng.choice(['abc', 'xyz', 'Q', 'none']), Decimal(0)
    text = decimal_text(rng.randint(0, 30), rng.randint(0, 16), rng.random() < 0.4)
    return 'n:' + text, Decimal(text)


def fmt(value):
    text = format(value, 'f')
    if '.' in text:
        text = text.rstrip('0').rstrip('.')
    return '0' if text in ('-0', '') else text


def arithmetic(op, a, b, av, bv):
    if a == 'e:' and b == 'e:':
        return 'empty'
    if av == 'nan' or bv == 'nan':
        return 'nan'
    x = av if av is not None else Decimal(0)
    y = bv if bv is not None else Decimal(0)
    with localcontext() as ctx:
        ctx.prec = 200
        if op == 'add':
            return fmt(x + y)
        if op == 'sub':
            return fmt(x - y)
        if op == 'mul':
            return fmt(x * y)
        if op in ('div', 'idiv'):
            if y == 0:
                return 'err:15'
            q = x / y
            if op == 'div':
                return fmt(q)
            # div floors the quotient as the division leaves it: 16 fraction digits and
            # two guard digits, the guard digits rounded away first.
            q = q.quantize(Decimal(10) ** -18, rounding=ROUND_HALF_UP)
            q = q.quantize(Decimal(10) ** -16, rounding=ROUND_HALF_UP)
            return fmt(q.to_integral_value(rounding=ROUND_FLOOR))
        if op == 'mod':
            if y == 0:
                return fmt(x)
            return fmt(x - y * (x / y).to_integral_value(rounding=ROUND_FLOOR))
    return None


def comparison(op, av, bv):
    x = Decimal(0) if av is None else av
    y = Decimal(0) if bv is None else bv
    nan_x, nan_y = x == 'nan', y == 'nan'
    eq = (nan_x and nan_y) if (nan_x or nan_y) else x == y
    lt = False if (nan_x or nan_y) else x < y
    le = lt or eq
    return {'eq': eq, 'ne': not eq, 'lt': lt, 'le': le, 'gt': not le, 'ge': not lt}[op]


out = open(sys.argv[2], 'w')
out.write('seed\t%d\n' % seed)
for op in ('add', 'sub', 'mul', 'div', 'idiv', 'mod'):
    for _ in range(300):
        (a, av), (b, bv) = operand(), operand()
        if op == 'idiv' and rng.random() < 0.5:
            # Quotients near integers are where flooring goes wrong.
            b, bv = 'n:3', Decimal(3)
        out.write('%s\t%s\t%s\t%s\n' % (op, a, b, arithmetic(op, a, b, av, bv)))
for _ in range(200):
    # Powers: small integer exponents of any base, fractional ones of small positive bases.
    if rng.random() < 0.6:
        base = decimal_text(rng.randint(0, 8), rng.randint(0, 6), rng.random() < 0.4)
        exponent = str(rng.randint(0, 6))
    else:
        base = decimal_text(rng.randint(1, 6), rng.randint(0, 4), False)
        exponent = rng.choice(['0.5', '1.5', '0.25', '2.5', '-0.5'])
    if Decimal(base) == 0 and Decimal(exponent) <= 0:
        continue
    with localcontext() as ctx:
        ctx.prec = 120
        value = Decimal(base) ** Decimal(exponent)
    out.write('pow\tn:%s\tn:%s\t%s\n' % (base, exponent, fmt(value)))
out.write('pow\tn:-8\tn:0.5\terr:14\n')
for op in ('lt', 'le', 'eq', 'ne', 'gt', 'ge'):
    for _ in range(120):
        (a, av), (b, bv) = operand(True), operand(True)
        if rng.random() < 0.15:
            b, bv = a, av  # equal pairs
        out.write('%s\t%s\t%s\t%d\n' % (op, a, b, comparison(op, av, bv)))
for era, first in ((1, (1868, 9, 8)), (2, (1912, 7, 30)), (3, (1926, 12, 25)), (4, (1989, 1, 8)),
                   (5, (2019, 5, 1))):
    day = datetime.date(*first)
    out.write('era\t%d\t%s\t%d\n' % (era, day.isoformat(), day.toordinal()))
out.close()
