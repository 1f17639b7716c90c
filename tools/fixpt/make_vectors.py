#!/usr/bin/env python3
"""Writes the differential test vectors of FixPt from Python's decimal module.

    tools/fixpt/make_vectors.py > tools/fixpt/FixPtVectors.txt

The output is checked in beside this script and read by the FixPt tests.
Each line: OP PRECISION A B EXPECTED ("-" for an unused B). EXPECTED carries the
precision plus two guard digits after the point, as FixPt keeps them:
  add, sub  exact;
  mul       cut toward zero (FixPt cuts products, the guard digits absorb it);
  div, ln, exp, pow  rounded half up (FixPt rounds half away from zero; on
            magnitudes the two agree).
"""
import random
from decimal import Decimal, localcontext, ROUND_DOWN, ROUND_HALF_UP

rng = random.Random(20261216)


def number(int_digits, fract_digits, signed=True):
    whole = ''.join(rng.choice('0123456789') for _ in range(int_digits)) or '0'
    fract = ''.join(rng.choice('0123456789') for _ in range(fract_digits))
    text = whole.lstrip('0') or '0'
    if fract.rstrip('0'):
        text += '.' + fract
    if signed and rng.random() < 0.5 and Decimal(text) != 0:
        text = '-' + text
    return text


def operand(p, max_int):
    return number(rng.randint(0, max_int), rng.randint(0, p))


def quantize(value, places, rounding):
    with localcontext() as ctx:
        ctx.prec = 5000
        return value.quantize(Decimal(1).scaleb(-places), rounding=rounding)


def text(value):
    s = format(value, 'f')
    if '.' in s:
        s = s.rstrip('0').rstrip('.')
    if s in ('-0', ''):
        s = '0'
    return s


def emit(op, p, a, b, expected):
    print(op, p, a, b if b is not None else '-', text(expected))


def main():
    # at 800 digits only the four operations: the functions have no digits to work above
    for p, count, max_int in ((16, 40, 20), (400, 8, 60), (800, 6, 40)):
        g = p + 2
        with localcontext() as ctx:
            ctx.prec = 3000
            for _ in range(count):
                a, b = operand(p, max_int), operand(p, max_int)
                emit('add', p, a, b, Decimal(a) + Decimal(b))
                a, b = operand(p, max_int), operand(p, max_int)
                emit('sub', p, a, b, Decimal(a) - Decimal(b))
                a, b = operand(p, max_int // 2), operand(p, max_int // 2)
                emit('mul', p, a, b, quantize(Decimal(a) * Decimal(b), g, ROUND_DOWN))
                a = operand(p, max_int)
                b = '0'
                while Decimal(b) == 0:
                    # divisors of one word, of two words, and longer ones
                    kind = rng.randint(0, 2)
                    b = (number(rng.randint(1, 9), 0) if kind == 0 else
                         number(rng.randint(0, 3), rng.randint(1, 9)) if kind == 1 else operand(p, max_int))
                emit('div', p, a, b, quantize(Decimal(a) / Decimal(b), g, ROUND_HALF_UP))
            if p == 800:
                continue
            small = count if p == 16 else 5
            for _ in range(small):
                a = number(rng.randint(0, 12), rng.randint(0, p), signed=False)
                if Decimal(a) == 0:
                    a = '7'
                emit('ln', p, a, None, quantize(Decimal(a).ln(), g, ROUND_HALF_UP))
                a = number(rng.randint(0, 1), rng.randint(0, p))
                if rng.random() < 0.3:
                    a = number(2, rng.randint(0, 20))  # up to 99: many integer digits
                emit('exp', p, a, None, quantize(Decimal(a).exp(), g, ROUND_HALF_UP))
                x = number(1, rng.randint(1, min(p, 30)), signed=False)
                if Decimal(x) == 0:
                    x = '2.5'
                if rng.random() < 0.5:
                    y = str(rng.randint(-12, 12))
                else:
                    y = number(1, rng.randint(1, 6))
                emit('pow', p, x, y, quantize(Decimal(x) ** Decimal(y), g, ROUND_HALF_UP))


main()
