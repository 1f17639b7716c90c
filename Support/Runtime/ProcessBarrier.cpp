/*
 * Registers the process with the Linux membarrier call the first time it is asked, and then issues
 * the expedited barrier only if that worked.
 */
#include "Support/Runtime/ProcessBarrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Quarn::ProcessBarrier {

namespace {

long Call(int command) { return syscall(__NR_membarrier, command, 0u, 0); }

bool Register() {
    const long commands = Call(MEMBARRIER_CMD_QUERY);
    if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
    return Call(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

}  // namespace

bool Available() {
    // The static runs Register once, even when several threads arrive together.
    static const bool available = Register();
    return available;
}

void Heavy() {
    if (Available()) Call(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
}

}  // namespace Quarn::ProcessBarrier
