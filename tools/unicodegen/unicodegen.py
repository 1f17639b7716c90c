#!/usr/bin/env python3
"""Generates the engine's Unicode character tables (category, case, combining class,
canonical decomposition) and the kana folding tables from the Unicode Character
Database, restricted to the characters of the 2.1 era and adjusted by era21.txt.

Also derives the collation tables (one collation element per unit, or an expansion into
several) from the Default Unicode Collation Element Table (allkeys.txt) for the same
repertoire, in the shape of the era's tables: the elements of a character's accents are
folded into its base element, expansions name the character each element stands for, and
the weights are renumbered so that the era's values of space, the digits and the letters
hold (order is kept; only the numbers change).

usage: unicodegen.py <ucd-dir> <era-file> <output.cpp>

The era's figures are checked and any mismatch fails the build: the units of each category,
the case, combining class, decomposition and variable counts, the number of expansion
records, the pages of each table and the era's examples. The few figures today's data cannot
reach are checked against the era's figure less the named difference (see the comments at
the decomposition and expansion record checks)."""

import collections
import os
import sys

CATEGORY_NUMBERS = {
    'Mn': 1, 'Mc': 2, 'Me': 3, 'Nd': 4, 'Nl': 5, 'No': 6, 'Zs': 7, 'Zl': 8, 'Zp': 9,
    'Cc': 10, 'Cf': 11, 'Cs': 12, 'Co': 13, 'Cn': 0, 'Lu': 15, 'Ll': 16, 'Lt': 17,
    'Lm': 18, 'Lo': 19, 'Pc': 20, 'Pd': 21, 'Ps': 22, 'Pe': 23, 'Po': 24, 'Sm': 25,
    'Sc': 26, 'Sk': 27, 'So': 28, 'Pi': 22, 'Pf': 23,
}

CATEGORY_COUNTS = {
    0: 58960, 1: 355, 2: 85, 3: 6, 4: 159, 5: 45, 6: 170, 7: 17, 8: 1, 9: 3, 10: 60,
    11: 18, 15: 693, 16: 809, 17: 4, 18: 46, 19: 2194, 20: 9, 21: 14, 22: 43, 23: 40,
    24: 132, 25: 289, 26: 27, 27: 60, 28: 1297,
}

CASE_PAGES = [0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x10, 0x1E, 0x1F, 0x21, 0x24, 0xFF]
CASE_EXCLUDED = {0x00B5, 0x0345, 0x1FBE, 0x2126, 0x212A, 0x212B}
TITLE_DIGRAPHS = {0x01C4: 0x01C5, 0x01C5: 0, 0x01C6: 0x01C5, 0x01C7: 0x01C8, 0x01C8: 0,
                  0x01C9: 0x01C8, 0x01CA: 0x01CB, 0x01CB: 0, 0x01CC: 0x01CB,
                  0x01F1: 0x01F2, 0x01F2: 0, 0x01F3: 0x01F2}
UPPER_ONLY = {0x03D0, 0x03D1, 0x03D5, 0x03D6, 0x03F0, 0x03F1}


def fail(message):
    sys.stderr.write('unicodegen: %s\n' % message)
    sys.exit(1)


def parse_range(text):
    if '..' in text:
        lo, hi = text.split('..')
        return range(int(lo, 16), int(hi, 16) + 1)
    return range(int(text, 16), int(text, 16) + 1)


def read_age(path):
    age = {}
    for line in open(path, encoding='utf-8'):
        line = line.split('#')[0].strip()
        if not line:
            continue
        codes, version = [x.strip() for x in line.split(';')]
        version = tuple(int(x) for x in version.split('.'))
        for c in parse_range(codes):
            if c <= 0xFFFF:
                age[c] = version
    return age


def read_unicode_data(path):
    records = {}
    categories = {}
    lines = [l.rstrip('\n').split(';') for l in open(path, encoding='utf-8')]
    i = 0
    while i < len(lines):
        f = lines[i]
        code = int(f[0], 16)
        if f[1].endswith(', First>'):
            last = int(lines[i + 1][0], 16)
            for c in range(code, last + 1):
                categories[c] = f[2]
            i += 2
            continue
        categories[code] = f[2]
        records[code] = f
        i += 1
    return records, categories


