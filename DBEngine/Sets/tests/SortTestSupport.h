#pragma once
// Records with a number, a text and a date field in table 129 of a real file, the master
// record set over them, and an oracle that orders records by the sort rules without the
// key makers: numbers by value, texts by ICU's collator (tertiary strength, English), empty
// values first and unreadable ones last ascending, all reversed descending, record ids
// inside equal values.

#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Sets/DBSortTree.h"
#include "DBEngine/Sets/tests/SetTestSupport.h"
#include "DBEngine/Values/DBData.h"

namespace Quarn::SortTest {

using CatalogTest::Path;
using SetTest::Rid;

enum Column { kNumber = 0, kText = 1, kDate = 2 };

// A value as stored, and what the oracle knows of it.
struct Value {
    std::string mText;     // the stored text (UTF-8)
    int mClass = 0;        // 0 empty, 1 a value, 2 unreadable
    double mNumber = 0;    // numbers and dates (days)
    std::u16string mUnits;  // texts
};

inline Value Empty() { return Value{}; }
inline Value Number(double n, const std::string& text) { return Value{text, 1, n, {}}; }
inline Value Invalid(const std::string& text) { return Value{text, 2, 0, {}}; }
inline Value Word(const std::u16string& w) {
    std::string utf8;
    icu::UnicodeString(w.data(), int32_t(w.size())).toUTF8String(utf8);
    return Value{utf8, 1, 0, w};
}

struct Order {
    Column mColumn;
    bool mDescending;
};

// Every entry below a node, nodes opened, as (depth, key bytes, value bytes or "node").
inline void Dump(const HBPosition& node, int depth, std::vector<std::string>& out) {
    HBPosition walk(node);
    walk.GetBegin();
    HBKey<255> key{std::in_place, 0};
    unsigned char bytes[600];
    uint32_t size = 0;
    for (int kind; (kind = walk.GetNext(key, bytes, size, sizeof bytes)) != HBPosition::kNoEntry;) {
        std::string line = std::to_string(depth) + ":" +
                           std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1) + "=";
        if (kind == HBPosition::kNode) {
            out.push_back(line + "node");
            HBPosition below;
            ASSERT_TRUE(below.GetAnchor(node, key));
            Dump(below, depth + 1, out);
        } else {
            out.push_back(line + std::string(reinterpret_cast<const char*>(bytes), size));
        }
        walk.Get(key);
    }
}

class SortFile : public SetTest::SetFile {
protected:
    void SetUp() override {
        SetTest::SetFile::SetUp();
        mFields[kNumber] = StoreField(1, FieldTest::Definition{DBField::kNormal, kDBNumber});
        mFields[kText] = StoreField(2, FieldTest::Definition{DBField::kNormal, kDBText});
        mFields[kDate] = StoreField(3, FieldTest::Definition{DBField::kNormal, kDBDate});
        UErrorCode status = U_ZERO_ERROR;
        mCollator.reset(icu::Collator::createInstance(icu::Locale("en"), status));
        ASSERT_TRUE(U_SUCCESS(status));
        mCollator->setStrength(icu::Collator::TERTIARY);
    }
    void TearDown() override {
        mSet = nullptr;
        SetTest::SetFile::TearDown();
    }

    static DBDataType TypeOf(Column c) { return c == kNumber ? kDBNumber : c == kText ? kDBText : kDBDate; }
    DBFieldSpec Spec(Column c) const { return DBFieldSpec(Table(), mFields[c], 1); }

