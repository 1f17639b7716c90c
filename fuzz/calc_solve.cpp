// Stored polish streams solved: any bytes evaluated by a solver of a file user with script
// and global variables and one plug-in function. The evaluation ends, frees every node it
// made and keeps the pool within its bound; its work is bounded by the stream's length.
// The same bytes on a solver's own stream, where a formula of numbers alone runs as its
// number program, answer as the main loop does; read as a custom function's body, they
// make its program or are refused.
//
// Input: the stream's bytes.
#include <cstdint>
#include <memory>
#include <string>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/DBPluginOpcode.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

DBError Echo(int16_t, const DBExpressionEnv&, const DBDataVect& args, DBData& result) {
    if (args.size() > 0) result = *args[0];
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = [] {
        unistring::SetupEncodingTable();
        unistring name;
        for (char c : std::string("Echo")) name.push_back(static_cast<unsigned char>(c));
        DBCalcScan::RegisterExternalFunction(QuadChar("FUZZ"), 1, name, name, 0, 3, 0, &Echo, true);
        return true;
    }();
    (void)registered;
    static DBFileUser user{Locale(Locale::kEnglish)};
    const std::string input(reinterpret_cast<const char*>(data), size);
    BufferSwapIStream in(input.data(), input.data() + input.size());
    DBCalcSolver solver(&user);
    HBSerialKey<5> table(0x80);
    solver.Reset(table, &in);
    DBConstantArg result(&user, uint16_t(19));
    (void)solver.SolvePolish(result, 65535);
    if (solver.CountPooledArgs() > DBCalcSolver::kMaxPooledArgs) __builtin_trap();
    solver.Clear();

    // Own streams: the program's answer, when it gives one, against the loop's.
    struct Answer {
        int error;
        uint16_t opcode;
        int type;
        unistring text;
        bool operator==(const Answer&) const = default;
    };
    auto solveOwn = [&](DBCalcSolver& own) {
        own.Reset(table, &own.OwnStream(input.data(), input.data() + input.size()));
        DBConstantArg value(&user, uint16_t(19));
        Answer answer{int(own.SolvePolish(value, 65535)), value.GetOpcode(), int(value.Value().GetDataType()), {}};
        const Text& text = value.Value().GetAsText();
        text.GetTextBuffer().Get(answer.text, 0, text.GetLength());
        own.Clear();
        return answer;
    };
    DBCalcSolver programs(&user), loop(&user);
    loop.SetNumberPrograms(false);
    const Answer byProgram = solveOwn(programs);
    if (programs.CountNumberProgramAnswers() == 1 && !(byProgram == solveOwn(loop))) __builtin_trap();
    // The same bytes read as a custom function's body, as a stored body is read: its
    // program, made or refused, within the bytes' bounds.
    for (const uint16_t count : {0, 1, 2}) (void)DBCalcSolver::MakesBodyProgram(input, count);
    return 0;
}
