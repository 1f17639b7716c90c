// A custom function whose stored arity, availability byte and compiled body are written
// from the input. Reading them never fails hard; the body stream hands out the stored
// bytes, the same again after a rewind.
#include <cstdint>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBFunctionCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Check;
using CatalogFuzz::Join;
using CatalogFuzz::Path;
using StorageFuzz::Reader;

// Reads byte by byte until the stream gives no more. The cap of 100000 bytes ends the loop even if
// the stream never reports its end.
std::string ReadAll(HBCharIStream& body) {
    std::string bytes;
    char c;
    while (bytes.size() < 100000 && body.get(c)) bytes.push_back(c);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("functions.qx7");
    static DBFileUser& user = *new DBFileUser(Locale(Locale::kEnglish), &setting.session, &setting.database);
    HBFile* const file = setting.file.get();
    HBPosition root;
    Check(root.SetAnchorToRoot(file));
    // The file outlives a single input, so functions stored by the previous one are removed first.
    root.Delete(KGlobalFunctions);
    user.NotifyCatalogChange(KNull, true);

    const HBSerialKey<7> key(1);
    const Path node = Join({&KGlobalFunctions, &KItems, &key});
    root.Put(Join({&KGlobalFunctions, &KIndex, &KList, &key}), "", 0);
    // Makes sure the function has a node even when the input writes nothing to it.
    root.PutNodeIfMissing(node);
    Reader in{data, size};
    std::string body;
    // True only while the last write to the body left the accumulated bytes stored as a value;
    // otherwise the contents read back are not compared.
    bool bodyIsValue = false;
    while (in.More()) {
        const uint8_t op = in.Byte() % 4;
        const std::string bytes = CatalogFuzz::Bytes(in, 40);
        switch (op) {
            case 0: root.Put(Join({&node, &KArity}), bytes.data(), uint32_t(bytes.size())); break;
            case 1: root.Put(Join({&node, &KAvailable}), bytes.data(), uint32_t(bytes.size())); break;
            case 2:
                // Pieces accumulate and the whole body is stored again each time: "ab" followed by
                // "cd" leaves "abcd".
                body += bytes;
                bodyIsValue = root.Put(Join({&node, &KFunction, &KPolish}), body.data(), uint32_t(body.size()));
                break;
            // Writes a value on the parent key of the body, so the expected contents no longer
            // apply until a later body write succeeds.
            default: root.Put(Join({&node, &KFunction}), bytes.data(), uint32_t(bytes.size())); bodyIsValue = false; break;
        }
    }
    // The writes above went through the position directly, so the user is notified before the
    // function is read.
    user.NotifyCatalogChange(KNull, true);

    DBFunction function(user, key);
    (void)function.GetArity();
    (void)function.GetIsAvailableToUser();
    // The second round must deliver the body from its first byte again, after the first has read
    // it through and released it.
    for (int round = 0; round < 2; ++round) {
        HBCharIStream* stream = function.GetBody();
        Check(stream != nullptr);
        const std::string read = ReadAll(*stream);
        if (bodyIsValue) Check(read == body);
        function.ReleaseBody();
    }
    return 0;
}