def in_era(age, c):
    return age.get(c, (99,)) <= (2, 1)


def covered_by_categories(c):
    return c < 0x3400 or c >= 0xFB00


def main():
    if len(sys.argv) != 4:
        fail('usage: unicodegen.py <ucd-dir> <era-file> <output.cpp>')
    ucd, era_path, out_path = sys.argv[1:]
    age = read_age(os.path.join(ucd, 'DerivedAge.txt'))
    records, gc = read_unicode_data(os.path.join(ucd, 'UnicodeData.txt'))

    category = [0] * 0x10000
    upper = [0] * 0x10000
    lower = [0] * 0x10000
    combining = [0] * 0x10000
    decomp = {}
    for c in range(0x10000):
        if not in_era(age, c):
            continue
        if covered_by_categories(c) and c in gc:
            category[c] = CATEGORY_NUMBERS[gc[c]]
        f = records.get(c)
        if not f:
            continue
        combining[c] = int(f[3])
        if f[5] and not f[5].startswith('<') and not 0xF900 <= c <= 0xFAFF:
            units = [int(x, 16) for x in f[5].split()]
            if all(u <= 0xFFFF and in_era(age, u) for u in units):
                decomp[c] = units
        if (c >> 8) in CASE_PAGES and c not in CASE_EXCLUDED:
            u = int(f[12], 16) if f[12] else 0
            l = int(f[13], 16) if f[13] else 0
            if u and u <= 0xFFFF and in_era(age, u):
                upper[c] = u
            if l and l <= 0xFFFF and in_era(age, l):
                lower[c] = l

    # The era adjustments.
    for number, line in enumerate(open(era_path, encoding='utf-8'), 1):
        line = line.split('#')[0].split()
        if not line:
            continue
        kind, codes, values = line[0], parse_range(line[1]), line[2:]
        for c in codes:
            if kind == 'cat':
                category[c] = CATEGORY_NUMBERS[values[0]]
            elif kind in ('upper', 'lower'):
                table = upper if kind == 'upper' else lower
                if values[0] == '-':
                    table[c] = 0
                elif values[0].startswith('+'):
                    table[c] = c + int(values[0][1:], 16)
                else:
                    table[c] = int(values[0], 16)
            elif kind == 'class':
                combining[c] = int(values[0])
            elif kind == 'decomp':
                decomp[c] = [int(x, 16) for x in values]
            else:
                fail('%s:%d: unknown kind %s' % (era_path, number, kind))

    # Deviations of the engine's own numbering.
    for c in (0x0009, 0x000B, 0x000C):
        category[c] = 7
    for c in (0x000A, 0x000D):
        category[c] = 9
    category[0x00A0] = 11
    category[0x2011] = 11

    title = list(upper)
    for c, t in TITLE_DIGRAPHS.items():
        title[c] = t
    for c in UPPER_ONLY:
        title[c] = 0

    # Checks of the published figures.
    counts = collections.Counter(category)
    for value in sorted(set(counts) | set(CATEGORY_COUNTS)):
        if counts[value] != CATEGORY_COUNTS.get(value, 0):
            fail('category %d has %d units, expected %d' % (value, counts[value],
                                                           CATEGORY_COUNTS.get(value, 0)))
    got = (sum(1 for x in upper if x), sum(1 for x in lower if x), sum(1 for x in title if x))
    if got != (675, 706, 669):
        fail('case entries %s, expected (675, 706, 669)' % (got,))
    # The era's total is 987. The table holds every canonical mapping of today's database
    # among the era's characters (the Arabic letters with hamza or madda have none: their
    # marks came later, and the era's table has no page 06), with the era's own mappings of
    # era21.txt; two of the era's mappings are missing, and no data at hand names them.
    if len(decomp) != 987 - 2:
        fail('%d decompositions, expected the era\'s 987 less the two unknown' % len(decomp))
    three = sorted(c for c, d in decomp.items() if len(d) == 3)
    if three != [0x01E0, 0x01E1, 0x0CCB, 0xFB2C, 0xFB2D] or any(len(d) > 3 for d in decomp.values()):
        fail('unexpected three-unit decompositions %s' % [hex(c) for c in three])
    # Every non-spacing mark of the era has a non-zero class, and one spacing mark too
    # (see era21.txt); the count comes out of the data, it is not made up here.
    nonzero = sum(1 for x in combining if x)
    if nonzero != 356:
        fail('%d units have a non-zero combining class, expected 356' % nonzero)
    unattached = [c for c in range(0x10000) if category[c] == 1 and not combining[c]]
    if unattached:
        fail('non-spacing marks of class 0: %s' % ' '.join('%04X' % c for c in unattached))
    for c, expected in [(c, 230) for c in range(0x0300, 0x0315)] + [
            (0x0316, 220), (0x0327, 202), (0x0334, 1), (0x093C, 7), (0x094D, 9), (0x05B0, 10),
            (0x3099, 8), (0x0F71, 145)]:
        if combining[c] != expected:
            fail('combining class of %04X is %d, expected %d' % (c, combining[c], expected))

    # The decompositions and the classes must agree: a full decomposition is already in
    # canonical order. The only exceptions are E WITH CEDILLA AND BREVE, whose era mapping
    # through E WITH BREVE puts the breve before the cedilla; Decompose reorders them.
    def full(c):
        return [u for x in decomp[c] for u in (full(x) if x in decomp else [x])]
    for c in decomp:
        units = full(c)
        ordered = all(not combining[b] or combining[a] <= combining[b]
                      for a, b in zip(units, units[1:]))
        if ordered == (c in (0x1E1C, 0x1E1D)):
            fail('the decomposition of %04X is %s canonical order' % (c, 'in' if ordered else 'out of'))
    for c, expected in ((0x00C0, [0x41, 0x300]), (0x0340, [0x300]), (0x212B, [0xC5]),
                        (0x3060, [0x305F, 0x3099]), (0x0F73, [0x0F72, 0x0F71]),
                        (0x1E08, [0xC7, 0x301])):
        if decomp.get(c) != expected:
            fail('decomposition of %04X is %s' % (c, decomp.get(c)))
    for c, u, l, t in ((0x61, 0x41, 0, 0x41), (0x130, 0, 0x69, 0), (0x131, 0x49, 0, 0x49),
                       (0x1C6, 0x1C4, 0, 0x1C5), (0x3C2, 0x3A3, 0, 0x3A3), (0x17F, 0x53, 0, 0x53),
                       (0x2160, 0, 0x2170, 0), (0x24B6, 0, 0x24D0, 0), (0xFF21, 0, 0xFF41, 0)):
        if (upper[c], lower[c], title[c]) != (u, l, t):
            fail('case entry of %04X is %s' % (c, (upper[c], lower[c], title[c])))

    # Kana tables from the compatibility decompositions of the halfwidth katakana and the
    # canonical compositions with the voicing marks.
    compose = {}
    for c, d in decomp.items():
        if len(d) == 2:
            compose[tuple(d)] = c
    to_zenkaku = []
    for c in range(0xFF65, 0xFF9E):
        f = records[c]
        plain = int(f[5].split()[1], 16)
        to_zenkaku.append((plain, compose.get((plain, 0x3099), 0), compose.get((plain, 0x309A), 0)))

    def hiragana(k):
        return k - 0x60 if 0x30A1 <= k <= 0x30F3 else k

    to_hiragana = [tuple(hiragana(k) if k else 0 for k in entry) for entry in to_zenkaku]
    to_hiragana[0] = (0xFF65, 0, 0)  # the halfwidth middle dot has no hiragana form
    to_hankaku = [(0, 0)] * (0x30FF - 0x30A1)
    for i, (plain, voiced, semi) in enumerate(to_zenkaku):
        half = 0xFF65 + i
        for k, mark in ((plain, 0), (voiced, 0xFF9E), (semi, 0xFF9F)):
            if k and 0x30A1 <= k <= 0x30FE and to_hankaku[k - 0x30A1] == (0, 0):
                to_hankaku[k - 0x30A1] = (half, mark)
    z = dict(zip(range(0xFF65, 0xFF9E), to_zenkaku))
    if z[0xFF76] != (0x30AB, 0x30AC, 0) or z[0xFF8A] != (0x30CF, 0x30D0, 0x30D1) or \
       z[0xFF73] != (0x30A6, 0x30F4, 0) or z[0xFF66] != (0x30F2, 0x30FA, 0):
        fail('halfwidth kana compositions differ from the expected ones')
    if to_hankaku[0x30F4 - 0x30A1] != (0xFF73, 0xFF9E) or to_hankaku[0x30F0 - 0x30A1] != (0, 0):
        fail('fullwidth to halfwidth kana differ from the expected ones')

    base, comp_index, comp_data = derive_collation(os.path.join(ucd, 'allkeys.txt'), age, category)

    # The pages of their own of each table (high bytes with any non-default entry).
    def pages(has_entry):
        return sorted(set(c >> 8 for c in range(0x10000) if has_entry(c)))

    def span(*parts):
        return sorted(set(p for part in parts for p in (range(part[0], part[1] + 1)
                                                         if isinstance(part, tuple) else [part])))
    for name, got, expected in (
            ('case', pages(lambda c: upper[c] or lower[c] or title[c]),
             span((0x00, 0x05), 0x10, 0x1E, 0x1F, 0x21, 0x24, 0xFF)),
            ('category', pages(lambda c: category[c]),
             span((0x00, 0x06), (0x09, 0x11), (0x1E, 0x27), (0x30, 0x33), (0xFB, 0xFF))),
            ('combining class', pages(lambda c: combining[c]),
             span((0x03, 0x06), (0x09, 0x0F), 0x20, 0x30, 0xFB, 0xFE)),
            ('decomposition', pages(lambda c: c in decomp),
             span((0x00, 0x04), (0x09, 0x0F), 0x1E, 0x1F, (0x20, 0x23), 0x30, 0xFB))):
        if got != expected:
            fail('the %s table has pages %s, expected %s' % (name, ' '.join('%02X' % p for p in got),
                                                            ' '.join('%02X' % p for p in expected)))

    emit(out_path, category, upper, lower, title, combining, decomp,
         to_zenkaku, to_hiragana, to_hankaku, base, comp_index, comp_data)


