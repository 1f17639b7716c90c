#pragma once
// Record-by-record answers for finders no index serves: a tester reads every repetition of
// the finder's field in each record of a base, cuts it into words or values by the
// finder's scope, tests each piece and decides per record whether it joins the result.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Locale/Locale.h"

namespace Quarn {

class DBAbstractRidList;
class DBFileUser;
class DBFinder;
class International;
class Task;
class TextBuffer;

class RecordTester {
public:
    RecordTester(const DBFileUser& fileUser, const DBFinder& finder, DBAbstractRidList& result);
    RecordTester(const RecordTester&) = delete;
    RecordTester& operator=(const RecordTester&) = delete;
    virtual ~RecordTester();

    // Tests every record of base; 1 when the task stops, 100 when the file goes away.
    DBError ProcessRecords(const DBAbstractRidList& base, Task& task);

protected:
    virtual void Initialize();
    virtual void BeforeRecord() {}
    // One piece (a word, a value or the whole repetition); true ends the record's testing.
    virtual bool PerValue(const TextBuffer& text) = 0;
    virtual void AfterRecord(const HBSerialKey<9>& rid) { (void)rid; }
    virtual void ExcludeRecord() {}

    // The index key of a piece as the field's index would file it: the null entry for an
    // empty piece. False when the key was cut.
    bool MakeValueKey(const TextBuffer& text, HBAbstractKey& key) const;
    // Whether a piece's key is that of a text without words on a text field, which finds
    // count as invalid.
    bool IsWordless(const HBAbstractKey& key) const;

    const DBFileUser* mFileUser;
    const DBFinder* mFinder;
    DBAbstractRidList* mResult;
    DBField mField;
    DBDataType mType;
    Locale mLocale;
    const International* mLanguage;
    uint16_t mFirstWordWeight = 0;
};

class IncludeTester : public RecordTester {
public:
    using RecordTester::RecordTester;

protected:
    void BeforeRecord() override { mMatched = false; }
    void AfterRecord(const HBSerialKey<9>& rid) override;
    void ExcludeRecord() override { mMatched = false; }
    bool mMatched = false;
};

class FindMatchTester : public IncludeTester {
public:
    FindMatchTester(const DBFileUser& fileUser, const DBFinder& finder, DBAbstractRidList& result);
    ~FindMatchTester() override;

protected:
    bool PerValue(const TextBuffer& text) override;

private:
    struct Matcher;
    std::unique_ptr<Matcher> mMatcher;
};

class KeyMatchTester : public IncludeTester {
public:
    using IncludeTester::IncludeTester;

protected:
    bool PerValue(const TextBuffer& text) override;
};

class KeyRangeTester : public IncludeTester {
public:
    using IncludeTester::IncludeTester;

protected:
    bool PerValue(const TextBuffer& text) override;
};

// The records of the base that hold a value another record of the base also holds; with
// skipFirst the first record holding each value is left out. The keys seen are kept in
// memory, one entry per distinct value.
class DuplicateTester : public RecordTester {
public:
    DuplicateTester(bool skipFirst, const DBFileUser& fileUser, const DBFinder& finder, DBAbstractRidList& result);

protected:
    void BeforeRecord() override { mHasDuplicate = false; }
    bool PerValue(const TextBuffer& text) override;
    void AfterRecord(const HBSerialKey<9>& rid) override;

private:
    bool mSkipFirst;
    bool mHasDuplicate = false;
    std::set<std::string> mDuplicateKeys;
    std::map<std::string, uint64_t> mFirstOwners;
    std::vector<std::string> mPendingKeys;
};

// The records whose field holds nothing: in field scope no repetition holds data, in the
// other scopes no repetition holds a value that is not empty.
class FindEmptyTester {
public:
    FindEmptyTester(const DBFileUser& fileUser, const DBFinder& finder, DBAbstractRidList& result);
    DBError ProcessRecords(const DBAbstractRidList& base, Task& task);

private:
    const DBFileUser* mFileUser;
    const DBFinder* mFinder;
    DBAbstractRidList* mResult;
    DBField mField;
};

}  // namespace Quarn
