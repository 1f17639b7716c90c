// The data source list a host hands back, as the bytes of its stored stream: any count and
// any strings behind it. Reading never takes more entries than the count or than whole
// entries stored, and what it read writes and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/ODBC/RCGetDSNList.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unique_ptr<HBFile> file = StorageFuzz::FreshFile("dsnlist.qx7");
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