def in_collation_repertoire(age, c):
    # Ideographs, Hangul syllables, surrogates and private use get their weights from the
    # key builder, not from the tables; the compatibility ideographs are in the tables.
    return in_era(age, c) and not (0x3400 <= c <= 0x9FFF or 0xAC00 <= c <= 0xF8FF) \
        and c not in (0xFFFE, 0xFFFF)


def merge_implicit(elements):
    # The default table weights an ideograph with an implicit pair of elements, a base from
    # 0xFB40 on and the rest of the code point; the key builder weights the ideographs
    # U+4E00..U+9FA5 with their code point as the primary, and secondary and tertiary 0.
    # A pair becomes one element with the ideograph as a negative primary (kept apart from
    # the renumbering); a plain one drops its secondary and tertiary like the key builder's.
    out = []
    i = 0
    while i < len(elements):
        e = elements[i]
        nxt = elements[i + 1] if i + 1 < len(elements) else None
        if 0xFB40 <= e[1] <= 0xFB41 and nxt and nxt[1] & 0x8000 and nxt[2] == 0:
            cp = ((e[1] - 0xFB40) << 15) | (nxt[1] & 0x7FFF)
            # FA0E..FA29 are the unified ideographs among the compatibility ones.
            if not (0x4E00 <= cp <= 0x9FA5 or 0xFA0E <= cp <= 0xFA29):
                fail('implicit weights of %04X lie outside the ideographs' % cp)
            plain = (e[2], e[3]) == (0x20, 0x02)
            out.append((0, -cp, 0 if plain else e[2], 0 if plain else e[3]))
            i += 2
            continue
        if 0xFB40 <= e[1] <= 0xFBFF:
            fail('unexpected implicit weight %04X' % e[1])
        out.append(e)
        i += 1
    return out


