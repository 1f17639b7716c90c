#include "QXScript/Profiles/QXImportOptions.h"

#include <cstring>
#include <set>
#include <string>

#include "HBAM/Keys/HBKeyWords.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

namespace {

using Path = HBKey<HBAbstractKey::kMaxLength>;

std::basic_string<unsigned char> KeyBytes(const HBAbstractKey& key) {
    return std::basic_string<unsigned char>(key.Bytes(), key.Length() + 1u);
}

HBSerialKey<5> FieldKeyOf(const HBAbstractKey& key) {
    HBSerialKey<5> field;
    field = KUnknown;
    if (key.Length() <= 5) field = key;
    return field;
}

// A key as a counted block of at most 5 key bytes; a longer one fails the stream.
bool GetKey(SwapIStream& stream, HBSerialKey<5>& key) {
    unsigned char bytes[6] = {};
    stream.Get(bytes, sizeof bytes);
    if (!stream.GetIStream().good()) return false;
    std::memcpy(key.mKeyString, bytes, sizeof bytes);
    return true;
}

}  // namespace

QXImportFieldMapEntry::QXImportFieldMapEntry() : mMapping(kDoNotImport) { mFieldKey = KUnknown; }

QXImportFieldMapEntry::QXImportFieldMapEntry(const HBAbstractKey& field, int32_t mapping)
    : mFieldKey(FieldKeyOf(field)), mMapping(mapping) {}

QXImportOptions::QXImportOptions(const DBFileUser& fileUser)
    : mFileUser(fileUser), mSchema(std::make_unique<DBSchema>(fileUser)), mCharacterSet(SystemCharacterSet()) {
    mTableKey = KUnknown;
}

QXImportOptions::~QXImportOptions() {
    if (mSchema && mSchema->IsOpen()) mSchema->Abort();
}

int32_t QXImportOptions::SystemCharacterSet() {
    const Locale::Type type = Locale(Locale::kSystem).GetType();
    return type == Locale::kJapanese ? 6 : type == Locale::kChinese ? 7 : 2;
}

void QXImportOptions::SetDefaultOptions() {
    mImportAction = 0;
    mFlags = 0;
    mCharacterSet = SystemCharacterSet();
}

DBFieldCatalog* QXImportOptions::TableFields() const {
    if (mTableKey == KUnknown || mTableKey == KNewTable) return nullptr;
    return mSchema->GetFieldCatalog(mTableKey, false);
}

int32_t QXImportOptions::GetDefaultMapping(const DBField& field) const {
    if (field.GetKey() == KUnknown || field.GetFieldType() != DBField::kNormal || field.GetAccessLevel() != 3)
        return QXImportFieldMapEntry::kDoNotImport;
    return mMapNewFields ? QXImportFieldMapEntry::kImport : QXImportFieldMapEntry::kDoNotImport;
}

void QXImportOptions::AddEntry(const DBField& field) { mFieldMap.emplace_back(field.GetKey(), GetDefaultMapping(field)); }

void QXImportOptions::RebuildOrder(DBCatalog::OrderingID ordering) {
    mFieldMap.clear();
    DBFieldCatalog* fields = TableFields();
    if (!fields) return;
    std::unique_ptr<DBCatalog::DBMemberIterator> it(fields->MakeIterator(ordering));
    if (!it) return;
    while (it->Next()) {
        DBField field(*fields, it->GetCurrentKey());
        AddEntry(field);
    }
}

void QXImportOptions::SetTable(const HBAbstractKey& table, bool load) {
    if (table == mTableKey) {
        SyncWithSchema();
        return;
    }
    mTableKey = FieldKeyOf(table);
    if (!load || !Load(mTableKey)) {
        mMapNewFields = true;
        RebuildOrder(DBCatalog::kKeyOrder);
    }
}

bool QXImportOptions::Load(const HBAbstractKey& table) {
    HBPosition root;
    Path path;
    if (!root.SetAnchorToRoot(mFileUser.GetWorkingFile()) || !path.Concat(table, KImportOrder, KItems)) return false;
    return Read(root, path);
}

bool QXImportOptions::Save() const {
    HBPosition root;
    Path path;
    if (!root.SetAnchorToRoot(mFileUser.GetWorkingFile()) || !path.Concat(mTableKey, KImportOrder, KItems))
        return false;
    return Write(root, path);
}