    // Writes a record's value into the database file.
    void Put(uint64_t id, Column c, const Value& v) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path path{std::in_place, 0};
        path.Concat(Table(), KItems, Rid(id));
        HBPosition record(root, path);
        HBKey<HBAbstractKey::kMaxLength> key;
        Spec(c).GetFieldRepetitionKey(key);
        if (v.mText.empty()) {
            record.Delete(key);
        } else {
            DBData value;
            ASSERT_EQ(0, int(value.SetAsText(v.mText, mUser->GetLocale(), TypeOf(c))));
            ASSERT_EQ(0, int(value.Save(*mUser, record, key, TypeOf(c), Table())));
        }
        mValues[id][c] = v;
    }
    // A record of the table with its three values, in the master list.
    void Record(uint64_t id, const Value& number, const Value& text, const Value& date = Empty()) {
        Put(id, kNumber, number);
        Put(id, kText, text);
        Put(id, kDate, date);
        mProxy->mMaster->Add(Rid(id));
    }
    // The master record set, sorted by the orders.
    void SortBy(const std::vector<Order>& orders, uint16_t flags = 0) {
        ASSERT_EQ(0, int(mSet.Reset(*mUser, Table(), *mProxy)));
        ASSERT_EQ(0, int(mSet->Sort(MakeSpec(orders, flags), true)));
        mOrders = orders;
    }
    DBSortSpec MakeSpec(const std::vector<Order>& orders, uint16_t flags = 0) const {
        DBSortSpec spec;
        for (const Order& o : orders) {
            DBSortSpec::Entry entry;
            entry.mFieldSpec = Spec(o.mColumn);
            entry.mSortOrder = o.mDescending ? DBSortSpec::kDescending : DBSortSpec::kAscending;
            spec.mVector.push_back(entry);
        }
        spec.mFlags = flags;
        return spec;
    }

    // The oracle: <0, 0, >0 for one order entry.
    int CompareValues(const Value& a, const Value& b, Column c) const {
        if (a.mClass != b.mClass) return a.mClass < b.mClass ? -1 : 1;
        if (a.mClass != 1) return 0;
        if (c == kText) {
            UErrorCode status = U_ZERO_ERROR;
            return mCollator->compare(icu::UnicodeString(a.mUnits.data(), int32_t(a.mUnits.size())),
                                      icu::UnicodeString(b.mUnits.data(), int32_t(b.mUnits.size())), status);
        }
        return a.mNumber < b.mNumber ? -1 : a.mNumber > b.mNumber ? 1 : 0;
    }
    // <0, 0 (same group at every level), >0 by the whole order.
    int CompareRecords(uint64_t a, uint64_t b, size_t levels) const {
        for (size_t i = 0; i < levels && i < mOrders.size(); ++i) {
            const Order& o = mOrders[i];
            int r = CompareValues(mValues.at(a).at(o.mColumn), mValues.at(b).at(o.mColumn), o.mColumn);
            if (o.mDescending) r = -r;
            if (r != 0) return r;
        }
        return 0;
    }
    std::vector<uint64_t> Expected(const std::vector<uint64_t>& ids) const {
        std::vector<uint64_t> order(ids);
        std::sort(order.begin(), order.end());
        std::stable_sort(order.begin(), order.end(),
                         [&](uint64_t a, uint64_t b) { return CompareRecords(a, b, mOrders.size()) < 0; });
        return order;
    }
    std::vector<uint64_t> Expected() const {
        std::vector<uint64_t> ids;
        for (uint64_t id : SetTest::Ids(mSet->GetRowIdList())) ids.push_back(id);
        return Expected(ids);
    }
    // The set's stored tree is the one placing the ids one by one, in the order given,
    // stores: its bins, bin numbers and lists. The tree is placed that way afterwards.
    void ExpectStoresWhatPlacingStores(const std::vector<uint64_t>& ids) {
        HBPosition tree;
        ASSERT_TRUE(tree.GetAnchor(mSet->GetPosition(), KSorted));
        std::vector<std::string> sorted, placed;
        Dump(tree, 0, sorted);
        DBMetaTree* order = mSet->GetOrder();
        ASSERT_NE(order, nullptr);
        order->Clear();
        for (uint64_t id : ids) order->Add(DBRow(Rid(id), 0));
        Dump(tree, 0, placed);
        EXPECT_EQ(sorted, placed);
        EXPECT_EQ(order->GetRowCount(), (long long)ids.size());
    }
    // The set's rows as a cursor walks them.
    std::vector<uint64_t> Walk() const {
        std::vector<uint64_t> ids;
        std::unique_ptr<DBCursor> cursor = mSet->MakeCursor();
        while (cursor->GetNext() && ids.size() < 100000) ids.push_back(cursor->GetRowKey().GetSerialKeyValue());
        return ids;
    }
    std::vector<uint64_t> WalkBack() const {
        std::vector<uint64_t> ids;
        std::unique_ptr<DBCursor> cursor = mSet->MakeCursor();
        cursor->Set(DBRow::MakeKey(KEnd));
        while (cursor->GetPrev() && ids.size() < 100000) ids.push_back(cursor->GetRowKey().GetSerialKeyValue());
        std::reverse(ids.begin(), ids.end());
        return ids;
    }

    HBSerialKey<5> mFields[3];
    std::map<uint64_t, std::map<int, Value>> mValues;
    std::vector<Order> mOrders;
    DBRecordSetPtr mSet;
    std::unique_ptr<icu::Collator> mCollator;
};

}  // namespace Quarn::SortTest
