#include "DBEngine/Calc/Comparator.h"

#include "DBEngine/Calc/CalcLocale.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Locale/International.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

#include <array>
#include <bitset>
#include <cstring>
#include <memory>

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

}  // namespace

void Comparator::Process() {
    const TextBuffer& first = mFirst->GetTextBuffer();
    const TextBuffer& second = mSecond->GetTextBuffer();
    const International* international = mLocale.GetInternational();
    if (!international) international = SystemLocaleValue().GetInternational();
    unsigned long position1 = 0, position2 = 0;
    const unsigned long length1 = first.GetLength(), length2 = second.GetLength();
    HBKey<31> key1, key2;
    UnitKeys* units = nullptr;
    for (;;) {
        const unsigned long next2 = second.NextGrapheme(position2);
        const unsigned long next1 = first.NextGrapheme(position1);
        if (DoComparison(next1, next2)) return;
        MakeClusterKey(key2, *international, units, second, position2, next2);
        MakeClusterKey(key1, *international, units, first, position1, next1);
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

}  // namespace Quarn