bool QXImportOptions::Read(const HBPosition& position, const HBAbstractKey& key) {
    mFieldMap.clear();
    bool read = false;
    {
        HBCharIStream stream(position, key);
        read = stream.Kind() != HBCharIStreamBuffer::kAbsent && Read(stream);
    }
    if (read) {
        SyncWithSchema();
    } else {
        SetDefaultOptions();
        mFieldMap.clear();
    }
    return read;
}

bool QXImportOptions::Write(const HBPosition& position, const HBAbstractKey& key) const {
    HBCharOStream stream(position, key);
    return Write(stream) && stream.Flush();
}

bool QXImportOptions::Read(SwapIStream& stream) {
    std::istream& in = stream.GetIStream();
    if (!in.good()) return false;
    HBSerialKey<5> table;
    if (GetKey(stream, table)) mTableKey = table;
    unsigned char options[3] = {uint8_t(mImportAction), mFlags, uint8_t(mCharacterSet)};
    stream.GetBytes(options, sizeof options);
    if (in.good()) {
        mImportAction = options[0];
        mFlags = options[1];
        mCharacterSet = options[2];
    }
    if (!in.good()) return false;
    uint16_t count = 0;
    stream.GetSwapped(count);
    if (!in.good()) return false;
    mFieldMap.resize(count);
    for (QXImportFieldMapEntry& entry : mFieldMap) {
        HBSerialKey<5> field;
        unsigned char mapping = 0;
        if (!GetKey(stream, field)) break;
        stream.GetBytes(&mapping, 1);
        if (!in.good()) break;
        entry.mFieldKey = field;
        entry.mMapping = mapping;
    }
    return in.good();
}

bool QXImportOptions::Write(SwapOStream& stream) const {
    stream.PutBytes(mTableKey.Bytes(), mTableKey.Length() + 1u);
    const unsigned char options[3] = {uint8_t(mImportAction), mFlags, uint8_t(mCharacterSet)};
    stream.PutBytes(options, sizeof options);
    const uint16_t count = static_cast<uint16_t>(std::min<size_t>(mFieldMap.size(), kMaxEntries));
    stream.PutSwapped(count);
    for (size_t i = 0; i < count; ++i) {
        const QXImportFieldMapEntry& entry = mFieldMap[i];
        stream.PutBytes(entry.mFieldKey.Bytes(), entry.mFieldKey.Length() + 1u);
        const unsigned char mapping = static_cast<unsigned char>(entry.mMapping);
        stream.PutBytes(&mapping, 1);
    }
    return stream.GetOStream().good();
}

void QXImportOptions::SetColumnCount(uint64_t n) {
    // A source's count beyond what the stored map holds would otherwise append billions.
    n = std::min(n, kMaxEntries);
    if (n < mFieldMap.size()) {
        while (mFieldMap.size() > n && mFieldMap.back().mFieldKey == KUnknown) mFieldMap.pop_back();
        if (n != 0)
            for (size_t i = size_t(n); i < mFieldMap.size(); ++i) mFieldMap[i].mMapping = QXImportFieldMapEntry::kDoNotImport;
    } else {
        mFieldMap.resize(size_t(n));
    }
}

void QXImportOptions::SyncWithSchema() {
    if (mTableKey == KNewTable) return;
    DBFieldCatalog* fields = TableFields();
    if (!fields) return;
    std::set<std::basic_string<unsigned char>> named;
    for (QXImportFieldMapEntry& entry : mFieldMap) {
        if (entry.mFieldKey == KUnknown) continue;
        if (!fields->MemberExists(entry.mFieldKey)) {
            entry.mFieldKey = KUnknown;
            entry.mMapping = QXImportFieldMapEntry::kDoNotImport;
            continue;
        }
        named.insert(KeyBytes(entry.mFieldKey));
    }
    std::unique_ptr<DBCatalog::DBMemberIterator> it(fields->MakeIterator(DBCatalog::kKeyOrder));
    if (!it) return;
    while (it->Next()) {
        const HBAbstractKey& key = it->GetCurrentKey();
        if (named.count(KeyBytes(key))) continue;
        while (!mFieldMap.empty() && mFieldMap.back().mFieldKey == KUnknown) mFieldMap.pop_back();
        DBField field(*fields, key);
        AddEntry(field);
        named.insert(KeyBytes(key));
    }
}

}  // namespace Quarn
