#!/usr/bin/python3
"""Writes the test vectors of the number, financial and date functions from Python's
decimal, math and datetime.

    function_vectors.py SEED OUTPUT

Run at build time; the seed is written on the first line so that a failing case can be
drawn again. Each further line: FUNCTION PRECISION A B C EXPECTED TOLERANCE, tab-separated.
An operand is e: (an empty number), q: (not-a-number), n:DECIMAL or - (none). EXPECTED is
empty, nan, err:CODE, a decimal, or for Date Y-M-D. TOLERANCE is a decimal bound on the
difference (0: exact), or rel:DIGITS for a relative bound of that many significant digits.
"""
import datetime
import math
import random
import sys
from decimal import Decimal, localcontext, ROUND_DOWN, ROUND_FLOOR, ROUND_CEILING, ROUND_HALF_UP

seed = int(sys.argv[1])
rng = random.Random(seed)
out = open(sys.argv[2], 'w')
out.write('seed\t%d\n' % seed)


def digits(count):
    return ''.join(rng.choice('0123456789') for _ in range(count))


def decimal_text(int_digits, fract_digits, negative):
    whole = digits(int_digits).lstrip('0') or '0'
    fract = digits(fract_digits).rstrip('0')
    text = whole + ('.' + fract if fract else '')
    if negative and text != '0':
        text = '-' + text
    return text


def fmt(value):
    text = format(value, 'f')
    if '.' in text:
        text = text.rstrip('0').rstrip('.')
    return '0' if text in ('-0', '') else text


def row(function, precision, operands, expected, tolerance='0'):
    cells = list(operands) + ['-'] * (3 - len(operands))
    out.write('\t'.join([function, str(precision)] + cells + [expected, tolerance]) + '\n')


def unit(precision):
    return fmt(Decimal(1).scaleb(-precision))


# ---- rounding and cutting: exact ----
def quantize(x, places, mode):
    q = Decimal(1).scaleb(-places)
    with localcontext() as c:
        c.prec = 200
        return (x / q).quantize(Decimal(1), rounding=mode) * q


for _ in range(600):
    text = decimal_text(rng.randint(0, 24), rng.randint(0, 16), rng.random() < 0.5)
    x = Decimal(text)
    places = rng.randint(-10, 18)
    row('Round', 16, ['n:' + text, 'n:%d' % places], fmt(quantize(x, places, ROUND_HALF_UP)))
    row('Truncate', 16, ['n:' + text, 'n:%d' % places], fmt(quantize(x, places, ROUND_DOWN)))
    # Fractional places count by their whole part.
    row('Round', 16, ['n:' + text, 'n:%d.75' % places], fmt(quantize(x, places, ROUND_HALF_UP)))
    row('Int', 16, ['n:' + text], fmt(quantize(x, 0, ROUND_DOWN)))
    row('Floor', 16, ['n:' + text], fmt(quantize(x, 0, ROUND_FLOOR)))
    row('Ceiling', 16, ['n:' + text], fmt(quantize(x, 0, ROUND_CEILING)))
# Places far beyond the number's digits: nothing changes, or everything goes.
for places, expected in [(2 ** 31 - 1, '123.5'), (10 ** 12, '123.5'), (-(2 ** 31), '0'), (-10 ** 12, '0'),
                         (-400, '0'), (400, '123.5')]:
    row('Round', 16, ['n:123.5', 'n:%d' % places], expected)
    row('Truncate', 16, ['n:123.5', 'n:%d' % places], expected)
for function in ['Round', 'Truncate']:
    row(function, 16, ['e:', 'n:2'], 'empty')
    row(function, 16, ['q:', 'n:2'], 'nan')
    row(function, 16, ['n:2.5', 'e:'], '3' if function == 'Round' else '2')
for function in ['Int', 'Floor', 'Ceiling', 'Sign', 'Abs', 'Sqrt', 'Exp', 'Ln', 'Log', 'Lg', 'Sin', 'Cos', 'Tan',
                 'ATan', 'Degrees', 'Radians']:
    row(function, 16, ['e:'], 'empty')
    row(function, 16, ['q:'], 'nan')

# ---- roots, exponentials and logarithms: one unit of the last digit ----


def reference(function, x, precision):
    with localcontext() as c:
        c.prec = precision + 100
        if function == 'Sqrt':
            return x.sqrt()
        if function == 'Exp':
            return x.exp()
        if function == 'Ln':
            return x.ln()
        if function == 'Log':
            return x.log10()
        return x.ln() / Decimal(2).ln()


