// The key values of an external row as the bytes of their stored form, and the same bytes as
// a unique-id text. The first byte gives the number of key columns (1 to 8). A stored form
// reads whole or not at all (101), and what it read writes back as the same bytes; every
// reading of a unique-id text writes back as exactly that text, and there are never more
// than the bound.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "DBEngine/ODBC/KeyValues.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unique_ptr<HBFile> file = StorageFuzz::FreshFile("keyvalues.qx7");
    if (size < 1) return 0;
    const size_t columns = 1 + data[0] % 8;
    ++data;
    --size;
    HBTempPosition node(file.get());
    if (!node.IsValid()) std::abort();
    {
        HBCharOStream out(node, KItems);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!out.Flush()) return 0;
    }
    QXODBC::KeyValues key(columns);
    const DBError read = key.Read(node, KItems);
    if (read != 0 && read != QXODBC::KeyValues::kRecordMissing) std::abort();
    if (read == 0) {
        // Its own stored form reads back as the same values.
        if (!key.Write(node, KBegin)) std::abort();
        QXODBC::KeyValues again(columns);
        if (again.Read(node, KBegin) != 0 || !again.SameValues(key) || again.GetDigest() != key.GetDigest())
            std::abort();
    }

    // The bytes as a unique-id text: one unit a byte, so that the specials come often.
    unistring text;
    for (size_t i = 0; i < size; ++i) text.push_back(data[i]);
    std::vector<QXODBC::KeyValues> readings;
    const DBError parsed = QXODBC::KeyValues::ParseUniqueId(text, columns, readings);
    if (parsed != 0 && (parsed != QXODBC::KeyValues::kRecordMissing || !readings.empty())) std::abort();
    if (readings.size() > QXODBC::KeyValues::kMaxReadings) std::abort();
    for (const QXODBC::KeyValues& reading : readings)
        if (reading.FormatUniqueId() != text) std::abort();
    return 0;
}
