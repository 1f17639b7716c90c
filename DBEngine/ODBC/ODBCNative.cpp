/*
 * Keeps the installed driver layer in one atomic pointer; release and acquire let readers see it
 * fully built.
 */
#include "DBEngine/ODBC/ODBCNative.h"

#include <atomic>

namespace Quarn::QXODBC {

namespace {
std::atomic<ODBCNative*> sNative{nullptr};
}

ODBCNative* ODBCNative::Get() { return sNative.load(std::memory_order_acquire); }

void ODBCNative::Install(ODBCNative* native) { sNative.store(native, std::memory_order_release); }

}  // namespace Quarn::QXODBC
