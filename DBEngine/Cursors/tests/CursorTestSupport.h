#pragma once
// A database file with a field catalog, one table (129) whose records 1, 2 and 3 a record
// set lists, a scripted lock manager installed for the fixture's lifetime and a file user
// whose privileges and table proxy the test sets: what the record cursor tests read and
// edit records in. Values are written through positions in their stored form and read
// back through the cursor. FixedDay fixes the clock for auto-entered dates.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Cursors/tests/MemoryRowSet.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Fields/tests/FieldTestSupport.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Numbers/DateTime.h"

namespace Quarn::CursorTest {

using CatalogTest::Path;

// A table proxy whose change counter, record list and privilege answers the test sets.
class CountingTableProxy : public FieldTest::FixedTableProxy {
public:
    using FixedTableProxy::FixedTableProxy;
    uint32_t GetChangeCount() const override { return mChanges; }
    const DBAbstractRidList* GetMasterRecList() const override { return &mRecords; }
    // Counts the changes handed to the proxy, which passes them on to its file user.
    void NotifyDataChange(int kind, const HBSerialKey<9>* rid, const DBFieldSpec* spec) const override {
        ++mNotified;
        FixedTableProxy::NotifyDataChange(kind, rid, spec);
    }

    uint32_t mChanges = 0;
    mutable int mNotified = 0;
    MemoryRidList mRecords;
};

// Every field modifiable; record access at the level the test sets (0 none, 1 all).
class RowAccess : public DBPrivileges {
public:
    int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey&) const override { return 3; }
    int GetRowAccessLevel(const HBSerialKey<5>&, int) const override { return mLevel; }
    int mLevel = 1;
};

// Puts the local clock behind auto-entered dates and times on one day at noon (GMT) for
// its lifetime. One at a time.
class FixedDay {
public:
    FixedDay(int year, int month, int day) {
        sReading = DateTime::LocalClockReading{};
        sReading.year = year;
        sReading.month = month;
        sReading.day = day;
        sReading.hour = 12;
        mPrevious = DateTime::SetLocalClock(&Read);
    }
    FixedDay(const FixedDay&) = delete;
    FixedDay& operator=(const FixedDay&) = delete;
    ~FixedDay() { DateTime::SetLocalClock(mPrevious); }

private:
    static bool Read(DateTime::LocalClockReading& reading) {
        reading = sReading;
        return true;
    }
    static inline DateTime::LocalClockReading sReading;
    DateTime::LocalClock mPrevious = nullptr;
};

template <class Proxy = CountingTableProxy>
class RecordFile : public FieldTest::FieldFile {
protected:
    void SetUp() override {
        FieldTest::FieldFile::SetUp();
        Attach();
    }
    void TearDown() override {
        mTestUser->mProxy = nullptr;
        mProxy.reset();
        FieldTest::FieldFile::TearDown();
    }
    void Attach() {
        mProxy = std::make_unique<Proxy>(*mUser);
        mProxy->mTable = Table();
        for (uint64_t id : {1, 2, 3}) mProxy->mRecords.Add(Rid(id));
        mTestUser->mProxy = mProxy.get();
    }
    // Closes the file and opens it again with every object made anew.
    void ReopenFile() {
        mTestUser->mProxy = nullptr;
        mProxy.reset();
        mCatalog = nullptr;
        Reopen();
        UseLocale(Locale::kEnglish);
        Attach();
    }
    DBRecordCursor Cursor(uint64_t id) {
        // The table's proxy keeps the access it read; tests change privileges between cursors.
        if (const DBTableProxy* proxy = mUser->GetTableProxy(Table())) proxy->ClearCachedAccess();
        DBRowSetPtr set(new MemoryRowSet(mUser.get(), Table(), {1, 2, 3}));
        DBRecordCursor cursor;
        cursor.SetRowSet(set);
        cursor.Set(Rid(id));
        return cursor;
    }
    // The key path of a record of the table.
    static Path RecordPath(uint64_t id) {
        Path path{std::in_place, 0};
        path.Concat(Table(), KItems, Rid(id));
        return path;
    }
    // Writes a text into a record of a file through a position, in its stored form.
    void Write(HBFile* file, uint64_t id, const HBSerialKey<5>& field, const char* text) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(file));
        HBPosition record(root, RecordPath(id));
        DBData value;
        ASSERT_EQ(0, value.SetAsText(std::string(text), mUser->GetLocale(), kDBText));
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Table(), field, 1).GetFieldRepetitionKey(key);
        ASSERT_EQ(0, value.Save(*mUser, record, key, kDBText, Table()));
    }
    // The field's text as the cursor reads it, or the error.
    std::string Read(const DBRecordCursor& cursor, const HBSerialKey<5>& fieldKey, short repetition = 1) {
        DBField field(*mCatalog, fieldKey);
        DBData value;
        const DBError error = cursor.GetData(value, DBFieldSpec(Table(), fieldKey, repetition), field, 0, 0);
        if (error != 0) return "error " + std::to_string(int(error));
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        return std::string(units.begin(), units.end());
    }

    std::unique_ptr<Proxy> mProxy;
};

}  // namespace Quarn::CursorTest
