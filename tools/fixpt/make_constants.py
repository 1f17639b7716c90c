#!/usr/bin/env python3
"""Writes the decimal expansions that FixPt's logarithms, exponential and pi reduce
against, as base-10^9 words (integer word first, then nine fraction digits a word).

    tools/fixpt/make_constants.py > tools/fixpt/FixPtConstants.txt

The output is checked in beside this script; the build turns it into C++ arrays.
Each line: NAME WORD-COUNT word word ...
"""
import decimal
from decimal import Decimal, ROUND_DOWN, ROUND_HALF_UP

decimal.getcontext().prec = 2200


def pi():
    # Machin's formula: pi = 16 atan(1/5) - 4 atan(1/239).
    def atan_inv(n):
        x = Decimal(1) / n
        n2 = n * n
        total, term, k = x, x, 1
        while True:
            term /= -n2
            add = term / (2 * k + 1)
            if add == 0 or abs(add) < Decimal(10) ** -2150:
                break
            total += add
            k += 1
        return total
    return 16 * atan_inv(5) - 4 * atan_inv(239)


def words(value, digits, rounding):
    q = value.quantize(Decimal(1).scaleb(-digits), rounding=rounding)
    integer = int(q)
    fraction = str(q).split('.')[1] if '.' in str(q) else ''
    fraction = fraction.ljust(digits, '0')
    out = [integer]
    for i in range(0, digits, 9):
        out.append(int(fraction[i:i + 9].ljust(9, '0')))
    return out


ln2 = Decimal(2).ln()
ln10 = Decimal(10).ln()
table = [
    ('PiArray', words(pi(), 720, ROUND_HALF_UP)),
    ('Ln2Inv', words(1 / ln2, 801, ROUND_HALF_UP)),
    ('Ln10Inv', words(1 / ln10, 801, ROUND_DOWN)),
    ('Ln10', words(ln10, 801, ROUND_DOWN)),
    ('Ln2', words(ln2, 1953, ROUND_DOWN)),
]
for name, w in table:
    print(name, len(w), ' '.join(str(x) for x in w))