for precision, count in [(16, 150), (100, 25), (400, 6)]:
    for function in ['Sqrt', 'Exp', 'Ln', 'Log', 'Lg']:
        for _ in range(count):
            if function == 'Exp':
                text = decimal_text(rng.randint(0, 2), rng.randint(0, 16), rng.random() < 0.5)
            else:
                text = decimal_text(rng.randint(0, 12), rng.randint(0, 16), False)
                if Decimal(text) == 0:
                    text = '7'
            expected = reference(function, Decimal(text), precision)
            with localcontext() as c:
                c.prec = precision + 100
                expected = expected.quantize(Decimal(1).scaleb(-precision), rounding=ROUND_HALF_UP)
            row(function, precision, ['n:' + text], fmt(expected), unit(precision))
for function, text in [('Sqrt', '-4'), ('Ln', '0'), ('Ln', '-1'), ('Log', '-1'), ('Log', '0'), ('Lg', '0'),
                       ('Lg', '-0.5')]:
    row(function, 16, ['n:' + text], 'err:14')
for text in ['0', '1', '4', '2.25', '1000000', '0.0000000000000001', '1' + '0' * 300, '1' + '0' * 404]:
    row('Sqrt', 16, ['n:' + text], fmt(Decimal(text).sqrt()))
# Beyond the double's range the root starts from the power of one half.
with localcontext() as c:
    c.prec = 300
    for text in ['2' + '0' * 310, '3' + '0' * 360]:
        row('Sqrt', 16, ['n:' + text], fmt(Decimal(text).sqrt().quantize(Decimal('1e-16'), ROUND_HALF_UP)),
            '0.0000000000000001')
row('Exp', 16, ['n:0'], '1')
row('Ln', 16, ['n:1'], '0')
row('Log', 16, ['n:1000'], '3')
row('Lg', 16, ['n:1024'], '10')

# ---- trigonometry in doubles: 15 significant digits against math ----
# The argument reaches the double by a sum of its words, which may land one unit of the last
# place away from Python's correctly rounded float: the bound takes in what that unit moves
# the function by.
def trig_row(function, f, text):
    x = float(text)
    y = f(x)
    moved = 0.0
    for neighbour in (math.nextafter(x, math.inf), math.nextafter(x, -math.inf)):
        if abs(neighbour) <= 1 or f not in (math.asin, math.acos):
            moved = max(moved, abs(f(neighbour) - y))
    bound = max(abs(y) * 1e-15, moved * 1.5, 1e-300)
    row(function, 16, ['n:' + text], fmt(Decimal(repr(y))), format(Decimal(repr(bound)), 'f'))


for _ in range(200):
    text = decimal_text(rng.randint(0, 3), rng.randint(0, 12), rng.random() < 0.5)
    for function, f in [('Sin', math.sin), ('Cos', math.cos), ('Tan', math.tan), ('ATan', math.atan)]:
        trig_row(function, f, text)
    text = '%.12f' % rng.uniform(-0.999999, 0.999999)
    for function, f in [('ASin', math.asin), ('ACos', math.acos)]:
        trig_row(function, f, text)
for function, f in [('ASin', math.asin), ('ACos', math.acos)]:
    for text in ['2', '-1.5', '1.000001', '-1.0000000001']:
        row(function, 16, ['n:' + text], 'err:1218')
    row(function, 16, ['q:'], 'err:1218')
    row(function, 16, ['e:'], 'empty')
    for text in ['1', '-1', '0']:
        trig_row(function, f, text)
# Angle conversion takes pi at the number's digits and guard digits (18 fraction digits).
with localcontext() as c:
    c.prec = 60
    pi = Decimal('3.14159265358979323846264338327950288419716939937510582097494459').quantize(Decimal('1e-18'),
                                                                                            ROUND_HALF_UP)
    for text in ['180', '-45', '0.5', '123456.789', '3.1415926535897932', '-1.5707963267948966']:
        row('Radians', 16, ['n:' + text], fmt((Decimal(text) * pi / 180).quantize(Decimal('1e-18'), ROUND_HALF_UP)),
            '0.0000000000000001')
        row('Degrees', 16, ['n:' + text], fmt((Decimal(text) * 180 / pi).quantize(Decimal('1e-18'), ROUND_HALF_UP)),
            '0.0000000000000001')

