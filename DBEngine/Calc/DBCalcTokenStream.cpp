// The token stream: the stored text form of a formula. Every token is a code byte (two for
// the opcode banks) and, for names, literals, numbers, white space and comments, the polish
// record of the node that carries it, so that one reader serves both streams. Names of
// fields and custom functions are kept as keys and functions as opcodes, so the text comes
// back with the names the file has when it is shown.

#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/DBLetVarHelper.h"
#include "DBEngine/Calc/DBScanError.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

namespace {

constexpr int kScanFailed = 1200;

// One bank covers 256 opcodes, from base to base + 255, stored as the bank's byte followed by the
// distance from base.
struct Bank {
    uint16_t base;
    uint8_t byte;
};
// The bytes must run upward without a gap, because GetNextOpcode picks the entry by the byte minus
// 0xF8. The last bank ends at 4100 + 255 = 4355, the upper limit that the opcode range tests use.
constexpr Bank kBanks[] = {{2000, 0xF8}, {2300, 0xF9}, {2900, 0xFA}, {3200, 0xFB},
                           {3500, 0xFC}, {3800, 0xFD}, {4100, 0xFE}};

void PutByte(SwapOStream& out, uint8_t byte) { out.PutSwapped(byte); }

// Takes the byte from the raw stream and leaves the output untouched at the end of the stream.
bool ReadByte(SwapIStream& in, uint8_t& byte) {
    const auto c = in.GetIStream().get();
    if (c == std::char_traits<char>::eof()) return false;
    byte = static_cast<uint8_t>(c);
    return true;
}

bool Skip(SwapIStream& in, int count) {
    uint8_t byte = 0;
    for (int i = 0; i < count; ++i)
        if (!ReadByte(in, byte)) return false;
    return true;
}

}  // namespace

// Opcode 2310 falls in the bank based at 2300 and is written as 0xF9 0x0A; opcodes below 2000 take
// a single byte.
void DBCalcScan::PutOpcode(SwapOStream& out, uint16_t opcode) {
    if (opcode >= 2000 && opcode <= 4355) {
        for (const Bank& bank : kBanks)
            if (opcode >= bank.base && opcode <= bank.base + 255) {
                PutByte(out, bank.byte);
                PutByte(out, static_cast<uint8_t>(opcode - bank.base));
                return;
            }
    }
    PutByte(out, static_cast<uint8_t>(opcode & 0xFF));
}

// The inverse of PutOpcode: 0xF9 0x0A gives 2300 + 10 = 2310. False means that no code byte was
// left. A bank byte that ends the stream is read as the first opcode of its bank.
bool DBCalcScan::GetNextOpcode(SwapIStream& in, uint16_t& opcode) {
    uint8_t byte = 0;
    if (!ReadByte(in, byte)) return false;
    opcode = byte;
    if (byte >= 0xF8 && byte <= 0xFE) {
        uint8_t offset = 0;
        if (!ReadByte(in, offset)) offset = 0;
        opcode = static_cast<uint16_t>(kBanks[byte - 0xF8].base + offset);
    }
    return true;
}