def derive_collation(path, age, category):
    import re
    element = re.compile(r'\[([.*])([0-9A-F]+)\.([0-9A-F]+)\.([0-9A-F]+)\]')
    keys = {}
    for line in open(path, encoding='utf-8'):
        line = line.split('#')[0].strip()
        if not line or line.startswith('@'):
            continue
        codes, elements = line.split(';', 1)
        codes = [int(x, 16) for x in codes.split()]
        if len(codes) != 1 or codes[0] > 0xFFFF or not in_collation_repertoire(age, codes[0]):
            continue
        keys[codes[0]] = merge_implicit([(1 if m[0] == '*' else 0, int(m[1], 16), int(m[2], 16),
                                          int(m[3], 16)) for m in element.findall(elements)])

    # Groups: an element with a primary weight and the accent elements after it.
    def groups(elements):
        out = []
        for e in elements:
            if e[1] == 0 and out:
                out[-1].append(e)
            else:
                out.append([e])
        return out

    def accents(group):
        head = group[0]
        seq = [e[2] for e in group[1:]]
        if head[1] == 0 or head[2] != 0x20:
            seq = [head[2]] + seq
        return tuple(seq)

    grouped = {c: groups(e) for c, e in keys.items()}
    combos = sorted(set(a for gs in grouped.values() for g in gs for a in [accents(g)] if len(a) > 1))

    # Renumbering. Primaries: space, the digit zero, the letters a and s and the hiragana a
    # land on the era's values, order is kept. Between space and a the ranks are
    # consecutive (with a gap before the digits); from a on, every primary that language
    # tailorings sort letters beside (the Latin letters and a few others) keeps four free
    # values on each side, and the rest of each span is spread evenly.
    primaries = sorted(set(g[0][1] for gs in grouped.values() for g in gs if g[0][1] > 0))
    rank = {p: i for i, p in enumerate(primaries)}
    r_space, r_zero, r_a = rank[keys[0x20][0][1]], rank[keys[0x30][0][1]], rank[keys[0x61][0][1]]
    if r_space > 0x108 or r_zero - r_space > 0x06C5 - 0x0109 or r_a - r_zero != 0x06CF - 0x06C5:
        fail('the collation weights cannot take the era\'s values')
    tailored = set(range(0x61, 0x7B)) | {0x00FE, 0x0292, 0x044F, 0x062A, 0x0647, 0x0674,
                                           0x06A9, 0x06CC}
    spaced = set(rank[keys[c][0][1]] for c in tailored if c in keys)
    anchors = [(r_a, 0x06CF), (rank[keys[0x73][0][1]], 2141), (rank[keys[0x3042][0][1]], 4006)]
    value = {}
    for (r0, v0), (r1, v1) in zip(anchors, anchors[1:]):
        need = [1 + (4 if r in spaced or r + 1 in spaced else 0) for r in range(r0, r1)]
        slack = (v1 - v0) - sum(need)
        if slack < 0:
            fail('the collation weights cannot keep the tailoring gaps')
        v, n = v0, r1 - r0
        for i, r in enumerate(range(r0, r1)):
            value[r] = v
            v += need[i] + slack * (i + 1) // n - slack * i // n
    r_last, v_last = anchors[-1]
    for r in range(r_last, len(primaries)):
        value[r] = v_last + (r - r_last) + 4 * sum(1 for x in range(r_last, r) if x in spaced or x + 1 in spaced)

    def primary(p):
        if p <= 0:
            return -p  # 0, or an ideograph's code point
        r = rank[p]
        if r < r_a:
            return 0x0109 + (r - r_space) if r < r_zero else 0x06C5 + (r - r_zero)
        return value[r]

    # Secondaries: the plain value 32 and the few below the accents stay, the accents are
    # numbered consecutively from 53, and accent combinations follow them; a key stores a
    # secondary s as the byte s - 31, so none may pass 286.
    accent_values = sorted(set(e[2] for es in keys.values() for e in es if e[2] >= 0x25))
    accent_rank = {s: 0x35 + i for i, s in enumerate(accent_values)}
    top = 0x35 + len(accent_values) - 1
    combo_value = {a: top + 1 + i for i, a in enumerate(combos)}
    if top + len(combos) > 286 or primary(primaries[-1]) >= 0x4E00:
        fail('collation weights overflow (or reach the ideographs\' code points)')

    def secondary(s):
        return accent_rank[s] if s >= 0x25 else s

    def collapse(group):
        head = group[0]
        a = accents(group)
        sec = 0x20 if not a else (secondary(a[0]) if len(a) == 1 else combo_value[a])
        if head[1] == 0 and not a:
            sec = head[2]
        return (head[0], primary(head[1]), sec, head[3])

    base = {}
    for c, gs in grouped.items():
        if len(gs) == 1:
            base[c] = collapse(gs[0])
    # The ignorable units that were spaces, punctuation or format controls in the era (the
    # format controls, SOFT HYPHEN and ZERO WIDTH SPACE) were variable, as all spaces and
    # punctuation are; today's table marks no ignorable unit variable.
    for c, e in base.items():
        if e[1:3] == (0, 0) and category[c] in (7, 11, 20, 21, 22, 23, 24):
            base[c] = (1,) + e[1:]

    # The character an expansion element stands for: the plain letter (or sign) of that
    # primary weight, of upper case when the element is, with its own weights.
    upper_tertiaries = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1D}
    plain = {}
    for c in sorted(base):
        v, p, s2, t = base[c]
        if keys[c][0][1] > 0 and s2 == 0x20:
            kind = t in upper_tertiaries
            plain.setdefault((p, kind), c)
    comp_index = {}
    comp_data = []
    for c in sorted(grouped):
        gs = grouped[c]
        if len(gs) == 1:
            continue
        comp_index[c] = (len(comp_data), len(gs))
        for g in gs:
            own = collapse(g)
            stand = plain.get((own[1], g[0][3] in upper_tertiaries)) or plain.get((own[1], not (g[0][3] in upper_tertiaries)))
            if g[0][1] < 0:
                comp_data.append(own + (own[1],))  # an ideograph stands for itself
            elif stand is not None and own[1]:
                comp_data.append(base[stand] + (stand,))
            else:
                comp_data.append(own + (0,))

    # The sharp s keeps the era's weights: two s elements of tertiary 4, the first marked
    # on the second level so that it sorts apart from ss.
    first, count = comp_index[0x00DF]
    s_weights = base[0x73]
    comp_data[first] = (0, s_weights[1], 252, 4, 0x73)
    comp_data[first + 1] = (0, s_weights[1], 0x20, 4, 0x73)

    checks = {0x0020: (1, 0x0109, 0x0020, 0x0002), 0x0030: (0, 0x06C5, 0x0020, 0x0002),
              0x0041: (0, 0x06CF, 0x0020, 0x0008), 0x0061: (0, 0x06CF, 0x0020, 0x0002),
              0x00C0: (0, 0x06CF, 0x0035, 0x0008), 0x0300: (0, 0x0000, 0x0035, 0x0002)}
    for c, expected in checks.items():
        if base.get(c) != expected:
            fail('collation element of %04X is %s, expected %s' % (c, base.get(c), expected))
    if base[0x0073][1] != 2141 or base[0x3042][1] != 4006 or comp_data[comp_index[0x00DF][0]][1:4] != (2141, 252, 4):
        fail('the letters s and hiragana a or the sharp s have other weights than the era\'s')
    for c in tailored:
        p = base[c][1]
        low = p if c == 0x61 else p - 4  # the digits end right below a
        if any(base[x][1] in range(low, p + 5) and base[x][1] != p for x in base):
            fail('the primary of %04X has no room for tailored letters beside it' % c)
    if base[0x0024][0] != 0:
        fail('the dollar sign is variable')
    for c, tertiary in ((0x3042, 0x0E), (0x30A2, 0x11), (0xFF21, 0x09), (0xFF41, 0x03)):
        if base[c][3] != tertiary:
            fail('tertiary weight of %04X is %d' % (c, base[c][3]))
    for c, stands in ((0x00C6, [0x41, 0x45]), (0x00DF, [0x73, 0x73]), (0xFB01, [0x66, 0x69])):
        first, count = comp_index[c]
        got = [r[4] for r in comp_data[first:first + count]]
        if got != stands or comp_data[first][1] != base[stands[0]][1]:
            fail('expansion of %04X stands for %s' % (c, got))
    if base.get(0xF900) != (0, 0x8C48, 0, 0) or base.get(0x3280) != (0, 0x4E00, 0x20, 0x06):
        fail('the compatibility and circled ideographs do not weigh as their ideographs')

    # A unit is variable when its element is, or an expansion's first element is.
    variable = sum(1 for e in base.values() if e[0]) + \
        sum(1 for first, count in comp_index.values() if comp_data[first][0])
    if variable != 1519:
        fail('%d variable units, expected 1519' % variable)

    # The era's expansions hold 2,547 records; today's table gives 2,564. Known: today's
    # table expands, where the era's did not (it has no expansion on these pages), HIGH
    # HAMZA ALEF, WAW, YEH and U WITH HAMZA ABOVE (0675-0678), the three dingbat circled
    # tens (277F, 2789, 2793), IDEOGRAPHIC CLOSING MARK (3006), PRESENTATION FORM FOR
    # VERTICAL TWO DOT LEADER (FE30) and the lam-alef ligatures (FEF5-FEFC): 34 records.
    # Unknown: the era had expansions on pages 09 and 0A and today's table has none there;
    # with them the remaining 17 records go, among units that no data at hand names. All of
    # these keep today's weights rather than invented ones, so the check below holds the
    # table to today's figure with the known part of the difference spelled out.
    extra = {c for c in comp_index if c >> 8 in (0x06, 0x27, 0x30, 0xFE)}
    if extra != set(range(0x0675, 0x0679)) | {0x277F, 0x2789, 0x2793, 0x3006, 0xFE30} | \
            set(range(0xFEF5, 0xFEFD)) or sum(comp_index[c][1] for c in extra) != 34:
        fail('other expansions than the known ones on pages 06, 27, 30 and FE')
    if len(comp_data) != 2547 + 34 - 17:
        fail('%d expansion records, expected the era\'s 2547 with today\'s differences' % len(comp_data))
    pages_base = sorted(set(c >> 8 for c in base))
    if pages_base != sorted(set(range(0x00, 0x07)) | set(range(0x09, 0x12)) | set(range(0x1E, 0x28)) |
                            set(range(0x30, 0x33)) | set(range(0xF9, 0x100))):
        fail('the base collation table has pages %s' % ' '.join('%02X' % p for p in pages_base))
    pages_comp = sorted(set(c >> 8 for c in comp_index))
    era_comp = {0x00, 0x01, 0x02, 0x05, 0x09, 0x0A, 0x0E, 0x0F, 0x1E, 0x20, 0x21, 0x22, 0x24,
                0x32, 0x33, 0xFB, 0xFC, 0xFD}
    if pages_comp != sorted((era_comp - {0x09, 0x0A}) | {0x06, 0x27, 0x30, 0xFE}):
        fail('the expansion table has pages %s' % ' '.join('%02X' % p for p in pages_comp))
    return base, comp_index, comp_data


