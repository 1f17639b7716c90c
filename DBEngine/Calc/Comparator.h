#pragma once
// Comparison of two texts by collation, one grapheme cluster at a time: each cluster of
// either text becomes a collation key of the left operand's locale and the walk stops at
// the first difference, so only the common prefix and one cluster more are keyed. Keys
// live on the stack; nothing is allocated per cluster. Where both texts go on with
// clusters of one unit below U+0100, the walk compares those units by their place in the
// collation's order of such keys, without keying them, and keys again from where that stops.

#include "Support/Locale/Locale.h"

namespace Quarn {

class HBAbstractKey;
class International;
class Text;

class Comparator {
public:
    // The texts and the locale are held by reference: they outlive the comparator.
    Comparator(const Text& first, const Text& second, const Locale& locale)
        : mFirst(&first), mSecond(&second), mLocale(&locale) {}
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
    const Locale* mLocale;
    bool mResult = false;

private:
    // The walk from the given positions, each at a cluster's start.
    [[gnu::noinline]] void ProcessFrom(const International& international, unsigned long position1,
                                       unsigned long position2);

protected:
    // The next cluster boundaries of the two texts (kNoPosition at the end): true when
    // this decides the comparison.
    virtual bool DoComparison(const unsigned long& next1, const unsigned long& next2) = 0;
    // The keys of the current clusters, the positions reached and the texts' lengths.
    virtual bool DoComparison(const HBAbstractKey& key1, const HBAbstractKey& key2, const unsigned long& position1,
                              const unsigned long& position2, const unsigned long& length1,
                              const unsigned long& length2) = 0;
    // The current clusters' keys differ; firstBefore says the first text's comes first.
    virtual void Differ(bool firstBefore) = 0;
};

class EqualityComparator : public Comparator {
public:
    using Comparator::Comparator;

protected:
    bool DoComparison(const unsigned long& next1, const unsigned long& next2) override;
    bool DoComparison(const HBAbstractKey& key1, const HBAbstractKey& key2, const unsigned long& position1,
                      const unsigned long& position2, const unsigned long& length1,
                      const unsigned long& length2) override;
    void Differ(bool firstBefore) override;
};

class LessThanComparator : public Comparator {
public:
    using Comparator::Comparator;

protected:
    bool DoComparison(const unsigned long& next1, const unsigned long& next2) override;
    bool DoComparison(const HBAbstractKey& key1, const HBAbstractKey& key2, const unsigned long& position1,
                      const unsigned long& position2, const unsigned long& length1,
                      const unsigned long& length2) override;
    void Differ(bool firstBefore) override;
};

// Both answers of one walk: whether the first text comes before the second, after it, or
// the two are equal, as the less-than and equality comparators would tell them apart.
class OrderComparator : public Comparator {
public:
    using Comparator::Comparator;

    // -1, 0 or 1; mResult says the first comes before.
    int Order() {
        Process();
        return mOrder;
    }

protected:
    bool DoComparison(const unsigned long& next1, const unsigned long& next2) override;
    bool DoComparison(const HBAbstractKey& key1, const HBAbstractKey& key2, const unsigned long& position1,
                      const unsigned long& position2, const unsigned long& length1,
                      const unsigned long& length2) override;
    void Differ(bool firstBefore) override;

private:
    void Decide(int order) {
        mOrder = order;
        mResult = order < 0;
    }
    int mOrder = 0;
};

}  // namespace Quarn
