// The stored forms of several fields made in one walk of a record's entries, from records
// the input writes (keys of any bytes, serial numbers and their repetitions, values of any
// length) and lists of fields it gives (serial numbers or any bytes, in any order and
// repeated): each form must be the one a walk for its field alone makes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sets/DBIndexTree.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using CatalogFuzz::Path;

namespace {

const HBSerialKey<5> kTable(131);

HBSerialKey<5> Serial(StorageFuzz::Reader& in) {
    const uint8_t b = in.Byte();
    return HBSerialKey<5>(b < 0xF0 ? uint64_t(b) : uint64_t(in.Word() >> (b & 0x0F)));
}

HBKey<255> EntryKey(StorageFuzz::Reader& in) {
    HBKey<255> key{std::in_place, 0};
    switch (in.Byte() % 4) {
        case 0: key = Serial(in); break;
        case 1: DBFieldSpec(kTable, Serial(in), short(in.Byte())).GetFieldRepetitionKey(key); break;
        case 2: {
            const HBSerialKey<5> field = Serial(in), second = Serial(in);
            key.Concat(field, second);
            break;
        }
        default: key = CatalogFuzz::RawKey(in, 12); break;
    }
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("stored_forms.qx7");
    StorageFuzz::Reader in{data, size};
    HBPosition root;
    Check(root.SetAnchorToRoot(setting.file.get()));
    root.Delete(kTable);
    const Path items = CatalogFuzz::Join({&kTable, &KItems});
    const HBSerialKey<9> rid(1);
    {
        HBPosition records(root, items);
        HBPosition record(records, rid);
        for (int n = in.Byte() % 16; n > 0; --n) {
            const HBKey<255> key = EntryKey(in);
            const uint8_t shape = in.Byte();
            const std::string value = shape < 0xF0 ? CatalogFuzz::Bytes(in, 24) : std::string(250 + shape % 16 * 20, 'v');
            (void)record.Put(key, value.data(), uint32_t(value.size()));
        }
    }
    HBPosition records(root, items);
    DBRecordEntries entries;
    if (!entries.Read(records, rid)) return 0;

    std::vector<HBSerialKey<5>> fields;
    for (int n = 1 + in.Byte() % 6; n > 0; --n) {
        if (in.Byte() % 4 != 0) {
            fields.push_back(Serial(in));
            continue;
        }
        HBSerialKey<5> odd{std::in_place, 0};
        const HBKey<255> raw = CatalogFuzz::RawKey(in, 4);
        odd = raw.Bytes();
        fields.push_back(odd);
    }
    DBStoredForms forms;
    forms.SetFields(fields);
    forms.Make(entries);
    for (size_t f = 0; f < fields.size(); ++f) {
        std::string alone;
        const bool whole = DBStoredForms::MakeOne(entries, fields[f], alone);
        const std::string* made = forms.Form(f);
        Check(whole == (made != nullptr) && (!made || *made == alone));
    }
    return 0;
}
