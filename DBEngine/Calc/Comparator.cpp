#include "DBEngine/Calc/Comparator.h"

#include "DBEngine/Calc/CalcLocale.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Locale/International.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Quarn {

namespace {

constexpr unsigned char kClusterKeyCapacity = 30;

bool AtEnd(unsigned long position) { return TextBuffer::IsNoPosition(position); }

// The keys of one-unit clusters below 256 in one collation. A cluster's key depends only on
// the collation (the locale's country code) and the cluster's units, so each is built once
// and kept for the thread; a text compared again and again (a constant against every
// record) then keys its clusters without the builder.
struct UnitKeys {
    int32_t country = -1;
    std::bitset<256> built;
    unsigned char lengths[256];
    unsigned char keys[256][kClusterKeyCapacity];
};

UnitKeys& UnitKeysOf(int32_t country) {
    constexpr size_t kTables = 4;
    thread_local std::array<std::unique_ptr<UnitKeys>, kTables> tables;
    thread_local size_t next = 0;
    for (const auto& table : tables)
        if (table && table->country == country) return *table;
    auto& table = tables[next++ % kTables];
    if (!table) table = std::make_unique<UnitKeys>();
    table->country = country;
    table->built.reset();
    return *table;
}

void SetClusterKey(HBKey<31>& key, unsigned char length) {
    key.mKeyString[0] = static_cast<unsigned char>(length + 1);
    key.mKeyString[1] = length;
}

// The key of one cluster as the one sub-key of a 31-byte key; `units` (of the comparison's
// collation, found on first need) holds the keys of one-unit clusters already built.
void MakeClusterKey(HBKey<31>& key, const International& international, UnitKeys*& units,
                    const TextBuffer& buffer, unsigned long start, unsigned long next) {
    const unsigned short* unit = next - start == 1 ? buffer.GetPointer(start, 1) : nullptr;
    const bool kept = unit && *unit < 256;
    if (kept) {
        if (!units) units = &UnitKeysOf(int32_t(international.GetCountryCode()));
        if (units->built[*unit]) {
            const unsigned char length = units->lengths[*unit];
            std::memcpy(key.mKeyString + 2, units->keys[*unit], length);
            SetClusterKey(key, length);
            return;
        }
    }
    unsigned char length = kClusterKeyCapacity;
    international.MakeKey(key.mKeyString + 2, length, buffer, start, next - start, false, 1);
    if (length > kClusterKeyCapacity) length = kClusterKeyCapacity;
    SetClusterKey(key, length);
    if (kept) {
        std::memcpy(units->keys[*unit], key.mKeyString + 2, length);
        units->lengths[*unit] = length;
        units->built.set(*unit);
    }
}

// The order of the keys of one-unit clusters below 256 in one collation: two such clusters'
// keys compare as their ranks do (equal keys, equal ranks). Built once for each collation
// from the keys the walk would build, and kept for the program; never changed once built.
struct UnitRanks {
    uint16_t rank[256];
};

UnitRanks* BuildUnitRanks(const International& international) {
    unsigned short all[256];
    for (unsigned u = 0; u < 256; ++u) all[u] = static_cast<unsigned short>(u);
    TextBuffer buffer;
    buffer.SetLatin1Units(all, 256);
    UnitKeys* units = nullptr;
    std::vector<HBKey<31>> keys(256);
    for (unsigned u = 0; u < 256; ++u) MakeClusterKey(keys[u], international, units, buffer, u, u + 1);
    uint16_t order[256];
    for (unsigned u = 0; u < 256; ++u) order[u] = static_cast<uint16_t>(u);
    std::stable_sort(order, order + 256, [&keys](uint16_t a, uint16_t b) { return keys[a].Compare(keys[b]) < 0; });
    auto ranks = std::make_unique<UnitRanks>();
    uint16_t rank = 0;
    for (unsigned i = 0; i < 256; ++i) {
        if (i > 0 && keys[order[i - 1]] != keys[order[i]]) ++rank;
        ranks->rank[order[i]] = rank;
    }
    return ranks.release();
}

// The ranks of the collation last asked for on this thread.
thread_local int32_t tLastRanksCountry = -1;
thread_local const UnitRanks* tLastRanks = nullptr;

[[gnu::noinline]] const UnitRanks& FindUnitRanks(const International& international, int32_t country) {
    static std::mutex mutex;
    static std::map<int32_t, std::unique_ptr<UnitRanks>> tables;
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<UnitRanks>& table = tables[country];
    if (!table) table.reset(BuildUnitRanks(international));
    tLastRanksCountry = country;
    tLastRanks = table.get();
    return *tLastRanks;
}

inline const UnitRanks& UnitRanksOf(const International& international) {
    const int32_t country = int32_t(international.GetCountryCode());
    if (tLastRanks && tLastRanksCountry == country) return *tLastRanks;
    return FindUnitRanks(international, country);
}

// Whether the unit before `after` is a cluster of its own, knowing the unit at `after`
// (0 at the end) without the cluster rules: the text holds only such clusters, or the next
// unit is below 256 and no line feed (after a carriage return it would join it).
bool EndsOwnCluster(const TextBuffer& buffer, unsigned long after, unsigned long length, unsigned short next) {
    return after >= length || buffer.OneCharGraphemesOnly() || (next < 256 && next != 0x0A);
}

}  // namespace

