#pragma once
// The formula parser's questions about opcodes that others ask too.

#include <cstdint>

namespace Quarn {

class DBCalcParse {
public:
    // The least and most arguments a call of the opcode takes; a most of 0 with a least
    // above 0 means no upper limit; 0 and 0 for an opcode without arguments.
    static void GetMinMaxArgs(uint16_t opcode, uint16_t& minArgs, uint16_t& maxArgs);
};

}  // namespace Quarn
