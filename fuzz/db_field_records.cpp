// A field's stored records from outside bytes: the definition under KType and the
// summary, lookup and value-list records of a few fields of one table, written with the
// input's lengths and bytes. The definition counts only at exactly 26 bytes, the other
// records only at exactly 30, 22 and 14 bytes with keys of at most 5 bytes whose sub-keys
// fill them; what counts reads back byte for byte, the rest reads as the defaults. A
// summary over a summary has 1 repetition; validation answers one of its codes;
// normalising twice changes nothing the second time.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using CatalogFuzz::Path;

namespace {

constexpr int kFields = 4;

struct Stored {
    std::string type, summary, lookup, entry;
};

// A record of the input's length: usually the exact size, sometimes near it or anything.
std::string Record(StorageFuzz::Reader& in, size_t exact) {
    const uint8_t choice = in.Byte();
    size_t length = exact;
    if (choice >= 0xF0) length = exact - 1 + (choice & 1) * 2;
    else if (choice >= 0xE0) length = choice & 0x3F;
    else if (choice >= 0xD0) return std::string();  // absent
    std::string bytes;
    for (size_t i = 0; i < length; ++i) bytes.push_back(char(in.Byte()));
    return bytes;
}

bool SoundKey(const unsigned char* raw) {
    return raw[0] <= 5 && (raw[0] == 0 || HBAbstractKey::IsValid(raw));
}

// The record counts: exactly its size, and every 6-byte key at the offsets sound.
bool Counts(const std::string& bytes, size_t exact, std::initializer_list<size_t> keys) {
    if (bytes.size() != exact) return false;
    for (size_t at : keys)
        if (!SoundKey(reinterpret_cast<const unsigned char*>(bytes.data()) + at)) return false;
    return true;
}

bool SameBytes(const void* object, const std::string& bytes) {
    return std::memcmp(object, bytes.data(), bytes.size()) == 0;
}

// Only the count byte and the bytes it counts make a key.
bool SameKey(const HBAbstractKey& key, const std::string& bytes, size_t at) {
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return std::memcmp(key.Bytes(), raw, size_t(raw[0]) + 1) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("field_records.qx7");
    static const HBSerialKey<5> table(129);
    StorageFuzz::Reader in{data, size};

    // The table starts empty each time.
    HBPosition root;
    Check(root.SetAnchorToRoot(setting.file.get()));
    CatalogFuzz::StartTable(root, table);

    Stored stored[kFields];
    for (int i = 0; i < kFields; ++i) {
        Stored& s = stored[i];
        s.type = Record(in, DBField::FieldDefinition::kSize);
        // Mostly summary fields over the table's own fields, so the records meet.
        if (s.type.size() > 2 && (in.Byte() & 1)) s.type[0] = char(DBField::kSummary);
        s.summary = Record(in, DBField::SummaryDef::kSize);
        s.lookup = Record(in, DBField::LookupDef::kSize);
        s.entry = Record(in, 14);
        Path path{std::in_place, 0};
        path.Concat(table, KCatalog, KItems, HBSerialKey<5>(uint64_t(i + 1)));
        HBPosition node;
        node.SetAnchor(root, path);
        const std::pair<const HBAbstractKey*, const std::string*> records[] = {
            {&KType, &s.type}, {&KSummary, &s.summary}, {&KLookup, &s.lookup}, {&KEntry, &s.entry}};
        for (const auto& [word, bytes] : records)
            if (!bytes->empty()) node.Put(*word, bytes->data(), uint32_t(bytes->size()));
        node.Disassociate();
    }
    root.Disassociate();

    RefCountedObjPtr<DBFileUser> user = new DBFileUser(Locale(Locale::kEnglish), &setting.session, &setting.database);
    {
        RefCountedObjPtr<DBFieldCatalog> catalog = new DBFieldCatalog(*user, table, false);
        for (int i = 0; i < kFields; ++i) {
            const Stored& s = stored[i];
            DBField field(*catalog, HBSerialKey<5>(uint64_t(i + 1)));

            // The definition: exactly 26 bytes, read back but for the access byte and the
            // transient mark; else the defaults.
            const DBField::FieldDefinition& definition = field.GetFieldDefinition();
            uint8_t written[DBField::FieldDefinition::kSize];
            definition.Write(written);
            const bool typed = s.type.size() == DBField::FieldDefinition::kSize;
            if (typed) {
                std::string expected = s.type;
                expected[2] = 0;
                expected[9] = char(expected[9] & ~0x20);  // option 0x00200000
                Check(SameBytes(written, expected));
            } else {
                const DBField::FieldDefinition defaults;
                uint8_t plain[DBField::FieldDefinition::kSize];
                defaults.Write(plain);
                Check(std::memcmp(written, plain, sizeof plain) == 0);
            }
            const bool summaryField = definition.mFieldType == DBField::kSummary;

            DBField::SummaryDef summary;
            const bool summaryRead = field.GetSummaryDef(summary);
            Check(summaryRead == (summaryField && Counts(s.summary, DBField::SummaryDef::kSize, {2, 8, 16, 22})));
            if (summaryRead) {
                Check(summary.mKind == uint8_t(s.summary[0]) && summary.mOptions == uint8_t(s.summary[1]));
                Check(SameKey(summary.mSummarized.mTableKey, s.summary, 2) &&
                      SameKey(summary.mSummarized.mFieldKey, s.summary, 8) &&
                      SameKey(summary.mAuxiliary.mTableKey, s.summary, 16) &&
                      SameKey(summary.mAuxiliary.mFieldKey, s.summary, 22));
            } else {
                Check(summary.mKind == 1 && summary.mOptions == 0 && summary.mSummarized.mFieldKey == KUnknown);
            }

            DBField::LookupDef lookup;
            const bool lookupRead = field.GetLookupDef(lookup);
            Check(lookupRead == Counts(s.lookup, DBField::LookupDef::kSize, {2, 8, 16}));
            if (lookupRead) {
                Check(lookup.mType == uint8_t(s.lookup[0]) && SameKey(lookup.mFromOccurrence, s.lookup, 16));
            } else {
                Check(lookup.mType == 0 && lookup.mFromOccurrence == KUnknown);
            }

            HBSerialKey<5> list, reading;
            DBField::YomiganaInput mode;
            const bool entryCounts = Counts(s.entry, 14, {0, 6});
            const bool listed = field.GetValidValueListKey(list);
            Check(field.GetYomiganaInput(mode, reading) == entryCounts);
            if (entryCounts) {
                Check(SameKey(list, s.entry, 0) && SameKey(reading, s.entry, 6) && int8_t(mode) == int8_t(s.entry[12]));
                Check(listed == (list != KUnknown));
            } else {
                Check(!listed && list == KUnknown && reading == KUnknown && mode == 0);
            }

            // Repetitions: a summary follows only a plain field of its own table.
            const uint16_t repetitions = field.GetMaxRepetitions();
            if (!summaryField) {
                Check(repetitions == definition.mMaxRepetitions);
            } else if (!summaryRead || !(summary.mOptions & 0x02) || summary.mSummarized.mTableKey != KUnknown) {
                Check(repetitions == 1);
            } else {
                DBField summarized(*catalog, summary.mSummarized.mFieldKey);
                const bool plain = summarized.GetFieldType() != DBField::kSummary;
                Check(repetitions == (plain ? summarized.GetFieldDefinition().mMaxRepetitions : 1));
            }

            const int choice = field.GetIndexingChoice();
            Check(choice >= 0 && choice <= 2);
            const int access = field.GetAccessLevel();
            Check(access == 2 || access == 3);
            Check(DBField::HasSameFormula(field, field) == (!summaryField || summaryRead) ||
                  definition.mFieldType == DBField::kCalculation);
            summary.GetResultType(*catalog, kDBNone);

            const DBError validated = field.Validate(nullptr);
            switch (int(validated)) {
            case 0: case 10: case 408: case 413: case 1219: case 1220: case 1221: case 8207: break;
            default: std::abort();
            }
            Check(!field.NormalizeOptions());
        }
    }
    return 0;
}