# ---- factorials and combinations: exact ----
def digits_of(n):
    return len(str(n))


last_within = max(n for n in range(1, 400) if digits_of(math.factorial(n)) <= 405)
for n in list(range(0, 30)) + [100, 170, last_within, last_within + 1, 1000]:
    value = math.factorial(n)
    row('Factorial', 16, ['n:%d' % n], str(value) if digits_of(value) <= 405 else 'err:14')
for _ in range(120):
    n = rng.randint(0, 400)
    k = rng.randint(0, n)
    value = math.perm(n, k)
    row('Factorial', 16, ['n:%d' % n, 'n:%d' % k], str(value) if digits_of(value) <= 405 else 'err:14')
    # The falling factorial of the smaller count of factors bounds Combination.
    kk = min(k, n - k)
    row('Combination', 16, ['n:%d' % n, 'n:%d' % k],
        str(math.comb(n, k)) if digits_of(math.perm(n, kk)) <= 405 else 'err:14')
# The last falling factorial of 1000 within the bound and the first beyond.
k = max(k for k in range(0, 200) if digits_of(math.perm(1000, k)) <= 405)
for kk in (k, k + 1):
    value = math.perm(1000, kk)
    row('Factorial', 16, ['n:1000', 'n:%d' % kk], str(value) if digits_of(value) <= 405 else 'err:14')
    row('Combination', 16, ['n:1000', 'n:%d' % kk],
        str(math.comb(1000, kk)) if digits_of(value) <= 405 else 'err:14')
    row('Combination', 16, ['n:1000', 'n:%d' % (1000 - kk)],
        str(math.comb(1000, kk)) if digits_of(value) <= 405 else 'err:14')
for n, k in [('-1', None), ('2.5', None), ('5', '6'), ('5', '-1'), ('5', '2.5'), ('-3', '-5')]:
    row('Factorial', 16, ['n:' + n] + (['n:' + k] if k else []), 'err:14')
for n, k in [('2', '5'), ('5', '-1'), ('5', '2.5'), ('5.5', '2'), ('-3', '-5')]:
    row('Combination', 16, ['n:' + n, 'n:' + k], 'err:14')
row('Factorial', 16, ['e:'], '1')
row('Factorial', 16, ['n:5', 'e:'], '1')
row('Factorial', 16, ['q:'], 'nan')
row('Combination', 16, ['n:5', 'e:'], 'empty')
row('Combination', 16, ['e:', 'n:2'], 'empty')
row('Combination', 16, ['q:', 'n:2'], 'nan')

# ---- Pv, Pmt and Fv ----
def annuity(function, x, r, n):
    with localcontext() as c:
        c.prec = 120
        if r == 0:
            return x * n if function != 'Pmt' else (x / n if n != 0 else None)
        s = Decimal(1) + r
        factor = (Decimal(1) - s ** -n) / r
        if function == 'Pv':
            return x * factor
        if function == 'Pmt':
            return x / factor if factor != 0 else None
        return x * (s ** n - Decimal(1)) / r


for _ in range(300):
    x = Decimal(decimal_text(rng.randint(1, 6), rng.randint(0, 2), rng.random() < 0.2))
    r = Decimal(0) if rng.random() < 0.1 else (Decimal(rng.randint(-5000, 10000)) / 10000)
    if rng.random() < 0.2:
        n = Decimal(rng.randint(0, 4000)) / 4
    else:
        n = Decimal(rng.randint(0, 1000))
    if r == Decimal(-1):
        continue
    for function in ['Pv', 'Pmt', 'Fv']:
        value = annuity(function, x, r, n)
        if value is None:
            continue
        # The engine forms 1 + r and 1 - (1 + r)^-n at 16 fraction digits: the bound follows
        # the factor by which the result magnifies a unit of the 16th digit.
        with localcontext() as c:
            c.prec = 60
            if r == 0:
                bound = Decimal('1e-16')
            elif function == 'Fv':
                bound = (abs(x) * (abs(n) + 1) * ((Decimal(1) + r) ** n) + 1) * Decimal('1e-16') * 4
            else:
                bound = (abs(x) / abs(r) * (abs(n) + 1) + 1) * Decimal('1e-16') * 4
                if function == 'Pmt':
                    factor = (Decimal(1) - (Decimal(1) + r) ** -n) / r
                    bound = bound * abs(1 / factor) ** 2 + Decimal('1e-16')
            if abs(value) > Decimal('1e40'):
                continue
            expected = fmt(value.quantize(Decimal('1e-20')))
        row(function, 16, ['n:' + fmt(x), 'n:' + fmt(r), 'n:' + fmt(n)], expected, format(bound, 'f'))
