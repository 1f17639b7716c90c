// What a host hands back about data sources, as the bytes of its stored streams. The data
// source list (first byte even): reading never takes more entries than the count or than
// whole entries stored, and what it read writes and reads back the same. A batch tree
// (first byte odd; the second gives the number of columns): the bytes as the first column's
// description and as the first row; a row reads whole or not at all, and at most the one
// column described is read.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/ODBC/RCGetDSNList.h"
#include "DBEngine/ODBC/RCODBCQuery.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

void Batch(HBFile* file, const uint8_t* data, size_t size) {
    if (size < 1) return;
    const size_t columns = data[0] % 16;
    HBTempPosition node(file);
    HBPosition schema;
    if (!node.IsValid() || !schema.PutAnchor(node, KBegin)) std::abort();
    for (HBPosition* at : {&schema, static_cast<HBPosition*>(&node)}) {
        HBCharOStream out(*at, HBSerialKey<5>(1));
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
        if (!out.Flush()) return;
    }
    {
        // The same bytes as a parameter's description.
        HBCharOStream out(schema, HBSerialKey<5>(20001));
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
        if (!out.Flush()) return;
    }
    schema.Disassociate();
    std::vector<QXODBC::BatchColumn> described, parameters;
    QXODBC::ReadBatchColumns(node, described);
    if (described.size() > 1) std::abort();
    QXODBC::ReadBatchParameters(node, parameters);
    if (parameters.size() > 1) std::abort();
    std::vector<unistring> values;
    std::vector<bool> nulls;
    if (QXODBC::ReadBatchRow(node, 1, columns, values, nulls)) {
        if (values.size() != columns || nulls.size() != columns) std::abort();
    }
    if (QXODBC::ReadBatchRow(node, 2, columns, values, nulls)) std::abort();  // no second row
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unique_ptr<HBFile> file = StorageFuzz::FreshFile("dsnlist.qx7");
    if (size > 0 && (data[0] & 1)) {
        Batch(file.get(), data + 1, size - 1);
        return 0;
    }
    if (size > 0) {
        ++data;
        --size;
    }
    HBTempPosition node(file.get());
    if (!node.IsValid()) std::abort();
    {
        HBCharOStream out(node, KItems);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!out.Flush()) return 0;
    }
    QXODBC::DSNList list;
    QXODBC::ReadDSNList(node, list);
    const size_t count = size >= 2 ? size_t(data[0]) << 8 | data[1] : 0;
    if (list.size() > count) std::abort();
    // Each entry takes at least its two strings' count bytes.
    if (list.size() * 2 > size) std::abort();
    HBTempPosition again(file.get());
    if (!QXODBC::WriteDSNList(again, list)) std::abort();
    QXODBC::DSNList back;
    QXODBC::ReadDSNList(again, back);
    if (back.size() != list.size()) std::abort();
    for (size_t i = 0; i < list.size(); ++i)
        if (back[i].mName != list[i].mName || back[i].mDescription != list[i].mDescription) std::abort();
    return 0;
}
