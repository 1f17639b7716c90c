/*
 * Keeps each record's texts in a map beside the records it writes to the file, so that an index
 * can be checked against values that never passed through it. Write and Drop change the stored
 * record, the proxy's master set and that map together, but update no index; the test does that
 * through the sets that Set opens. ExpectAgrees then derives the entries from the map, walks the
 * index nodes, and compares entries, the tree's counts and the stored count records. The sets work
 * on the fixture's user and file, so they are released before the base fixture is torn down.
 */
#pragma once
// Records of table 129 in a real file with a text, a number and a timestamp field, their
// index sets, and a brute-force index of the stored values: for every kind, every entry
// key with the ids of the records whose values give it. Entries are read back from the
// file by walking the index node, so that what is compared is what is stored.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/tests/SetTestSupport.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"

namespace Quarn::IndexTest {

using CatalogTest::Path;
using SetTest::Rid;

// Entry key bytes -> record ids.
using Entries = std::map<std::string, std::set<uint64_t>>;

// Takes one byte more than Length(), so that the string holds all that BelowEnd needs to rebuild
// the key from a bare pointer, with no length passed beside it.
inline std::string KeyBytes(const HBAbstractKey& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1u);
}

// Entries at or past KEnd are counted in neither count.
inline bool BelowEnd(const std::string& bytes) {
    HBKey<255> key{std::in_place, 0};
    key = reinterpret_cast<const unsigned char*>(bytes.data());
    return key < KEnd;
}

inline TextBuffer Buffer(const std::u16string& text) {
    TextBuffer buffer;
    buffer.Set(reinterpret_cast<const unsigned short*>(text.data()), text.size());
    return buffer;
}

