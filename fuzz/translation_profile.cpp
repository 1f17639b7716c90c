// The input read as a script step's stored profile (file type, then the profile) and as
// import options. Neither faults nor allocates by a forged count; what each reads writes
// out again and reads back to the same bytes; the profile's XML form and display texts
// are made without fault.
#include <cstdint>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXScript/Profiles/QXImportOptions.h"
#include "QXScript/Profiles/QXTranslationProfile.h"
#include "QXScript/Scripts/ScriptStepList.h"
#include "Support/Runtime/SwapStreams.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;

namespace {

// Writes to memory so that two objects can be compared by their stored bytes; a refused write
// fails the Check instead of giving back a partial string.
std::string Written(const QXTranslationProfile& profile) {
    StringSwapStream out;
    Check(profile.Write(out));
    return out.str();
}

std::string Written(const QXImportOptions& options) {
    StringSwapStream out;
    Check(options.Write(out));
    return out.str();
}

// Puts the raw input below step 0's parameter key and loads it through the step, so the profile is
// read from the catalog instead of from a stream made here.
void Profile(ScriptStepList& list, const uint8_t* data, size_t size) {
    ScriptStep& step = *list.GetStepPtr(0);
    HBKey<HBAbstractKey::kMaxLength> path;
    path.Concat(step.GetParamKey(), KProfile);
    Check(list.GetDataPos().Put(path, data, uint32_t(size)) != 0);
    // Kept apart from the profile because the empty profiles made further down must be created
    // with the same type before they can read anything.
    const QuadChar type = step.GetProfileType(list);
    std::unique_ptr<QXTranslationProfile> profile = step.GetProfile(list);
    // Input that yields no profile is an accepted outcome, and nothing is left to compare.
    if (!profile) return;
    Check(profile->GetFileType() == type);

    const std::string once = Written(*profile);
    std::unique_ptr<QXTranslationProfile> back = QXTranslationProfile::Create(type);
    Check(back != nullptr);
    BufferSwapIStream in(once.data(), once.data() + once.size());
    Check(back->Read(in));
    // The two written forms are compared, not the written form and the input, so input that the
    // reader accepts but writes differently still passes.
    Check(Written(*back) == once);

    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    QX_XML_Result* node = tree->AppendChild(unistring(L"Profile"), unistring(), nullptr, nullptr, true);
    profile->Write(tree, node);
    std::unique_ptr<QXTranslationProfile> fromXML = QXTranslationProfile::Create(type);
    // Only the success of the XML read is checked; the contents of fromXML are not compared with
    // profile.
    Check(fromXML->Read(tree, node, &list, &step));
    unistring text;
    profile->GetPrintString(text);
    profile->GetDisplayString(text);
    for (int variant = 0; variant < 4; ++variant) {
        profile->GetDisplayName(text, variant);
        profile->GetDisplayNameSecondary(text, variant);
        profile->GetDisplayNameTertiary(text, variant);
    }
    for (int n = 0; n < 5; ++n) (void)profile->GetScriptString(n, text);
}

void Options(const DBFileUser& user, const uint8_t* data, size_t size) {
    QXImportOptions options(user);
    const char* bytes = reinterpret_cast<const char*>(data);
    BufferSwapIStream in(bytes, bytes + size);
    if (!options.Read(in)) return;
    const std::string once = Written(options);
    QXImportOptions back(user);
    BufferSwapIStream again(once.data(), once.data() + once.size());
    Check(back.Read(again));
    Check(Written(back) == once);
    options.SyncWithSchema();
    // The input's length doubles as the requested column count, so 3 bytes ask for 3 columns;
    // however large the request, the field map must stay within kMaxEntries.
    options.SetColumnCount(size);
    Check(options.GetFieldMap().size() <= QXImportOptions::kMaxEntries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("translation_profile.qx7");
    DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
    CatalogFuzz::PlainCatalog catalog(user);
    // Outlives the call: it is set once create and commit have both returned 0, and later inputs
    // then reopen that member instead of adding another. After a failure it stays empty and the
    // next input tries again.
    static HBSerialKey<7> ownerKey;
    std::unique_ptr<DBCatalogMember> owner;
    if (ownerKey.IsEmpty()) {
        owner = std::make_unique<DBCatalogMember>(catalog, KNull);
        if (owner->Create(nullptr) == 0 && owner->Commit(true, nullptr) == 0) ownerKey = owner->GetKey();
    } else {
        owner = std::make_unique<DBCatalogMember>(catalog, ownerKey);
    }
    {
        ScriptStepList list(*owner);
        list.SetLoaded();
        Check(list.Reserve(1));
        ScriptStep& step = *list.GetStepPtr(0);
        step.SetTextData(list, unistring(), 1);
        step.SetFlag(ScriptStep::kHasProfile | ScriptStep::kHasCalculation, true);
        Profile(list, data, size);
        // The owner is shared between inputs, so the stored profile is removed here, also when
        // Profile returned early.
        list.DeleteExtendedData(step.GetParamKey());
    }
    Options(user, data, size);
    return 0;
}