for function, args, expected in [('Pv', ('100', '0', '12'), '1200'), ('Pmt', ('1200', '0', '12'), '100'),
                                 ('Fv', ('100', '0', '12'), '1200'), ('Fv', ('100', '0.1', '2'), '210')]:
    row(function, 16, ['n:' + a for a in args], expected)
with localcontext() as c:
    c.prec = 60
    row('Pv', 16, ['n:100', 'n:0.1', 'n:2'], fmt((Decimal(100) / Decimal('1.1') + Decimal(100) / Decimal('1.21'))
                                                 .quantize(Decimal('1e-18'))), '1e-16')
for function in ['Pv', 'Pmt', 'Fv']:
    row(function, 16, ['e:', 'e:', 'e:'], 'empty')
    row(function, 16, ['n:100', 'q:', 'n:2'], 'nan')
    row(function, 16, ['q:', 'n:0.1', 'n:2'], 'nan')

# ---- Date: months carried by floor division, days added with timedelta ----
def shifted_date(year, month, day):
    """The date of day `day` of month `month` of `year` (month 1..12), any year."""
    shift = 0
    while year + shift < 1000:
        shift += 400
    while year + shift > 8000:
        shift -= 400
    d = datetime.date(year + shift, month, 1) + datetime.timedelta(days=day - 1)
    return d.year - shift, d.month, d.day


def date_model(m, d, y):
    ranges = [x for x in (m, d, y) if x < -32768 or x > 32767]
    if ranges:
        return 'err:500'
    m, d, y = int(m), int(d), int(y)  # truncated toward zero
    if y == 0:
        return 'err:500'
    y += (m - 1) // 12
    m = (m - 1) % 12 + 1
    year, month, day = shifted_date(y, m, d)
    if year < 1 or year > 4000:
        return 'err:500'
    return '%d-%d-%d' % (year, month, day)


def part():
    r = rng.random()
    if r < 0.5:
        return Decimal(rng.randint(-40, 60))
    if r < 0.8:
        return Decimal(rng.randint(-32768, 32767))
    return Decimal(rng.randint(-3276800, 3276800)) / 100


for _ in range(800):
    m = part()
    d = part()
    y = Decimal(rng.choice([rng.randint(-5, 4005), rng.randint(1, 4000), rng.randint(-32768, 32767)]))
    if rng.random() < 0.2:
        y += Decimal(rng.randint(0, 99)) / 100
    row('Date', 16, ['n:' + fmt(m), 'n:' + fmt(d), 'n:' + fmt(y)], date_model(m, d, y))
for m, d, y in [(13, 1, 2000), (0, 1, 2000), (1, 0, 2000), (1, 32, 2000), (2, 29, 2000), (2, 29, 1900),
                (13, 1, 0), (1, 1, 0), (1, 1, 4000), (12, 31, 4000), (1, 1, 4001), (13, 1, 4000), (0, 1, 1),
                (1, 1, 32768), (32768, 1, 2000), (1, 32768, 2000), (-32768, 1, 4000), (1, -32768, 2000),
                (Decimal('1.9'), Decimal('1.9'), Decimal('2000.9')), (Decimal('32767.5'), 1, 2000),
                (Decimal('-12'), 1, 2000), (1, 1, 1), (0, 0, 0)]:
    row('Date', 16, ['n:' + fmt(Decimal(m)), 'n:' + fmt(Decimal(d)), 'n:' + fmt(Decimal(y))],
        date_model(Decimal(m), Decimal(d), Decimal(y)))
row('Date', 16, ['e:', 'e:', 'n:2000'], date_model(0, 0, 2000))
row('Date', 16, ['n:3', 'n:1', 'q:'], 'err:500')

# ---- Random: the generator's first values for three seeds ----
MASK = (1 << 64) - 1
for s in [0, 1, 1 << 63]:
    state = (s * 314159265358979325 + 823543) & MASK
    values = []
    for _ in range(1000):
        state = (state * 314159265358979325 + 823543) & MASK
        high = (state >> 32) & 0x7FFFFFFF
        v = high * 2.0 ** -31
        values.append(fmt(Decimal(format(v, '.20g'))))
    out.write('random\t%d\t%s\n' % (s, ' '.join(values)))
out.close()
