#pragma once
// A value-list engine for tests: every list holds the values the test gives (compared
// unit for unit), or making an iterator is refused with the code the test sets. Installed
// for its lifetime; records the keys of the lists asked for.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/ValueLists/DBValueList.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn::ValueListTest {

inline std::u16string Units(const TextBuffer& text) {
    const unsigned long n = text.GetLength();
    return n ? std::u16string(reinterpret_cast<const char16_t*>(text.GetPointer(0, n)), n) : std::u16string();
}

class ScriptedValueLists : public DBValueListEngine {
public:
    class Iter : public DBValueListIter {
    public:
        Iter(const DBValueList& list, const DBCursor& cursor, DBDataType type, const Locale& locale,
             const std::set<std::u16string>& values)
            : DBValueListIter(list.GetFileUser(), cursor, unistring(1, u' '), type, locale, list.GetKey()),
              mValues(values) {}
        bool IsValuePresent(const Text& value) override { return mValues.count(Units(value.GetTextBuffer())) != 0; }

    private:
        const std::set<std::u16string>& mValues;
    };

    ScriptedValueLists() { mPrevious = Install(this); }
    ~ScriptedValueLists() override { Install(mPrevious); }
    ScriptedValueLists(const ScriptedValueLists&) = delete;
    ScriptedValueLists& operator=(const ScriptedValueLists&) = delete;

    DBError MakeIter(const DBValueList& list, const DBCursor& cursor, const HBSerialKey<5>&, DBDataType type,
                     const Locale& locale, bool, bool, std::unique_ptr<DBValueListIter>& iter) override {
        mLists.push_back(list.GetKey().GetSerialKeyValue());
        if (mRefuse) return mRefuse;
        iter = std::make_unique<Iter>(list, cursor, type, locale, mValues);
        return 0;
    }

    std::set<std::u16string> mValues;
    int mRefuse = 0;
    std::vector<uint64_t> mLists;

private:
    DBValueListEngine* mPrevious;
};

}  // namespace Quarn::ValueListTest
