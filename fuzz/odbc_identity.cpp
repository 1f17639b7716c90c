// An external table's identity as the bytes of its stored form: a read takes three names
// whole or leaves the identity as it was, and what it read writes and reads back equal.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DBEngine/ODBC/ODBCTableIdentity.h"
#include "Support/Runtime/SwapStreams.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* begin = reinterpret_cast<const char*>(data);
    BufferSwapIStream in(begin, begin + size);
    const HBSerialKey<5> key(9);
    unistring x;
    x.AppendAscii("x");
    QXODBC::ODBCTableIdentity identity(key, x, x, x);
    const QXODBC::ODBCTableIdentity before = identity;
    if (!identity.ReadFromStream(in)) {
        if (!(identity == before)) std::abort();
        return 0;
    }
    StringSwapStream stream;
    if (!identity.WriteToStream(stream)) std::abort();
    QXODBC::ODBCTableIdentity again(key, x, x, x);
    if (!again.ReadFromStream(stream) || !(again == identity)) std::abort();
    return 0;
}
