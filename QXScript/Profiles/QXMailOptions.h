#pragma once
// The options of a send-mail step: five send flags, the SMTP authentication and security,
// the files to attach and twelve calculations, which the mail sender evaluates record by
// record.

#include <array>
#include <cstdint>
#include <vector>

#include "HBAM/Keys/HBKey.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/Text.h"

namespace Quarn {

class DBCalcFormula;
class DBCatalogItemList;
class ScriptStep;

class QXMailOptions {
public:
    static constexpr short kStepID = 63;
    static constexpr int kCalcCount = 12;

    // The send flags, by option item.
    enum SendFlag : int { kCollectTo = 0, kCollectCC = 1, kCollectBCC = 2, kOnePerRecord = 3, kViaSMTP = 4 };
    // The calculations, by index. The sender's name to the account password serve only
    // the SMTP path; the account and password only when authentication is asked for.
    enum Calc : int {
        kTo = 0,
        kCC = 1,
        kBCC = 2,
        kSubject = 3,
        kMessage = 4,
        kFromName = 5,
        kFromAddress = 6,
        kReplyTo = 7,
        kSMTPServer = 8,
        kSMTPPort = 9,
        kAccountName = 10,
        kAccountPassword = 11
    };
    enum AuthKind : int16_t { kAuthNone = 1, kAuthPlain = 2, kAuthCRAMMD5 = 3 };
    enum SmtpSecurity : uint8_t { kPlain = 0, kSSL = 1, kSTARTTLS = 2 };

    QXMailOptions();
    ~QXMailOptions();
    QXMailOptions(const QXMailOptions&) = delete;
    QXMailOptions& operator=(const QXMailOptions&) = delete;

    // Takes the options of the step from the step's item list.
    void LoadSettings(const ScriptStep& step, const DBCatalogItemList& items);

    std::array<bool, 5> mSendFlags{};
    int16_t mAuthKind = kAuthNone;
    uint8_t mSmtpOption = kPlain;
    std::vector<UniversalPath> mAttachments;
    std::array<Text, kCalcCount> mCalcTexts;
    // The stored formulas, null where the step has none.
    std::array<RefCountedObjPtr<DBCalcFormula>, kCalcCount> mCalcs;
    // The occurrence each calculation is evaluated in.
    std::array<HBSerialKey<5>, kCalcCount> mCalcTables;
    Locale mLocale;
    bool mSettingsLoaded = false;
};

}  // namespace Quarn
