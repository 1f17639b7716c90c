#include "DBEngine/Calc/Comparator.h"

#include "DBEngine/Calc/CalcLocale.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Locale/International.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {

namespace {

constexpr unsigned char kClusterKeyCapacity = 30;

bool AtEnd(unsigned long position) { return TextBuffer::IsNoPosition(position); }

// The key of one cluster as the one sub-key of a 31-byte key.
void MakeClusterKey(HBKey<31>& key, const International& international, const TextBuffer& buffer,
                    unsigned long start, unsigned long next) {
    unsigned char length = kClusterKeyCapacity;
    international.MakeKey(key.mKeyString + 2, length, buffer, start, next - start, false, 1);
    if (length > kClusterKeyCapacity) length = kClusterKeyCapacity;
    key.mKeyString[0] = static_cast<unsigned char>(length + 1);
    key.mKeyString[1] = length;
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
    for (;;) {
        const unsigned long next2 = second.NextGrapheme(position2);
        const unsigned long next1 = first.NextGrapheme(position1);
        if (DoComparison(next1, next2)) return;
        MakeClusterKey(key2, *international, second, position2, next2);
        MakeClusterKey(key1, *international, first, position1, next1);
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
