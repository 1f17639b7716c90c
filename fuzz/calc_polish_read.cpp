// Stored polish streams as files hold them: any bytes read back into a node tree, which is
// written again. A tree read back always writes a stream that reads back, and after one
// pass of normalising (empty operands, booleans as numbers, SetPrecision's operands turned
// round twice) writing and reading reach a fixed point. Every node is freed, and a short
// stream of counted opcodes cannot make the reader build or wait on more than its length
// allows.
//
// Input: the stream's bytes.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Check;

DBError NoResult(int16_t, const DBExpressionEnv&, const DBDataVect&, DBData&) { return 0; }

std::unique_ptr<DBCalc> Read(const std::string& bytes, DBPolishEnv& env, size_t* consumed = nullptr) {
    BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
    std::unique_ptr<DBCalc> root(DBCalcSolver::ReadAsPolish(nullptr, in, env, nullptr, nullptr));
    if (consumed) {
        in.clear();
        *consumed = static_cast<size_t>(in.tellg());
    }
    return root;
}

bool Write(const DBCalc& node, std::string& bytes) {
    StringSwapStream out;
    const DBError error = node.WriteAsPolish(out);
    bytes = out.str();
    return error == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = [] {
        unistring::SetupEncodingTable();
        DBPluginCallback callback = &NoResult;
        unistring name;
        for (char c : std::string("Twice")) name.push_back(static_cast<unsigned char>(c));
        DBCalcScan::RegisterExternalFunction(QuadChar("FUZZ"), 1, name, name, 0, 3, 0, callback, true);
        return true;
    }();
    (void)registered;
    const std::string input(reinterpret_cast<const char*>(data), size);
    DBPolishEnv env;
    size_t consumed = 0;
    const std::unique_ptr<DBCalc> tree = Read(input, env, &consumed);
    Check(consumed <= size);
    if (!tree) return 0;
    std::string first;
    if (!Write(*tree, first)) return 0;  // nodes without a record (an argument left empty)
    const std::unique_ptr<DBCalc> second = Read(first, env);
    Check(second != nullptr);
    std::string again;
    Check(Write(*second, again));
    const std::unique_ptr<DBCalc> third = Read(again, env);
    Check(third != nullptr);
    std::string fixed;
    Check(Write(*third, fixed));
    Check(fixed == first);
    return 0;
}
