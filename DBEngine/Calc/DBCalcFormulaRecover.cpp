// Stored formulas in file recovery, and the question whether a formula reads a field: both
// read the token stream (KFormula), whose names are keys and whose functions are opcodes.

#include <string>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBPluginOpcode.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// The log lines of formula repairs: engine text 151/id, logged with the code.
enum : unsigned long {
    // Logged by Recover, and only once the repaired stream has been put back; the other ids are
    // logged during the walk, before anything is stored.
    kLogTextRepaired = 97,
    kLogFieldKey = 109,
    kLogTableKey = 110,
    kLogNumber = 111,
    kLogCount = 115,
    kLogFieldForm = 116,
    kLogFunctionKey = 121,
    kLogFunctionTag = 126,
};

// The unistring argument stays empty, so a line carries only its id and code.
void Log(RecoverInfo& info, unsigned long id, int code) {
    info.mLog.Log(RecoverInfo::kLogTextGroup, id, code, unistring());
}

// get() returns an int, so a stored byte 255 stays distinct from the end of the stream.
bool ReadByte(SwapIStream& in, uint8_t& byte) {
    const auto c = in.GetIStream().get();
    if (c == std::char_traits<char>::eof()) return false;
    byte = static_cast<uint8_t>(c);
    return true;
}

void PutByte(SwapOStream& out, uint8_t byte) { out.PutSwapped(byte); }

// Copies the bytes from the start position to where the stream stands now. False when the
// stream cannot tell its position.
bool CopySince(SwapIStream& in, SwapOStream& out, std::streampos start) {
    std::istream& is = in.GetIStream();
    // A read that touched the end may have left eofbit set, and tellg would then fail. Only that
    // bit is cleared, so a real read failure still gives -1 and the function returns false.
    is.clear(is.rdstate() & ~std::ios::eofbit);
    const std::streampos end = is.tellg();
    if (start < 0 || end < start) return false;
    const std::streamoff length = end - start;
    is.seekg(start);
    std::string bytes(static_cast<size_t>(length), '\0');
    if (length > 0 && !in.GetBytes(bytes.data(), bytes.size())) return false;
    out.PutBytes(bytes.data(), bytes.size());
    return true;
}

// Passes over one stored node (a constant, a name) whose opcode was read.
bool SkipNode(SwapIStream& in, uint16_t opcode) {
    thread_local DBPolishEnv env;
    delete DBCalcSolver::ReadAsPolishFrom(opcode, nullptr, in, env, nullptr, nullptr);
    return !in.GetIStream().fail();
}

// A key of one sub-key as stored (count byte, bytes); an invalid one is written as
// KUnknown. False when the stream ended inside it.
bool CopyKey(SwapIStream& in, SwapOStream& out, bool& invalid) {
    uint8_t count = 0;
    if (!ReadByte(in, count)) return false;
    // One count byte plus at most 255 key bytes fit exactly, so even an oversized count can be
    // read whole.
    unsigned char raw[256] = {count};
    if (count > 0 && !in.GetBytes(raw + 1, count)) return false;
    // A key of more than five bytes does not fit the HBSerialKey<5>. It has still been read in
    // full, so a count of 9 consumes ten bytes and the next token starts at the right place.
    invalid = count > 5;
    if (!invalid) {
        HBSerialKey<5> key;
        key = raw;
        invalid = !key.IsValidSerialKey();
    }
    if (invalid) {
        HBSerialKey<5> unknown;
        unknown = KUnknown;
        // The one extra byte is the count in front of the key bytes.
        out.PutBytes(unknown.Bytes(), unknown.Length() + 1u);
    } else {
        out.PutBytes(raw, count + 1u);
    }
    return true;
}

}  // namespace

// Reads the flags byte and the field spec that follow opcode 22 or 23, and writes them with
// invalid parts replaced. Table and field keys are checked separately, so a valid one survives
// beside a bad one.
bool DBCalcFormula::RecoverField(SwapIStream& in, SwapOStream& out, RecoverInfo& info) {
    bool repaired = false;
    uint8_t flags = 0;
    if (!ReadByte(in, flags) || flags > 5) {
        flags = 7;
        Log(info, kLogFieldForm, 8486);
        repaired = true;
    }
    PutByte(out, flags);
    DBFieldSpec spec;
    // On a failed read the spec is written as far as it was filled, and the result is true without
    // a log line here. RecoverText then checks the stream itself to decide whether to go on.
    if (!spec.Read(in)) {
        spec.Write(out);
        return true;
    }
    HBSerialKey<5> unknown;
    unknown = KUnknown;
    if (!spec.GetTableKey().IsValidSerialKey()) {
        spec.SetTableKey(unknown);
        Log(info, kLogTableKey, 8481);
        repaired = true;
    }
    if (!spec.GetFieldKey().IsValidSerialKey()) {
        spec.SetFieldKey(unknown);
        Log(info, kLogFieldKey, 8480);
        repaired = true;
    }
    spec.Write(out);
    return repaired;
}

