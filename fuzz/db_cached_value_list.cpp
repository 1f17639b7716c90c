// The cached copy of a hosted field's values read back from a node the input makes (as a
// host's answer or a damaged cache file would hold it): value entries with keys of any
// bytes, with or without their record id (of any length) and text (of any bytes), values
// where nodes belong, a count under KEnd of any value or bytes, and a stamp that holds or
// not. Walks, positional reads, counts, prefix searches and subsets stay within the
// entries there are, and the count never passes them.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/ValueLists/DBCachedValueListIter.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Locale/International.h"
#include "Support/Text/Text.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/SetFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using CatalogFuzz::Path;
using StorageFuzz::Reader;

namespace {

const HBSerialKey<5> kTable(129), kFirst(1), kSecond(2);

// A field list of the table's first field with the second beside it.
std::string Definition() {
    auto key = [](uint64_t v) {
        const HBSerialKey<7> serial(v);
        return std::string(reinterpret_cast<const char*>(serial.Bytes()), serial.Length() + 1u);
    };
    std::string out;
    out.push_back(char(DBValueList::kFieldValues));
    out += std::string("\0\0", 2);
    out += key(129) + key(1) + std::string("\0\1", 2);
    out += key(129) + key(2) + std::string("\0\1", 2);
    out += std::string("\x02\x01\x00\x02\x01\x00\x02\x01\x00", 9);
    out.push_back(char(1));
    out.push_back(char(' ' ^ 0x5A));
    out += std::string(4, '\0');
    return out;
}

// A key of one sub-key from the input: 1 to 40 bytes, or raw bytes whose count byte may
// not match (up to 40).
Path ReadKey(Reader& in) {
    Path key{std::in_place, 0};
    const uint8_t kind = in.Byte();
    const size_t length = 1 + in.Byte() % 40;
    std::string bytes;
    for (size_t i = 0; i < length; ++i) bytes.push_back(char(in.Byte()));
    if (kind % 4 == 0) {
        unsigned char raw[48] = {};
        raw[0] = uint8_t(length);
        for (size_t i = 0; i < length; ++i) raw[1 + i] = uint8_t(bytes[i]);
        key = raw;
        return key;
    }
    unsigned char one[48] = {};
    one[0] = uint8_t(length + 1);
    one[1] = uint8_t(length);
    for (size_t i = 0; i < length; ++i) one[2 + i] = uint8_t(bytes[i]);
    key = one;
    return key;
}

std::string ReadBytes(Reader& in, size_t most) {
    std::string bytes;
    const size_t length = in.Byte() % (most + 1);
    for (size_t i = 0; i < length; ++i) bytes.push_back(char(in.Byte()));
    return bytes;
}

Text Typed(Reader& in) {
    unistring units;
    const size_t length = in.Byte() % 6;
    for (size_t i = 0; i < length; ++i) units.push_back(static_cast<unsigned short>('a' + in.Byte() % 27));
    return Text(units);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting& setting = *new CatalogFuzz::Setting("cachedlist.qx7");
    static SetFuzz::User& user = *new SetFuzz::User(Locale(Locale::kEnglish), &setting.session, &setting.database);
    static SetFuzz::Proxy& proxy = *new SetFuzz::Proxy(user, kTable);
    static std::unique_ptr<DBValueList> list = [] {
        user.AddReference();
        user.mProxy = &proxy;
        proxy.Start(user.GetTempFile());
        // The field definitions, and record 1 with a second value.
        HBPosition root;
        Check(root.SetAnchorToRoot(setting.file.get()));
        for (const HBSerialKey<5>* field : {&kFirst, &kSecond}) {
            DBField::FieldDefinition definition;
            definition.mFieldType = DBField::kNormal;
            definition.mDataType = uint8_t(kDBText);
            definition.mMaxRepetitions = 1;
            uint8_t bytes[DBField::FieldDefinition::kSize];
            definition.Write(bytes);
            Path path{std::in_place, 0};
            path.Concat(kTable, KCatalog, KItems, *field);
            HBPosition node;
            node.SetAnchor(root, path);
            Check(node.Put(KType, bytes, sizeof bytes));
        }
        Path index{std::in_place, 0};
        index.Concat(kTable, KCatalog, KIndex);
        HBPosition catalog;
        catalog.SetAnchor(root, index);
        Check(catalog.Put(KModCount, HBSerialKey<5>(1)));
        Path record{std::in_place, 0};
        record.Concat(kTable, KItems, HBSerialKey<9>(1));
        HBPosition node(root, record);
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(kTable, kSecond, 1).GetFieldRepetitionKey(key);
        DBData value;
        Check(value.SetAsText(std::string("second"), user.GetLocale(), kDBText) == 0);
        Check(value.Save(user, node, key, kDBText, kTable) == 0);
        proxy.mMaster->Add(HBSerialKey<9>(1));
        DBValueList made(user, KUnknown);
        Check(made.Create(nullptr) == 0);
        Check(made.SetName(unistring(L"Values")) == 0);
        const std::string definition = Definition();
        made.SetMemberData(KType, definition.data(), definition.size());
        Check(made.Commit(true, nullptr) == 0);
        return std::make_unique<DBValueList>(user, made.GetKey());
    }();

    Reader in{data, size};
    HBPosition root, node;
    Check(user.AnchorAtCacheRoot(root));
    Path cacheKey{std::in_place, 0};
    cacheKey.Concat(kTable, KValueLists, kFirst);
    Check(node.PutAnchor(root, cacheKey));
    const int entries = in.Byte() % 12;
    for (int e = 0; e < entries && in.More(); ++e) {
        const Path key = ReadKey(in);
        const uint8_t shape = in.Byte();
        if (shape % 5 == 0) {
            const std::string bytes = ReadBytes(in, 8);
            node.Put(key, bytes.data(), uint32_t(bytes.size()));
            continue;
        }
        HBPosition entry;
        if (!entry.PutAnchor(node, key)) continue;
        if (shape & 2) {
            const std::string rid = ReadBytes(in, 14);
            entry.Put(KRowKey, rid.data(), uint32_t(rid.size()));
        }
        if (shape & 4) {
            if (shape & 8) {
                const std::string bytes = ReadBytes(in, 24);
                entry.Put(KPrimaryData, bytes.data(), uint32_t(bytes.size()));
            } else {
                DBData value;
                std::string text = ReadBytes(in, 12);
                for (char& c : text) c = char('A' + uint8_t(c) % 58);
                if (value.SetAsText(text, user.GetLocale(), kDBText) == 0) value.WriteText(entry, KPrimaryData);
            }
        }
    }
    const uint8_t tail = in.Byte();
    if (tail & 1) node.Put(KEnd, HBSerialKey<9>(in.Word()));
    if (tail & 2) {
        const std::string bytes = ReadBytes(in, 12);
        node.Put(KEnd, bytes.data(), uint32_t(bytes.size()));
    }
    if (tail & 4) {
        const uint32_t stamp = DBCachedValueListIter::Stamp(user, kTable);
        const unsigned char bytes[4] = {uint8_t(stamp >> 24), uint8_t(stamp >> 16), uint8_t(stamp >> 8),
                                        uint8_t(stamp)};
        node.Put(KModified, bytes, 4);
    } else if (tail & 8) {
        const std::string bytes = ReadBytes(in, 6);
        node.Put(KModified, bytes.data(), uint32_t(bytes.size()));
    }
    // The places there are: entries below the stamp's key (positions count a value where
    // an entry belongs as a place that reads as nothing).
    uint64_t present = 0;
    node.GetBegin();
    Path key{std::in_place, 0};
    unsigned char unused[1];
    uint32_t got = 0;
    while (node.GetNext(key, unused, got, 1) != HBPosition::kNoEntry && key < KModified) ++present;
    node.Disassociate();
    root.Disassociate();

    const DBRecordCursor cursor(user, kTable, HBSerialKey<9>(1));
    DBCachedValueListIter iter(*list, cursor, kDBText, Locale(Locale::kEnglish));
    const uint64_t count = iter.DoCount();
    Check(count <= present || iter.GetError().Code() != 0);
    DBData display, value;
    iter.GetBegin(cursor, true);
    for (int i = 0; i < 64 && iter.GetNext(display, value); ++i) {}
    for (unsigned long i = 0; i < count + 3; ++i) {
        const bool read = iter.GetValue(i, display);
        Check(!read || i < present);
    }
    iter.SaveCount();
    const Text prefix = Typed(in);
    Check(iter.FindPrefix(prefix, 0) <= (count ? count - 1 : 0));
    if (iter.FindSubset(prefix)) {
        iter.GetBeginSubset();
        for (int i = 0; i < 64 && iter.GetNextFromSubset(display, value); ++i) {}
        Check(iter.GetSubsetSize() <= count);
    }
    const int64_t at = iter.FindValue(prefix);
    Check(at < int64_t(present));
    iter.IsValuePresent(prefix);
    iter.GetFullValue(prefix, display);
    // The searches' pooled values go with the run.
    DBData::ClearCachedTempBuffers();
    return 0;
}
