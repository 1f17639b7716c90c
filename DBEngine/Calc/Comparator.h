#pragma once
// Comparison of two texts by collation, one grapheme cluster at a time: each cluster of
// either text becomes a collation key of the left operand's locale and the walk stops at
// the first difference, so only the common prefix and one cluster more are keyed. Keys
// live on the stack; nothing is allocated per cluster.

#include "Support/Locale/Locale.h"

namespace Quarn {

class HBAbstractKey;
class Text;

class Comparator {
public:
    Comparator(const Text& first, const Text& second, const Locale& locale)
        : mFirst(&first), mSecond(&second), mLocale(locale) {}
    virtual ~Comparator() = default;

    // Runs the walk; the answer is then in mResult.
    void Process();
    // Process, then the answer.
    bool Run() {
        Process();
        return mResult;
    }

    const Text* mFirst;
    const Text* mSecond;
    Locale mLocale;
    bool mResult = false;

protected:
    // The next cluster boundaries of the two texts (kNoPosition at the end): true when
    // this decides the comparison.
    virtual bool DoComparison(const unsigned long& next1, const unsigned long& next2) = 0;
    // The keys of the current clusters, the positions reached and the texts' lengths.
    virtual bool DoComparison(const HBAbstractKey& key1, const HBAbstractKey& key2, const unsigned long& position1,
                              const unsigned long& position2, const unsigned long& length1,
                              const unsigned long& length2) = 0;
};

class EqualityComparator : public Comparator {
public:
    using Comparator::Comparator;

protected:
    bool DoComparison(const unsigned long& next1, const unsigned long& next2) override;
    bool DoComparison(const HBAbstractKey& key1, const HBAbstractKey& key2, const unsigned long& position1,
                      const unsigned long& position2, const unsigned long& length1,
                      const unsigned long& length2) override;
};

class LessThanComparator : public Comparator {
public:
    using Comparator::Comparator;

protected:
    bool DoComparison(const unsigned long& next1, const unsigned long& next2) override;
    bool DoComparison(const HBAbstractKey& key1, const HBAbstractKey& key2, const unsigned long& position1,
                      const unsigned long& position2, const unsigned long& length1,
                      const unsigned long& length2) override;
};

}  // namespace Quarn