// Encodes each UTF-16 unit by its size: 0x41 stays one byte, 0xE9 becomes C3 A9, and 0x20AC
// becomes E2 82 AC.
inline std::string Utf8(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Another session's user of the same open file, with its own proxy of the table.
struct OtherUser {
    OtherUser(DBFile* file, DBSession* session, const HBSerialKey<5>& table) {
        mUser = std::make_unique<FieldTest::TestFileUser>(Locale(Locale::kEnglish), session, file);
        mUser->AddReference();
        mProxy = std::make_unique<SetTest::StoredTableProxy>(*mUser, table);
        mUser->mProxy = mProxy.get();
    }
    // The user must stop pointing at the proxy before the proxy goes, and the proxy was built on
    // the user, so it goes first.
    ~OtherUser() {
        mUser->mProxy = nullptr;
        mProxy.reset();
        mUser.reset();
    }
    std::unique_ptr<FieldTest::TestFileUser> mUser;
    std::unique_ptr<SetTest::StoredTableProxy> mProxy;
};

constexpr unsigned long kAllKinds = 0x80000000ul | 0x20000000ul | 0x10000000ul | 0x08000000ul;

class IndexFile : public SetTest::SetFile {
protected:
    enum Column { kText = 0, kNumber = 1, kStamp = 2 };
    static constexpr int kColumns = 3;

    void SetUp() override {
        SetTest::SetFile::SetUp();
        StoreFields();
    }
    void TearDown() override {
        DropSets();
        SetTest::SetFile::TearDown();
    }

    // Only the text field gets all four index flags. The number and timestamp fields get one,
    // matching AddKeys, which fills kinds 1 to 3 for text alone.
    void StoreFields() {
        mFields[kText] = StoreField(1, FieldTest::Definition{DBField::kNormal, kDBText, kAllKinds});
        mFields[kNumber] = StoreField(2, FieldTest::Definition{DBField::kNormal, kDBNumber, 0x80000000ul});
        mFields[kStamp] = StoreField(3, FieldTest::Definition{DBField::kNormal, kDBTimeStamp, 0x80000000ul});
    }
    // mProxy is tested because TearDown also runs when SetUp failed part way. After this call Set
    // builds a new index set for the column instead of returning the old one.
    void DropSets() {
        for (DBIndexSetPtr& set : mSets) set = DBIndexSetPtr();
        if (mProxy) mProxy->ClearIndexSets();
    }
    static DBDataType TypeOf(int c) { return c == kText ? kDBText : c == kNumber ? kDBNumber : kDBTimeStamp; }

    // Opened at first use and kept in its slot. A failed Reset is not reported here; ExpectAgrees
    // fails when there is no set or no tree.
    DBIndexSetPtr& Set(int c) {
        if (!mSets[c]) (void)mSets[c].Reset(*mUser, Table(), mFields[c]);
        return mSets[c];
    }
    // The node of a record of the table; under another table for a record's old copy.
    HBPosition RecordPos(uint64_t id, bool old = false) {
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path path{std::in_place, 0};
        path.Concat(old ? OtherTable() : Table(), KItems, Rid(id));
        return HBPosition(root, path);
    }
    void PutValue(HBPosition& record, int c, const std::u16string& text) {
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Table(), mFields[c], 1).GetFieldRepetitionKey(key);
        // An empty text removes the value instead of storing an empty one, so a rewritten record
        // loses its earlier value, and AddKeys expects the null entry for it.
        if (text.empty()) {
            record.Delete(key);
            return;
        }
        DBData value;
        ASSERT_EQ(0, int(value.SetAsText(Utf8(text), mUser->GetLocale(), TypeOf(c))));
        ASSERT_EQ(0, int(value.Save(*mUser, record, key, TypeOf(c), Table())));
    }
    // Writes a record's values and takes it into the table.
    void Write(uint64_t id, const std::u16string (&values)[kColumns], bool old = false) {
        HBPosition record = RecordPos(id, old);
        for (int c = 0; c < kColumns; ++c) PutValue(record, c, values[c]);
        // An old copy lies under the other table and is no record of this one, so neither mValues
        // nor the master set may learn of it.
        if (old) return;
        for (int c = 0; c < kColumns; ++c) mValues[id][c] = values[c];
        mProxy->mMaster->Add(Rid(id));
    }
    void Drop(uint64_t id) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path path{std::in_place, 0};
        path.Concat(Table(), KItems, Rid(id));
        root.Delete(path);
        mProxy->mMaster->Remove(Rid(id));
        mValues.erase(id);
    }

    // ---- the brute-force index ----
    const International& Language(int c) const {
        if (TypeOf(c) == kDBText) {
            const DBField field(*mUser, Table(), mFields[c]);
            return *Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage()));
        }
        return *mUser->GetLocale().GetInternational();
    }
    // Adds one text's keys to the four kinds: 0 for whole values, 1 for their words, 2 for relaxed
    // values, 3 for the words of those. The ids are sets, so a word that stands twice in a record
    // lists it once. The keys come from DBMetaTree itself; what is tested is which entries exist
    // and which records they list.
    void AddKeys(Entries (&out)[DBIndexTree::kKinds], const std::u16string& text, int c, uint64_t id) const {
        const DBDataType type = TypeOf(c);
        const International& language = Language(c);
        const TextBuffer buffer = Buffer(text);
        TextIterator values(buffer, language);
        bool any = false;
        HBKey<255> key{std::in_place, 0};
        auto add = [&](int kind, const TextIterator& it, DBMetaTree::MakeKeyType form, bool invalid) {
            if (!DBMetaTree::MakeSortIndexKey(key, it, type, &language, form, false, 0))
                out[kind][KeyBytes(invalid ? static_cast<const HBAbstractKey&>(DBMetaTree::KInvalidEntry)
                                        : static_cast<const HBAbstractKey&>(DBMetaTree::KTooLongEntry))]
                    .insert(id);
            out[kind][KeyBytes(key)].insert(id);
        };
        while (!text.empty() && values.GetNextValue()) {
            TextBuffer value;
            if (!values.GetValue(value)) continue;
            any = true;
            add(0, values, DBMetaTree::kValueKey, type == kDBTimeStamp);
            if (c != kText) continue;
            // Words are walked with an iterator of their own, leaving the outer one on its value
            // for the next round.
            TextIterator words(values);
            while (words.GetNextWord()) add(1, words, DBMetaTree::kWordKey, false);
            TextBuffer relaxed(value);
            relaxed.RelaxText(language);
            TextIterator relaxedValue(relaxed, language);
            // Relaxing can leave no value at all. The record then has no entry in kinds 2 and 3
            // from this value, but keeps those in kinds 0 and 1 and does not count as empty.
            if (!relaxedValue.GetNextValue()) continue;
            add(2, relaxedValue, DBMetaTree::kValueKey, false);
            TextIterator relaxedWords(relaxedValue);
            while (relaxedWords.GetNextWord()) add(3, relaxedWords, DBMetaTree::kWordKey, false);
        }
        // A record with no value still has an entry, in kind 0 only.
        if (!any) out[0][KeyBytes(DBMetaTree::KNullEntry)].insert(id);
    }
    void Expected(int c, Entries (&out)[DBIndexTree::kKinds]) const {
        for (Entries& e : out) e.clear();
        for (const auto& [id, values] : mValues) AddKeys(out, values.at(c), c, id);
    }
    // Postings add up the ids of all counted keys, entries count the keys: one key with ids 1 and
    // 2 and another with id 2 give 3 postings and 2 entries.
    static void Counts(const Entries& entries, long long& postings, long long& count) {
        postings = count = 0;
        for (const auto& [key, ids] : entries) {
            if (!BelowEnd(key)) continue;
            postings += static_cast<long long>(ids.size());
            ++count;
        }
    }

    // ---- what is stored ----
    HBPosition IndexNode(int c) {
        HBPosition root, node;
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path path{std::in_place, 0};
        path.Concat(Table(), KIndex, mFields[c]);
        // An invalid position tells the callers that the column has no index in the file.
        if (!node.GetAnchor(root, path)) node.Invalidate();
        return node;
    }
    Entries Stored(int c, int kind) {
        Entries out;
        HBPosition node = IndexNode(c), bin;
        if (!node.IsValid() || !bin.GetAnchor(node, DBIndexTree::KindKey(kind))) return out;
        bin.GetBegin();
        HBKey<255> key{std::in_place, 0};
        unsigned char unused[1];
        uint32_t size = 0;
        int got;
        while ((got = bin.GetNext(key, unused, size, 1)) != HBPosition::kNoEntry) {
            // The key is entered before its kind is known, so an entry without a list of ids shows
            // up with an empty set. Expected entries hold at least one id, so the comparison fails
            // instead of passing over it.
            std::set<uint64_t>& ids = out[KeyBytes(key)];
            if (got != HBPosition::kNode) continue;
            ids = SetTest::Ids(std::make_unique<DBRidList>(bin, key, false).get());
        }
        return out;
    }
    // The count record of a kind: postings, entries; -1 when it is not 16 bytes.
    std::pair<long long, long long> CountRecord(int c, int kind) {
        HBPosition node = IndexNode(c);
        // One byte more than a proper record, leaving room to tell a longer one from one of
        // exactly 16 bytes.
        unsigned char bytes[17];
        uint32_t size = 0;
        if (!node.IsValid() || node.Get(DBIndexTree::CountKey(kind), bytes, size, sizeof bytes) != HBPosition::kValue ||
            size != 16)
            return {-1, -1};
        long long p = 0, e = 0;
        // Two big-endian numbers read side by side, postings from bytes 0 to 7 and entries from 8
        // to 15. A half ending in 01 02 after zeros gives 258.
        for (int i = 0; i < 8; ++i) p = (p << 8) | bytes[i], e = (e << 8) | bytes[8 + i];
        return {p, e};
    }

    // Everything the index of a column holds agrees with the records.
    void ExpectAgrees(int c, const std::string& when) {
        SCOPED_TRACE(when);
        Entries expected[DBIndexTree::kKinds];
        Expected(c, expected);
        DBIndexTree* tree = Set(c) ? Set(c)->GetIndexTree() : nullptr;
        ASSERT_NE(tree, nullptr);
        for (int kind = 0; kind < DBIndexTree::kKinds; ++kind) {
            // A kind the tree does not keep must have left nothing in the file, and its counts are
            // not looked at.
            if (!tree->HasIndexFlavor(kind)) {
                EXPECT_TRUE(Stored(c, kind).empty()) << kind;
                continue;
            }
            EXPECT_EQ(Stored(c, kind), expected[kind]) << "kind " << kind;
            long long postings = 0, entries = 0, p = 0, e = 0;
            Counts(expected[kind], postings, entries);
            // The counts are checked twice, as the tree reports them and as the file holds them,
            // since either could be right while the other is stale.
            tree->GetCounts(static_cast<unsigned char>(kind), p, e);
            EXPECT_EQ(p, postings) << "kind " << kind;
            EXPECT_EQ(e, entries) << "kind " << kind;
            EXPECT_EQ(CountRecord(c, kind), std::make_pair(postings, entries)) << "kind " << kind;
        }
    }

    HBSerialKey<5> mFields[kColumns];
    DBIndexSetPtr mSets[kColumns];
    // Record id, then column, to text. Write fills every column, empty texts included, which lets
    // Expected use at() without a test.
    std::map<uint64_t, std::map<int, std::u16string>> mValues;
};

}  // namespace Quarn::IndexTest
