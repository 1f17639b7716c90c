// Stored token streams as damaged files hold them, copied through formula recovery: the
// copy never reads past the stream, a repaired copy is a fixed point (recovering it again
// gives the same bytes), and every log line it writes is one of the formula repairs.
//
// Input: the stream's bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "Support/Runtime/SwapStreams.h"

using namespace Quarn;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool Recover(const std::string& in, std::string& out, RecoverInfo& info) {
    BufferSwapIStream stream(in.data(), in.data() + in.size());
    StringSwapStream copy;
    const bool repaired = DBCalcFormula::RecoverText(stream, copy, info);
    out = copy.str();
    return repaired;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    RecoverInfo info;
    std::string once;
    if (!Recover(in, once, info)) return 0;
    // A repair replaces a key or a byte; it never makes the copy much longer than the stream.
    Check(once.size() <= 4 * in.size() + 16);
    for (const DBLogger::Line& line : info.mLog.GetLines()) {
        Check(line.group == RecoverInfo::kLogTextGroup);
        Check(line.id == 109 || line.id == 110 || line.id == 111 || line.id == 115 || line.id == 116 ||
              line.id == 121 || line.id == 126);
    }
    RecoverInfo again;
    std::string twice;
    Recover(once, twice, again);
    Check(twice == once);
    return 0;
}