// Copies token by token from in to out, mending as it goes. Each case must consume exactly the
// operand bytes of its opcode, or the next read would take operand bytes for an opcode.
bool DBCalcFormula::RecoverText(SwapIStream& in, SwapOStream& out, RecoverInfo& info) {
    bool repaired = false;
    uint16_t token = 0;
    std::istream& is = in.GetIStream();
    for (;;) {
        // Taken before the opcode is read, so that CopySince includes the opcode's own bytes.
        const std::streampos start = is.tellg();
        if (!DBCalcScan::GetNextOpcode(in, token)) break;
        // False makes Recover drop the output, so the stored formula stays whole even if earlier
        // tokens were repaired; their log lines remain.
        if (token >= 200 && token <= 219) return false;  // tokens this reader cannot judge
        bool more = true;
        switch (token) {
        case 16:
        case 17: {
            more = SkipNode(in, token) && CopySince(in, out, start);
            if (!more) break;
            const std::streampos numberEnd = is.tellg();
            uint16_t trailer = 0;
            // A constant is followed by a 16-bit trailer. If it is cut off, the constant already
            // copied is kept and the walk ends there.
            if (!in.GetSwapped(trailer)) {
                is.clear();
                is.seekg(numberEnd);
                Log(info, kLogNumber, 8482);
                repaired = true;
                more = false;
                break;
            }
            out.PutSwapped(trailer);
            break;
        }
        case 19:
        case 11:
        case 26: more = SkipNode(in, token) && CopySince(in, out, start); break;
        case 20:
        case 27: {
            CopySince(in, out, start);
            if (token == 27) {
                uint8_t tag = 0;
                if (!ReadByte(in, tag)) {
                    more = false;
                    break;
                }
                // The key after opcode 27 carries its own tag, 20, the default opcode of DBKeyArg.
                // Any other value is logged, and 20 is written in either case.
                if (tag != 20) {
                    Log(info, kLogFunctionTag, 8494);
                    repaired = true;
                }
                PutByte(out, 20);
            }
            bool invalid = false;
            more = CopyKey(in, out, invalid);
            if (invalid) {
                Log(info, kLogFunctionKey, 8491);
                repaired = true;
            }
            break;
        }
        case 21: {
            CopySince(in, out, start);
            DBPluginOpcode plugin;
            plugin.ReadAsPolish(in);
            if (is.fail()) {
                more = false;
                break;
            }
            // CopySince has written only the opcode so far; the identity is written from its
            // parsed form.
            plugin.WriteAsPolish(out);
            if (!DBCalcScan::IsRegisteredExternalFunction(plugin.mPluginId, plugin.mFunction)) repaired = true;
            break;
        }
        case 22:
        case 23:
            CopySince(in, out, start);
            if (RecoverField(in, out, info)) repaired = true;
            more = !is.fail();
            break;
        case 29: {
            CopySince(in, out, start);
            uint16_t count = 0;
            if (!in.GetSwapped(count)) {
                more = false;
                break;
            }
            // 1000 is kept and 1001 becomes 0. The limit equals DBVarArgsOper::kMaxArgs.
            if (count > 1000) {
                count = 0;
                Log(info, kLogCount, 8485);
                repaired = true;
            }
            out.PutSwapped(count);
            break;
        }
        // The selector is copied unchecked. Without this case the default would leave it in the
        // stream to be read as the next opcode.
        case 156: {
            CopySince(in, out, start);
            uint8_t selector = 0;
            if (!ReadByte(in, selector)) {
                more = false;
                break;
            }
            PutByte(out, selector);
            break;
        }
        default: CopySince(in, out, start); break;
        }
        if (!more) break;
    }
    return repaired;
}

// Returns true only when something was repaired; otherwise the stored formula is not written.
bool DBCalcFormula::Recover(const HBPosition& pos, const HBAbstractKey& key, RecoverInfo& info) {
    HBPosition node;
    if (key.IsEmpty() || !node.GetAnchor(pos, key)) {
        node.Disassociate();
        return false;
    }
    std::basic_string<unsigned char> tokens;
    StringProxy<unsigned char> into(tokens);
    // A value that was not read whole is left alone, since repairing part of it would overwrite
    // the rest.
    if (!node.IsWholeValue(node.Get(KFormula, into))) {
        node.Disassociate();
        return false;
    }
    const char* begin = reinterpret_cast<const char*>(tokens.data());
    BufferSwapIStream in(begin, begin + tokens.size());
    StringSwapStream out;
    const bool repaired = RecoverText(in, out, info);
    if (repaired) {
        // The repaired stream replaces the stored one in one write.
        const std::string bytes = out.str();
        if (node.Put(KFormula, bytes.data(), uint32_t(bytes.size())))
            Log(info, kLogTextRepaired, 8477);
    }
    node.Disassociate();
    return repaired;
}

bool DBCalcFormula::UsesField(HBPosition& pos, const HBAbstractKey& key, const std::vector<HBSerialKey<5>>& tables,
                              const HBSerialKey<5>& field) {
    if (tables.empty()) return false;
    HBPosition node;
    std::basic_string<unsigned char> tokens;
    bool found = !key.IsEmpty() && node.GetAnchor(pos, key);
    if (found) {
        StringProxy<unsigned char> into(tokens);
        found = node.IsWholeValue(node.Get(KFormula, into));
    }
    // The tokens are already in memory, so the node can be released before the scan.
    node.Disassociate();
    if (!found) return false;
    const char* begin = reinterpret_cast<const char*>(tokens.data());
    BufferSwapIStream in(begin, begin + tokens.size());
    DBPolishEnv env;
    return DBCalcScan::UsesField(in, tables, field, env);
}

}  // namespace Quarn
