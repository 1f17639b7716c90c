// Entries written into a field, validated as record editing validates them, over field
// records from the input: the definition's validation options and maximum length, the
// range bounds and the value-list entry record as stored bytes (sound or damaged), a value
// list and an index that answer from the input, and the entered text. Every check ends
// with one of the validation codes or a refusal; a write outside data entry is only tidied
// (and tidying again changes nothing); a handler that clears every error lets the value
// through after seeing first the error the plain check returns; range, list and length
// agree with a model of the stored bounds, the list and the text. The list is a custom
// list stored in the file from the input, or one the file lacks.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Find/tests/ScriptedQuery.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/ValueLists/DBRecordValueListIter.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/ValueFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using CatalogFuzz::Path;
using QueryTest::ScriptedQuery;

namespace {

std::u16string Units(const TextBuffer& text) {
    const unsigned long n = text.GetLength();
    return n ? std::u16string(reinterpret_cast<const char16_t*>(text.GetPointer(0, n)), n) : std::u16string();
}

// The file's custom list 7 holds the text, made or rewritten.
void StoreList(DBFileUser& user, const std::u16string& text) {
    const HBSerialKey<5> key(7);
    DBValueList list(user, key);
    if (list.Exists()) Check(list.Open() == 0);
    else Check(list.Create(&key) == 0);
    // A custom list of no field: type 0, no options, unknown fields, a space separator.
    static const std::string definition("\0\0\0" "\x02\x01\0\x02\x01\0\0\x01" "\x02\x01\0\x02\x01\0\0\x01"
                                        "\x02\x01\0\x02\x01\0\x02\x01\0" "\x01\x7A" "\0\0\0\0", 34);
    list.SetMemberData(KType, definition.data(), definition.size());
    list.SetCustomListData(Text(unistring(reinterpret_cast<const unsigned short*>(text.data()), text.size())));
    Check(list.Commit(true, nullptr) == 0);
}

class Recording : public InteractiveErrorHandler {
public:
    void Process(Error& error) override {
        mSeen.push_back(error.Code());
        if (mClear) error = Error();
    }
    bool mClear = false;
    std::vector<int> mSeen;
};

// The units entries are made of: letters, digits, separators, a full-width digit, a
// combining mark, a surrogate pair and value breaks.
const char16_t kAlphabet[] = {u'a', u'b', u'1', u'2', u'0', u'/', u':', u'.', u' ', u'-',
                              u'\uFF11', u'\u0301', u'x' /* a surrogate pair */, u'\r', u'A', u'9'};

std::u16string Entry(StorageFuzz::Reader& in, int most) {
    std::u16string text;
    const int n = in.Byte() % most;
    for (int i = 0; i < n; ++i) {
        const uint8_t pick = in.Byte();
        if ((pick & 15) == 12) {
            text += u"\U0001F600";
        } else {
            text.push_back(kAlphabet[pick & 15]);
        }
    }
    return text;
}

// A bound as stored: a sound text, or the input's bytes as they are.
void StoreBound(HBPosition& node, const HBAbstractKey& word, StorageFuzz::Reader& in) {
    const uint8_t choice = in.Byte();
    if (choice < 0x40) return;  // absent
    if (choice < 0xE0) {
        const std::u16string text = Entry(in, 8);
        node.Put(word, unistring(reinterpret_cast<const unsigned short*>(text.data()), text.size()));
    } else {
        const std::string bytes = CatalogFuzz::Bytes(in, 24);
        node.Put(word, bytes.data(), uint32_t(bytes.size()));
    }
}

bool Allowed(int code) {
    switch (code) {
        case 0: case 3: case 108: case 500: case 501: case 502: case 503: case 504: case 505: case 506: case 507: case 509:
        case 511: return true;
        default: return false;
    }
}

DBData Value(const std::u16string& text, const Locale& locale) {
    DBData value;
    Check(value.SetAsText(reinterpret_cast<const unsigned short*>(text.data()), text.size(), locale, kDBText) == 0);
    return value;
}

// The values of an entry, split at returns; false when one of them is empty (how an
// empty value counts is the value list's business, not modelled here).
bool SplitValues(const std::u16string& text, std::vector<std::u16string>& values) {
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(u'\r', start);
        values.push_back(text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
        if (values.back().empty()) return false;
        if (end == std::u16string::npos) return true;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("validate_entry.qx7");
    static const HBSerialKey<5> table(129);
    static const HBSerialKey<5> fieldKey(1);
    static ScriptedQuery index;
    StorageFuzz::Reader in{data, size};

    const DBDataType type = ValueFuzz::TypeOf(in.Byte());
    const Locale& locale = ValueFuzz::LocaleOf(in.Byte());
    const uint32_t validation = in.Word() & 0x7FFF;
    const uint8_t flags = in.Byte();
    const bool global = flags & 1, dataEntry = flags & 2, formula = flags & 4;
    const bool listMissing = flags & 8;
    index.mError = flags & 16 ? DBQuery::kUnavailable : 0;
    index.mExists = flags & 32;
    const uint32_t maxLength = in.Byte() % 12;

    HBPosition root;
    Check(root.SetAnchorToRoot(setting.file.get()));
    CatalogFuzz::StartTable(root, table);
    {
        Path path{std::in_place, 0};
        path.Concat(table, KCatalog, KItems, fieldKey);
        HBPosition node;
        node.SetAnchor(root, path);
        DBField::FieldDefinition definition;
        definition.mFieldType = DBField::kNormal;
        definition.mDataType = uint8_t(type);
        definition.mValidationOptions = validation;
        definition.mMaxDataLength = maxLength;
        definition.mOptions = uint32_t(DBField::kIndexKind0) | (global ? uint32_t(DBField::kGlobal) : 0u);
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        node.Put(KType, bytes, sizeof bytes);
        StoreBound(node, KMinValue, in);
        StoreBound(node, KMaxValue, in);
        const uint8_t entry = in.Byte();
        if (entry >= 0x80) {
            // List 7, or list 8 that the file lacks.
            const std::string list(listMissing ? "\x01\x08\0\0\0\0\x01\xFF\0\0\0\0\0\0" : "\x01\x07\0\0\0\0\x01\xFF\0\0\0\0\0\0", 14);
            node.Put(KEntry, list.data(), uint32_t(list.size()));
        } else if (entry >= 0x40) {
            const std::string bytes = CatalogFuzz::Bytes(in, 20);
            node.Put(KEntry, bytes.data(), uint32_t(bytes.size()));
        }
        if (formula) {
            HBPosition calc(node, KValidateFormula);
            const unsigned short one[] = {u'1'};
            calc.Put(KFormula, unistring(one, 1));
            calc.Disassociate();
        }
        node.Disassociate();
    }
    root.Disassociate();
    // The list's lines; its values are those split at returns.
    std::u16string listText;
    for (int i = in.Byte() % 4; i > 0; --i) listText += (listText.empty() ? u"" : u"\r") + Entry(in, 4);
    std::vector<std::u16string> listValues;
    for (size_t start = 0;;) {
        const size_t end = listText.find(u'\r', start);
        listValues.push_back(listText.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
        if (end == std::u16string::npos) break;
        start = end + 1;
    }
    const std::u16string text = Entry(in, 24);

    RefCountedObjPtr<DBFileUser> user = new DBFileUser(locale, &setting.session, &setting.database);
    StoreList(*user, listText);
    RefCountedObjPtr<DBFieldCatalog> catalog = new DBFieldCatalog(*user, table, false);
    const DBField field(*catalog, fieldKey);
    const DBFieldSpec spec(table, fieldKey, 1);
    DBTransaction transaction;
    const DBRecordCursor cursor;

    // The plain check, and the same with a handler that clears every error.
    DBData plain = Value(text, locale);
    Recording plainHandler;
    const DBError error = cursor.ValidateData(transaction, plain, field, spec, &plainHandler, dataEntry);
    Check(Allowed(error.Code()));
    Check(error == 0 ? plainHandler.mSeen.empty() : plainHandler.mSeen.back() == error.Code());
    DBData kept = Value(text, locale);
    Recording clearing;
    clearing.mClear = true;
    Check(cursor.ValidateData(transaction, kept, field, spec, &clearing, dataEntry) == 0);
    if (error != 0) Check(!clearing.mSeen.empty() && clearing.mSeen.front() == error.Code());
    for (int code : clearing.mSeen) Check(code != 0 && Allowed(code));
    Check(plain.GetAsText().GetTextBuffer() == kept.GetAsText().GetTextBuffer());

    // Outside data entry a value is only tidied, and tidying is done after once.
    if (!dataEntry && !(validation & DBField::kValidateAlways)) {
        Check(error == 0);
        const std::u16string tidied = Units(plain.GetAsText().GetTextBuffer());
        Check(cursor.ValidateData(transaction, plain, field, spec, nullptr, false) == 0);
        Check(Units(plain.GetAsText().GetTextBuffer()) == tidied);
    }

    // Range, list and length against a model, for a text field.
    if (type == kDBText) {
        const DBData value = Value(text, locale);
        const DBError options = cursor.ValidateFieldOptions(value, field, spec, nullptr);
        int expected = 0;
        bool modelled = true;
        if (!text.empty()) {
            if (validation & DBField::kInRange) {
                DBData low, high;
                low.SetAsText(field.GetMemberData(KMinValue), locale, kDBText);
                high.SetAsText(field.GetMemberData(KMaxValue), locale, kDBText);
                if (DBData::Compare(low, value, kDBText) > 0 || DBData::Compare(value, high, kDBText) > 0) expected = 503;
            }
            HBSerialKey<5> listKey;
            if (expected == 0 && (validation & DBField::kInValueList) && field.GetValidValueListKey(listKey)) {
                std::vector<std::u16string> values;
                if (listMissing) {
                    expected = 108;
                } else if (!SplitValues(text, values)) {
                    modelled = false;
                } else {
                    // Listed: equal, as texts match, to one of the list's values.
                    for (const std::u16string& one : values) {
                        bool listed = false;
                        for (const std::u16string& candidate : listValues)
                            listed = listed || (!candidate.empty() && DBData::Equal(Value(one, locale),
                                                                                  Value(candidate, locale), kDBText));
                        if (!listed) expected = 506;
                    }
                }
            }
            if (modelled && expected == 0 && (validation & DBField::kMaxLength) &&
                value.GetAsText().GetTextBuffer().CountGraphemes() > maxLength)
                expected = 511;
        }
        if (modelled) Check(options.Code() == expected);
    }

    // The index answers unique and existing checks of a non-empty value at entry.
    if (!text.empty()) {
        DBData value = Value(text, locale);
        HBPosition none;
        index.mAsked.clear();
        const DBError byIndex = cursor.ValidateByIndex(transaction, value, field, none, false);
        Check(Allowed(byIndex.Code()));
        if (!index.mAsked.empty() && index.mError == 0) {
            const bool unique = validation & DBField::kUnique, existing = validation & DBField::kExisting;
            const int want = index.mExists ? (unique ? 504 : 0) : (existing ? 505 : 0);
            Check(byIndex.Code() == want);
        }
    }
    // The list's table goes with the file user.
    DBRecordValueListIter::RemoveEntriesForFileUser(user.Get());
    return 0;
}