// Pulls tokens from the scanner until the end token and writes each at once. The loop owns the
// node that comes with a token and deletes it on every path. A failed write does not stop the
// scan: the latest such error is returned at the end. A scan error stops at once with 1200 and
// leaves what was already written in the stream.
DBError DBCalcScan::Tokenize(SwapOStream& out, const Text* text, const HBSerialKey<5>& table) {
    DBScanError error;
    DBLetVarHelper let;
    InitializeScanner(text);
    mResolveNames = true;
    mKeepTrivia = true;
    // Holds for this run alone; both ways out of the loop turn it off again.
    mKeepUnknownNames = true;
    DBError result = 0;
    for (;;) {
        DBCalc* node = nullptr;
        const uint16_t token = GetToken(node, error, table, nullptr, &let);
        DBError written = 0;
        switch (token) {
        case kEndToken:
            delete node;
            mKeepUnknownNames = false;
            return result;
        case kErrorToken:
            delete node;
            mKeepUnknownNames = false;
            return kScanFailed;
        case kSymbolToken:
        case kScopedVarToken:
            // No code byte is put first here, because the record begins with its own code, which
            // readers pass on to ReadAsPolishFrom.
            if (node) written = node->WriteAsPolish(out);
            break;
        case kWhiteSpaceToken:
        case kBlockCommentToken:
        case kLineCommentToken:
            // The token byte comes in front of a complete text record that has a code of its own,
            // so readers drop this byte and then read a whole node.
            PutByte(out, static_cast<uint8_t>(token));
            if (node) written = node->WriteConstant(out);
            break;
        case kNumberToken:
        case kLiteralToken:
        case kFieldToken:
            if (node) written = node->WriteConstant(out);
            break;
        case kCustomFunctionToken:
            // 0x1B is code 27, after which readers expect a whole key record.
            PutByte(out, 0x1B);
            if (node) written = node->WriteAsPolish(out);
            break;
        case kPluginFunctionToken: {
            PutByte(out, 0x1D);
            // Two filler bytes that both readers of code 29 step over before the node; the count
            // must stay the same in all three places.
            out.PutSwapped(uint16_t(0));
            const auto* call = dynamic_cast<const DBPluginFunction*>(node);
            if (call && call->GetPluginOpcode()) call->GetPluginOpcode()->WriteAsPolish(out);
            break;
        }
        case 155:
            // Stays set until a token written under 0x9C clears it.
            mGetParameterNames = true;
            PutByte(out, 0x9B);
            break;
        default:
            // The same helper is handed to GetToken, so it has to see this token before the next
            // one is fetched.
            let.ProcessToken(token);
            if (token < 1001) {
                PutByte(out, static_cast<uint8_t>(token));
            } else if (token >= 2000 && token <= 4355) {
                PutOpcode(out, token);
            } else {
                // Tokens from 1001 up that lie outside the opcode banks are stored by their
                // distance from 1000: 1003 becomes 0x9C 0x03.
                PutByte(out, 0x9C);
                PutByte(out, static_cast<uint8_t>(token - 1000));
                mGetParameterNames = false;
            }
            break;
        }
        if (written != 0) result = written;
        delete node;
    }
}

bool DBCalcScan::UsesField(SwapIStream& in, const std::vector<HBSerialKey<5>>& tables, const HBAbstractKey& field,
                           DBPolishEnv& env) {
    // KUnknown as the field stands for any field of the listed tables. The walk stops at the first
    // match; the end of the stream and a failed read both give false. Payloads have to be consumed
    // exactly, since a leftover byte would be taken for the next code.
    const bool anyField = field == KUnknown;
    // One node, discarded; false when the stream failed in it.
    auto readNode = [&](int first) {
        // A negative value means that the record's code is still in the stream; otherwise the code
        // was already consumed and is passed in.
        DBCalc* node = first < 0 ? DBCalcSolver::ReadAsPolish(nullptr, in, env, nullptr, nullptr)
                                 : DBCalcSolver::ReadAsPolishFrom(static_cast<uint16_t>(first), nullptr, in, env,
                                                                  nullptr, nullptr);
        delete node;
        return !in.GetIStream().fail();
    };
    for (;;) {
        uint8_t code = 0;
        if (!ReadByte(in, code)) return false;
        bool good = true;
        switch (code) {
        case 11:
        case 19:
        case 26: good = readNode(code); break;
        case 12:
        case 13:
        case 14:
        case 27: good = readNode(-1); break;
        case 16:
        // A number record is followed by two bytes of format options, which don't matter to this
        // search.
        case 17: good = readNode(code) && Skip(in, 2); break;
        case 22:
        case 23: {
            DBFieldSpec spec;
            // The flags byte for quoting and qualifying stands before the field's keys.
            if (!Skip(in, 1) || !spec.Read(in)) return false;
            if (anyField || spec.GetFieldKey() == field)
                for (const HBSerialKey<5>& table : tables)
                    if (spec.GetTableKey() == table) return true;
            break;
        }
        case 29: good = Skip(in, 2) && readNode(-1); break;
        case 0x9C: good = Skip(in, 1); break;
        default: break;  // nothing follows
        }
        if (!good) return false;
    }
}

}  // namespace Quarn