void Comparator::Process() {
    const TextBuffer& first = mFirst->GetTextBuffer();
    const TextBuffer& second = mSecond->GetTextBuffer();
    const International* international = mLocale->GetInternational();
    if (!international) international = SystemLocaleValue().GetInternational();
    unsigned long position1 = 0, position2 = 0;
    // Most texts lie whole in memory, and most comparisons are decided within their first
    // clusters of one unit below 256: those are walked by rank straight from the units, as
    // the walk below would walk them, and the walk goes on from where this stops.
    const unsigned short* const units1 = first.UnitsInPlace();
    const unsigned short* const units2 = second.UnitsInPlace();
    if (units1 && units2) {
        // The ranks are asked for before the walk, with little yet to keep across the call:
        // almost every walk here needs them at its first units.
        const UnitRanks* const ranks = &UnitRanksOf(*international);
        const unsigned long length1 = first.GetLength(), length2 = second.GetLength();
        const bool own1 = first.OneCharGraphemesOnly(), own2 = second.OneCharGraphemesOnly();
        unsigned short unit1 = units1[0], unit2 = units2[0];
        // Most comparisons are decided at their first units: each a cluster of its own below
        // 256, of another rank. Asked first, as the walk's first turn would ask it.
        if ((unit1 | unit2) < 256) {
            const uint16_t rank1 = ranks->rank[unit1], rank2 = ranks->rank[unit2];
            if (rank1 != rank2 && (length1 == 1 || own1 || (units1[1] < 256 && units1[1] != 0x0A)) &&
                (length2 == 1 || own2 || (units2[1] < 256 && units2[1] != 0x0A))) {
                Differ(rank1 < rank2);
                return;
            }
        }
        while (unit1 < 256 && unit2 < 256) {
            const unsigned long after1 = position1 + 1, after2 = position2 + 1;
            const unsigned short next1 = after1 < length1 ? units1[after1] : 0;
            const unsigned short next2 = after2 < length2 ? units2[after2] : 0;
            if (!(after1 >= length1 || own1 || (next1 < 256 && next1 != 0x0A)) ||
                !(after2 >= length2 || own2 || (next2 < 256 && next2 != 0x0A)))
                break;
            if (unit1 != unit2) {
                const uint16_t rank1 = ranks->rank[unit1], rank2 = ranks->rank[unit2];
                if (rank1 != rank2) {
                    Differ(rank1 < rank2);
                    return;
                }
            }
            position1 = after1;
            position2 = after2;
            if (after1 == length1 || after2 == length2) break;
            unit1 = next1;
            unit2 = next2;
        }
    }
    ProcessFrom(*international, position1, position2);
}

