/*
 * Creates, deletes, resets and switches accounts, changes the current user's own password and logs
 * in again under another name. The four administrative steps first ask for global access, then
 * fetch the catalog and calculate the account name. Where a step takes two texts, calculation 0
 * gives the first and calculation 1 the second. Edits are made on an open DBUserAccount and end in
 * Commit, or in Abort when something before it fails. The steps return numeric codes, which the
 * constants below name in part.
 */
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Values/DBData.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "Support/Text/Text.h"

namespace Quarn {

// Account and login steps. They act on the accounts of the file running the script; a
// password is never logged, shown or put into an error.

namespace {

constexpr int kUnavailable = 3;
constexpr int kInvalid = 5;
constexpr int kAccessDenied = 9;
constexpr int kAccountNotAvailable = 213;
constexpr int kHoldsFullAccess = 217;
// The one calculation error after which the change-password step still shows its dialog, so that
// the user can type the entries.
constexpr int kRetryEntry = 10;
// Shared by the change-password loop and by a login without error capture.
constexpr int kAttempts = 5;
// The longest old or new password the change-password step passes on, in UTF-16 units.
constexpr unsigned long kMaxPasswordUnits = 100;

// Returns a copy of the characters, so the same DBData can be used again for the password while
// the name is still needed.
unistring TextOf(const DBData& value) {
    unistring text;
    const Text& held = value.GetAsText();
    held.GetTextBuffer().Get(text, 0, held.GetLength());
    return text;
}

// Cut to the first units, never between the halves of a surrogate pair.
void CutPassword(unistring& text) {
    if (text.size() <= kMaxPasswordUnits) return;
    unsigned long keep = kMaxPasswordUnits;
    const unsigned short last = text[keep - 1];
    // A high surrogate as the last kept unit would lose its other half. If unit 99 of a 120-unit
    // text is one, 99 units are kept instead of 100.
    if (last >= 0xD800 && last <= 0xDBFF) --keep;
    text.resize(keep);
}

bool HoldsFullAccess(const DBUserAccount& account) {
    HBSerialKey<7> set{std::in_place, 0};
    // False also when the privilege set's key cannot be read, so a false result does not prove
    // that the account exists.
    return account.GetPrivilegesKey(set) && set == KIndex;
}

}  // namespace

// Opens an account for editing, or tells why not: 213 for one that does not exist or whose type is
// not 0, 9 for the one keyed KIndex. The callers call Abort after any failure, including one from
// here.
DBError EngineScriptRuntime::OpenUserAccount(DBUserAccount& account) {
    if (!account.Exists()) return kAccountNotAvailable;
    if (account.GetType() != 0) return kAccountNotAvailable;
    if (account.GetKey() == KIndex) return kAccessDenied;
    return account.Open();
}

DBError EngineScriptRuntime::DoAddAccount() {
    QXFileUser* fileUser = GetFileUser();
    if (!fileUser || !fileUser->HasGlobalAccess()) return kAccessDenied;
    DBUserAccountCatalog* catalog = fileUser->GetUserAccountCatalog();
    if (!catalog) return kUnavailable;
    DBData value;
    DBError result = SolveCalculation(value, 0, 1, false, nullptr, nullptr);
    const unistring name = TextOf(value);
    unistring password;
    if (result == 0) {
        // An empty name is refused before the password is calculated.
        if (name.empty()) {
            result = kInvalid;
        } else {
            result = SolveCalculation(value, 1, 1, false, nullptr, nullptr);
            password = TextOf(value);
        }
    }
    // The full-access set is never given by a script.
    HBSerialKey<7> set{std::in_place, 0};
    if (mCurrentStep.HasFlag(ScriptStep::kTargetObject)) set = mCurrentStep.GetInlineKey();
    else set = KUnknown;
    // A step without a target object arrives here with KUnknown and is refused like an empty key.
    // This check runs even after an earlier error, and its code 5 then replaces that error.
    if (set.IsEmpty() || set == KUnknown || set == KIndex) result = kInvalid;
    if (result != 0) return result;

    // KUnknown stands in for the key, as the account does not exist until Create has run.
    DBUserAccount account(*catalog, KUnknown);
    result = account.Create(nullptr);
    // Each call runs only if the one before it succeeded, so the first error is the one that is
    // returned.
    if (result == 0) result = account.SetName(name);
    if (result == 0) result = account.SetPassword(password, false);
    if (result == 0) {
        account.SetPrivilegesKey(set);
        const bool expire = mCurrentStep.GetOption() != 0;
        // Written only when it differs from what the account already holds.
        if (account.IsForceExpire() != expire) account.SetForceExpire(expire);
    }
    if (result != 0) {
        account.Abort();
        return result;
    }
    return account.Commit(true, nullptr);
}

DBError EngineScriptRuntime::DoDeleteAccount() {
    QXFileUser* fileUser = GetFileUser();
    if (!fileUser || !fileUser->HasGlobalAccess()) return kAccessDenied;
    DBUserAccountCatalog* catalog = fileUser->GetUserAccountCatalog();
    if (!catalog) return kUnavailable;
    DBData value;
    const DBError error = SolveCalculation(value, 0, 1, false, nullptr, nullptr);
    if (error != 0) return error;
    const unistring name = TextOf(value);
    if (name.empty()) return kInvalid;
    DBUserAccount account(*catalog, name);
    if (!account.Exists()) return kAccountNotAvailable;
    // Tested after Exists, so that a wrong name gives 213 and 217 is kept for an account that was
    // found.
    if (HoldsFullAccess(account)) return kHoldsFullAccess;
    return account.Delete(nullptr);
}

// Gives an existing account a new password and sets whether it must be changed. Both calculations
// have to succeed before the account is looked up, so a failed one leaves it untouched.
DBError EngineScriptRuntime::DoResetAccount() {
    QXFileUser* fileUser = GetFileUser();
    if (!fileUser || !fileUser->HasGlobalAccess()) return kAccessDenied;
    DBUserAccountCatalog* catalog = fileUser->GetUserAccountCatalog();
    if (!catalog) return kUnavailable;
    DBData value;
    DBError result = SolveCalculation(value, 0, 1, false, nullptr, nullptr);
    if (result != 0) return result;
    const unistring name = TextOf(value);
    if (name.empty()) return kInvalid;
    result = SolveCalculation(value, 1, 1, false, nullptr, nullptr);
    if (result != 0) return result;
    const unistring password = TextOf(value);
    DBUserAccount account(*catalog, name);
    result = OpenUserAccount(account);
    if (result == 0) result = account.SetPassword(password, false);
    if (result != 0) {
        account.Abort();
        return result;
    }
    const bool expire = mCurrentStep.GetOption() != 0;
    if (account.IsForceExpire() != expire) account.SetForceExpire(expire);
    return account.Commit(true, nullptr);
}

DBError EngineScriptRuntime::DoEnableAccount() {
    QXFileUser* fileUser = GetFileUser();
    if (!fileUser) return kAccessDenied;
    // Full access is asked first: a user without it learns nothing of the accounts.
    if (!fileUser->HasGlobalAccess()) return kAccessDenied;
    DBUserAccountCatalog* catalog = fileUser->GetUserAccountCatalog();
    if (!catalog) return kUnavailable;
    DBData value;
    DBError result = SolveCalculation(value, 0, 1, false, nullptr, nullptr);
    if (result != 0) return result;
    const unistring name = TextOf(value);
    if (name.empty()) return kInvalid;
    DBUserAccount account(*catalog, name);
    if (HoldsFullAccess(account)) return kHoldsFullAccess;
    if (!account.Exists()) return kAccountNotAvailable;
    // Option 0 enables and any other value disables, the reverse of the reset step, where a value
    // other than 0 switches the setting on.
    const bool enable = mCurrentStep.GetOption() == 0;
    // An account already in the wanted state ends the step with success, without being opened or
    // committed.
    if (account.IsEnabled() == enable) return 0;
    result = OpenUserAccount(account);
    if (result != 0) {
        account.Abort();
        return result;
    }
    account.SetEnabled(enable);
    return account.Commit(true, nullptr);
}

// Works on the account the user is logged in with, found by key and not by name. It needs the
// option to change one's own password instead of global access. With a dialog, failed attempts are
// repeated, and both calculations are solved anew each time.
DBError EngineScriptRuntime::DoChangePassword() {
    QXFileUser* fileUser = GetFileUser();
    if (!fileUser) return kUnavailable;
    const HBKey<31> accountKey = fileUser->GetUserAccountKey();
    if (accountKey == KIndex) return kUnavailable;
    if (!fileUser->HasAccess(DBUserAccount::kChangeOwnPasswordOption)) return kAccessDenied;
    DBUserAccountCatalog* catalog = fileUser->GetUserAccountCatalog();
    if (!catalog) return kUnavailable;
    const bool withDialog = !mCurrentStep.HasFlag(ScriptStep::kNoDialog);
    DBError result = kUnavailable;
    // Released by hand after the loop, so the loop body has to leave through break; a return in
    // there would skip both the clearing and the release.
    DBData* value = DBData::GrabTempBuffer();
    for (int attempt = 1;; ++attempt) {
        unistring oldPassword, newPassword;
        DBError error = SolveCalculation(*value, 0, 1, false, nullptr, nullptr);
        oldPassword = TextOf(*value);
        if (error == 0) {
            error = SolveCalculation(*value, 1, 1, false, nullptr, nullptr);
            newPassword = TextOf(*value);
        }
        CutPassword(oldPassword);
        CutPassword(newPassword);
        if (withDialog && (error == 0 || int(error) == kRetryEntry)) {
            error = DoChangePasswordUI(oldPassword, newPassword);
            // Cut a second time because the dialog takes both strings by reference and may have
            // put longer ones in.
            CutPassword(oldPassword);
            CutPassword(newPassword);
        }
        if (error == 0) {
            DBUserAccount account(*catalog, accountKey);
            error = OpenUserAccount(account);
            if (error == 0) {
                const DBError tested = account.TestQXPassword(oldPassword);
                // An expired password still passes as the right old one; otherwise a user whose
                // password has run out could not replace it here.
                if (tested != 0 && int(tested) != DBUserAccount::kPasswordExpired) error = tested;
            }
            if (error == 0) error = account.SetPassword(newPassword, false);
            if (error == 0) {
                error = account.Commit(true, nullptr);
            } else {
                account.Abort();
            }
        }
        result = error;
        // Called on each pass, with 0 as well, and before the last error is turned into a cancel,
        // so it is given the real code.
        mSession.HandleError(result);
        // Out of attempts the step is cancelled; a change made at the last one stands.
        if (attempt >= kAttempts && result != 0) result = kCancelled;
        const int code = result;
        // Without a dialog, or with error capture on, one pass is all there is and its own error
        // is returned. Otherwise failures at attempts 1 to 4 go round again, and a failure at the
        // fifth becomes kCancelled, which ends the loop here.
        if (code == 0 || code == kCancelled || !withDialog || mErrorCapture) break;
    }
    // The pooled value goes back without the password it held.
    value->Clear();
    DBData::ReleaseTempBuffer(value);
    return result;
}

DBError EngineScriptRuntime::DoRelogin() {
    QXFileUser* fileUser = GetFileUser();
    if (!fileUser) return kUnavailable;
    DBData value;
    DBError result = SolveCalculation(value, 0, 1, false, nullptr, nullptr);
    const unistring name = TextOf(value);
    unistring password;
    if (result == 0) {
        result = SolveCalculation(value, 1, 1, false, nullptr, nullptr);
        password = TextOf(value);
    }
    // Done while the present user is still logged in; if the commit fails, the login is not
    // attempted.
    result = fileUser->CommitAllWindows(true);
    if (result != 0) return result;
    const bool withDialog = !mCurrentStep.HasFlag(ScriptStep::kNoDialog);
    // An empty name is accepted only with a dialog, where the user can still enter one.
    if (name.empty() && !withDialog) return kInvalid;
    DBAuthenticationInfo login;
    login.SetToUserNamePassword(name, password);
    // With error capture the script gets the first failure to deal with itself; otherwise up to 5
    // attempts are allowed.
    const short attempts = mErrorCapture ? 1 : kAttempts;
    return fileUser->Relogin(login, withDialog, attempts, IsRunningWithFullAccess());
}

// The shell asks the user; headless there is no one to ask.
DBError EngineScriptRuntime::DoChangePasswordUI(unistring&, unistring&) { return 3; }

}  // namespace Quarn
