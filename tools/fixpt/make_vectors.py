#!/usr/bin/env python3
"""Writes the differential test vectors of FixPt from Python's decimal module.

    tools/fixpt/make_vectors.py > tools/fixpt/FixPtVectors.txt

The output is checked in beside this script and read by the FixPt tests.
Each line: OP PRECISION A B EXPECTED ("-" for an unused B). EXPECTED carries the
precision plus two guard digits after the point, as FixPt keeps them:
  add, sub  exact;
  mul       cut toward zero (FixPt cuts products, the guard digits absorb it);
  div, ln, exp, pow  rounded half up (FixPt rounds half away from zero; on
            magnitudes the two agree);
  powneg    a base in (0, 1) to a negative integer power, rounded half up, or
            "nan" when the power has more than 45 integer words;
  mod       A - B * floor(A / B), exact; divint  floor(A / B), exact;
  pv        the present value of payment A at rate and periods B ("RATE/PERIODS"):
            A * (1 - (1 + RATE) ** -PERIODS) / RATE, rounded half up.
"""
import random
from decimal import Decimal, localcontext, ROUND_DOWN, ROUND_FLOOR, ROUND_HALF_UP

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


def scaled(a, b):
    """a and b as integers over one power of ten."""
    places = max(-Decimal(a).as_tuple().exponent, -Decimal(b).as_tuple().exponent, 0)
    with localcontext() as ctx:
        ctx.prec = 5000
        return int(Decimal(a).scaleb(places)), int(Decimal(b).scaleb(places)), places


def remainders():
    # a generator of its own, so that the vectors above stay as they were
    global rng
    rng = random.Random(20261217)
    cases = [('-0.00000000009', '36972600999352255.6355'), ('7', '3'), ('-7', '3'), ('7', '-3'),
             ('-7', '-3'), ('0.5', '0.25'), ('1', '0.0000000000000001')]
    for _ in range(40):
        a, b = operand(16, 20), '0'
        while Decimal(b) == 0:
            b = operand(16, rng.choice((0, 3, 20)))
        cases.append((a, b))
    # quotients a hair below or above an integer: a rounded quotient would cross it
    for _ in range(12):
        b = number(rng.randint(1, 6), rng.randint(1, 16))
        if Decimal(b) == 0:
            b = '3'
        k = Decimal(rng.randint(1, 10**6))
        tiny = Decimal(1).scaleb(-16) * rng.choice((1, -1))
        with localcontext() as ctx:
            ctx.prec = 200
            a = Decimal(b) * k + tiny
        cases.append((text(a), b))
    for a, b in cases:
        x, y, places = scaled(a, b)
        q = x // y
        emit('divint', 16, a, b, Decimal(q))
        with localcontext() as ctx:
            ctx.prec = 5000
            emit('mod', 16, a, b, Decimal(x - y * q).scaleb(-places))


def negative_powers():
    global rng
    rng = random.Random(20261218)
    cases = [('0.5', -60), ('0.1', -30), ('0.0000000000009', -14), ('0.9', -200), ('0.999', -200)]
    for _ in range(60):
        zeros = rng.choice((0, 0, 1, 2, 5))
        digits = ''.join(rng.choice('0123456789') for _ in range(rng.randint(1, 16))).rstrip('0') or '3'
        x = '0.' + '0' * zeros + digits
        cases.append((x, -rng.randint(1, 200)))
    for p in (16, 40):
        g = p + 2
        for x, y in cases:
            with localcontext() as ctx:
                ctx.prec = 3000
                value = Decimal(x) ** y
            if value >= Decimal(10) ** 405:
                print('powneg', p, x, y, 'nan')
                continue
            emit('powneg', p, x, str(y), quantize(value, g, ROUND_HALF_UP))


def present_values():
    global rng
    rng = random.Random(20261219)
    cases = [('100', '-0.5', 1000), ('100', '-0.9', 300), ('1', '-0.25', 2000), ('100', '0.1', 2)]
    for _ in range(20):
        rate = '-0.' + ''.join(rng.choice('0123456789') for _ in range(rng.randint(1, 4)))
        if Decimal(rate) == 0:
            rate = '-0.3'
        cases.append((number(rng.randint(1, 3), rng.randint(0, 2)), rate, rng.randint(1, 600)))
    for payment, rate, periods in cases:
        with localcontext() as ctx:
            ctx.prec = 3000
            i = Decimal(rate)
            value = Decimal(payment) * (1 - (1 + i) ** -periods) / i
        if abs(value) >= Decimal(10) ** 400:
            continue
        emit('pv', 16, payment, rate + '/' + str(periods), quantize(value, 18, ROUND_HALF_UP))


def small_divisors():
    """Quotients by divisors far below 1 that carry many digits: the quotient has many
    integer digits and every one of them, and the guard digits, must be right."""
    global rng
    rng = random.Random(20261220)
    cases = [(16, '1', '0.0000000000001234567891'), (16, '1', '0.0000000000000000000000000000001'),
             (16, '-2', '0.000000000000000000000000000000000000000000123456789123456789')]
    for p in (16, 16, 16, 40, 400):
        for _ in range(12 if p == 16 else 4):
            zeros = rng.randint(1, 40)
            digits = ''.join(rng.choice('0123456789') for _ in range(rng.randint(2, 30))).rstrip('0') or '7'
            b = '0.' + '0' * zeros + digits
            if rng.random() < 0.5:
                b = '-' + b
            cases.append((p, operand(p, rng.choice((0, 3, 12))), b))
    for p, a, b in cases:
        with localcontext() as ctx:
            ctx.prec = 3000
            emit('div', p, a, b, quantize(Decimal(a) / Decimal(b), p + 2, ROUND_HALF_UP))


main()
remainders()
negative_powers()
present_values()
small_divisors()