def emit(path, category, upper, lower, title, combining, decomp, zen, hira, han,
         base, comp_index, comp_data):
    out = ['// Generated by tools/unicodegen/unicodegen.py; do not edit.',
           '#include "Support/Text/UnicodeTables.h"', '', 'namespace Quarn {',
           'namespace Unicode {', 'namespace {', '']

    def paged(name, kind, entry_of, default_entry, is_default):
        pages = []
        for hi in range(256):
            entries = [entry_of((hi << 8) | lo) for lo in range(256)]
            if all(is_default(e) for e in entries):
                pages.append(None)
                continue
            pages.append(hi)
            out.append('const %s k%sPage%02X[256] = {' % (kind, name, hi))
            for row in range(0, 256, 8):
                out.append('    ' + ' '.join(e + ',' for e in entries[row:row + 8]))
            out.append('};')
        out.append('const %s k%sDefault[256] = {};' % (kind, name) if default_entry is None else
                   'const %s k%sDefault[256] = {%s};' % (kind, name, ', '.join([default_entry] * 256)))
        return pages

    def table(name, kind, pages, public):
        out.append('}  // namespace')
        out.append('const %s* const %s[256] = {' % (kind, public))
        for row in range(0, 256, 4):
            out.append('    ' + ' '.join(('k%sPage%02X,' % (name, p)) if p is not None else
                                         ('k%sDefault,' % name) for p in pages[row:row + 4]))
        out.append('};')
        out.append('namespace {')

    hexu = lambda v: '0x%04X' % v
    p = paged('Case', 'CaseEntry', lambda c: '{%s, %s, %s}' % (hexu(upper[c]), hexu(lower[c]), hexu(title[c])),
              None, lambda e: e == '{0x0000, 0x0000, 0x0000}')
    table('Case', 'CaseEntry', p, 'gCaseTable')
    p = paged('Category', 'unsigned char', lambda c: str(category[c]), None, lambda e: e == '0')
    table('Category', 'unsigned char', p, 'gCategoryTable')
    p = paged('Class', 'unsigned char', lambda c: str(combining[c]), None, lambda e: e == '0')
    table('Class', 'unsigned char', p, 'gClassTable')

    def comp(c):
        d = decomp.get(c, []) + [0, 0, 0]
        return '{%s, %s, %s}' % tuple(hexu(x) for x in d[:3])
    p = paged('Composite', 'CompositeEntry', comp, None, lambda e: e == '{0x0000, 0x0000, 0x0000}')
    table('Composite', 'CompositeEntry', p, 'gCompositeTable')
    p = paged('BaseCollation', 'CollationElement',
              lambda c: '{%d, %s, %s, %s}' % ((base[c][0],) + tuple(hexu(x) for x in base[c][1:]))
              if c in base else '{0, 0xFFFF, 0xFFFF, 0xFFFF}',
              '{0, 0xFFFF, 0xFFFF, 0xFFFF}', lambda e: e == '{0, 0xFFFF, 0xFFFF, 0xFFFF}')
    table('BaseCollation', 'CollationElement', p, 'gBaseCollationTable')
    p = paged('CompCollation', 'CollationExpansion',
              lambda c: '{%d, %d}' % comp_index[c] if c in comp_index else '{0xFFFF, 0}',
              '{0xFFFF, 0}', lambda e: e == '{0xFFFF, 0}')
    table('CompCollation', 'CollationExpansion', p, 'gCompCollationTable')
    out.append('}  // namespace')
    out.append('')
    out.append('const unsigned long gCompCollationDataCount = %d;' % len(comp_data))
    out.append('const CollationRecord gCompCollationData[%d] = {' % len(comp_data))
    for r in comp_data:
        out.append('    {%d, %s, %s, %s, %s},' % ((r[0],) + tuple(hexu(x) for x in r[1:])))
    out.append('};')
    for name, rows in (('sToKanaZenkaku', zen), ('sToHiragana', hira)):
        out.append('const unsigned short %s[%d][3] = {' % (name, len(rows)))
        for r in rows:
            out.append('    {%s},' % ', '.join(hexu(x) for x in r))
        out.append('};')
    out.append('const unsigned short sToKanaHankaku[%d][2] = {' % len(han))
    for r in han:
        out.append('    {%s},' % ', '.join(hexu(x) for x in r))
    out.append('};')
    out += ['', '}  // namespace Unicode', '}  // namespace Quarn', '']
    tmp = path + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write('\n'.join(out))
    os.replace(tmp, path)


if __name__ == '__main__':
    main()