void Comparator::ProcessFrom(const International& international, unsigned long position1, unsigned long position2) {
    const TextBuffer& first = mFirst->GetTextBuffer();
    const TextBuffer& second = mSecond->GetTextBuffer();
    const unsigned long length1 = first.GetLength(), length2 = second.GetLength();
    HBKey<31> key1, key2;
    UnitKeys* units = nullptr;
    const UnitRanks* ranks = nullptr;
    for (;;) {
        // Clusters of one unit below 256 on both sides, compared by rank.
        if (position1 < length1 && position2 < length2) {
            unsigned short unit1 = first.GetChar(position1), unit2 = second.GetChar(position2);
            while (unit1 < 256 && unit2 < 256) {
                const unsigned long after1 = position1 + 1, after2 = position2 + 1;
                const unsigned short next1 = first.GetChar(after1), next2 = second.GetChar(after2);
                if (!EndsOwnCluster(first, after1, length1, next1) || !EndsOwnCluster(second, after2, length2, next2))
                    break;
                if (unit1 != unit2) {
                    if (!ranks) ranks = &UnitRanksOf(international);
                    const uint16_t rank1 = ranks->rank[unit1], rank2 = ranks->rank[unit2];
                    if (rank1 != rank2) {
                        Differ(rank1 < rank2);
                        return;
                    }
                }
                position1 = after1;
                position2 = after2;
                if (after1 == length1 || after2 == length2) break;
                unit1 = next1;
                unit2 = next2;
            }
        }
        const unsigned long next2 = second.NextGrapheme(position2);
        const unsigned long next1 = first.NextGrapheme(position1);
        if (DoComparison(next1, next2)) return;
        MakeClusterKey(key2, international, units, second, position2, next2);
        MakeClusterKey(key1, international, units, first, position1, next1);
        position1 = next1;
        position2 = next2;
        if (DoComparison(key1, key2, position1, position2, length1, length2)) return;
    }
}

bool EqualityComparator::DoComparison(const unsigned long& next1, const unsigned long& next2) {
    if (AtEnd(next1)) {
        mResult = AtEnd(next2);
        return true;
    }
    if (AtEnd(next2)) {
        mResult = false;
        return true;
    }
    return false;
}

bool EqualityComparator::DoComparison(const HBAbstractKey& key1, const HBAbstractKey& key2,
                                      const unsigned long& position1, const unsigned long& position2,
                                      const unsigned long& length1, const unsigned long& length2) {
    if (key1 != key2 || (position1 == length1 && position2 < length2)) {
        mResult = false;
        return true;
    }
    return false;
}

void EqualityComparator::Differ(bool) { mResult = false; }

bool LessThanComparator::DoComparison(const unsigned long& next1, const unsigned long& next2) {
    if (AtEnd(next1)) {
        mResult = !AtEnd(next2);
        return true;
    }
    return AtEnd(next2);
}

bool LessThanComparator::DoComparison(const HBAbstractKey& key1, const HBAbstractKey& key2, const unsigned long&,
                                      const unsigned long&, const unsigned long&, const unsigned long&) {
    const int order = key1.Compare(key2);
    if (order < 0) {
        mResult = true;
        return true;
    }
    return order > 0;
}

void LessThanComparator::Differ(bool firstBefore) { mResult = firstBefore; }

bool OrderComparator::DoComparison(const unsigned long& next1, const unsigned long& next2) {
    if (AtEnd(next1)) {
        Decide(AtEnd(next2) ? 0 : -1);
        return true;
    }
    if (AtEnd(next2)) {
        Decide(1);
        return true;
    }
    return false;
}

bool OrderComparator::DoComparison(const HBAbstractKey& key1, const HBAbstractKey& key2,
                                   const unsigned long& position1, const unsigned long& position2,
                                   const unsigned long& length1, const unsigned long& length2) {
    const int order = key1.Compare(key2);
    if (order != 0) {
        Decide(order < 0 ? -1 : 1);
        return true;
    }
    // The first text ends here and the second goes on: a cluster more, so the first comes
    // before.
    if (position1 == length1 && position2 < length2) {
        Decide(-1);
        return true;
    }
    return false;
}

void OrderComparator::Differ(bool firstBefore) { Decide(firstBefore ? -1 : 1); }

}  // namespace Quarn

