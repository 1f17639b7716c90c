// The Send Mail step: its addresses, texts and server values evaluated in the script's
// window, for the current record or record by record over the found set, and each message
// handed to the SMTP sender or the device's mail client. The sender's step-level members
// live here, beside the windows they read, so that the mail library needs nothing of them.

#include <memory>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "QXMail/CSendMail.h"
#include "QXScript/Profiles/QXMailOptions.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "Support/Files/TempFile.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {

namespace {

constexpr long kDefaultSMTPPort = 25;
constexpr int kOutOfMemory = 2;
constexpr int kCancelled = 1;
constexpr unsigned long kEngineTexts = 129;
constexpr unsigned long long kEnvelopeIdentifier = 647;

// Copies the value's text into a string of its own, so the result stays good when the caller
// solves the next calculation into the same DBData.
unistring TextOf(const DBData& value) {
    unistring text;
    const TextBuffer& units = value.GetAsText().GetTextBuffer();
    units.Get(text, 0, units.GetLength());
    return text;
}

}  // namespace

// Without kViaSMTP there is no task, and every cancel check further down is skipped for a null
// task; that is why the mail client path cannot end with kCancelled.
Error CSendMailBase::DoSendMail(const QXMailOptions& options, QXWindowModel& window, bool withDialog) const {
    if (!options.mSendFlags[QXMailOptions::kViaSMTP]) return _DoSendMail(nullptr, options, window, withDialog);
    // The task only carries the user's cancel; it reports no progress.
    Task task(0, 1, 0, 0);
    return _DoSendMail(&task, options, window, withDialog);
}

// Collected addresses are solved once, before the loop; the other addresses, the texts and the
// attachment are solved again for each message. Once the scratch value has been asked for,
// failures leave the loop by break and not by return, so that the iteration, the scratch value and
// the task are closed in one place at the end.
Error CSendMailBase::_DoSendMail(Task* task, const QXMailOptions& options, QXWindowModel& window,
                                 bool withDialog) const {
    if (task) task->Begin();
    Error result(0);
    const bool perRecord = options.mSendFlags[QXMailOptions::kOnePerRecord];
    // One message for the current record reads a focused portal row too.
    const ActiveObjectBase* focus = window.GetActiveObject();
    // A portal row applies to a single message only: with kOnePerRecord, or with no focused
    // object, portal stays null and formulas are solved against the record alone.
    const DBCursor* portal = !perRecord && focus ? focus->GetPortalCursor() : nullptr;
    DBCursor* current = window.GetRecordCursor();
    // A cursor made for this step, so that walking the records moves it and not the window's own
    // cursor. No current record and a failed MakeCursor end alike, in kFileMissing.
    std::unique_ptr<DBCursor> record = current ? current->MakeCursor() : nullptr;
    if (!record) {
        if (task) task->End();
        return Error(DBError::kFileMissing);
    }
    UniversalPath base;
    const QXFileUser& fileUser = window.GetFileUser();
    if (const DBFile* file = fileUser.GetDatabaseFile())
        if (const HBFile* storage = file->GetStorageFile()) base = storage->GetUniversalPath();
    if (perRecord) {
        // Places the cursor at the start key, not on a record; the GetNext at the top of the loop
        // moves to the first one. BeginIteration is matched by the EndIteration after the loop.
        record->Set(DBRow::MakeKey(KBegin));
        record->BeginIteration();
    }

    unistring to, cc, bcc;
    // The position here is also the index of the calculation that fills the string: 0 for to, 1
    // for cc, 2 for bcc. The order must agree with that of the calculations in the options.
    unistring* const addresses[3] = {&to, &cc, &bcc};
    const bool collect[3] = {options.mSendFlags[QXMailOptions::kCollectTo],
                             options.mSendFlags[QXMailOptions::kCollectCC],
                             options.mSendFlags[QXMailOptions::kCollectBCC]};
    // Runs before the loop because a collected list is the same for every message. An error here
    // stops the step before anything is sent.
    for (short i = 0; i < 3 && result == 0; ++i)
        if (collect[i]) result = GetStringValueFromCalc(window, *record, portal, true, *addresses[i], i, options);

    DBData* value = DBData::GrabTempBuffer();
    if (!value) result = Error(kOutOfMemory);
    while (true) {
        if (result != 0) break;
        // Running out of records is the normal end and keeps the result so far; with no records at
        // all no message is sent and the step returns 0. A failed send is caught one line earlier,
        // on the next pass, so later records are not tried.
        if (perRecord && !record->GetNext()) break;
        for (short i = 0; i < 3 && result == 0; ++i)
            if (!collect[i]) result = GetStringValueFromCalc(window, *record, portal, false, *addresses[i], i, options);
        if (result != 0) break;

        // Subject and text: what they fail to give is sent empty.
        (void)SolveCalculation(*value, QXMailOptions::kSubject, options, window, *record, 1, false, portal);
        // Copied out at once, because the message text is solved into the same scratch value.
        const unistring subject = TextOf(*value);
        (void)SolveCalculation(*value, QXMailOptions::kMessage, options, window, *record, 1, false, portal);
        unistring message = TextOf(*value);
        for (unsigned short& unit : message)
            if (unit == 0x000D) unit = 0x000A;

        // At most one file: the first candidate that exists and may be read.
        UniversalPath attachment;
        if (!options.mAttachments.empty()) {
            // A copy, since the options are const and expanding variables rewrites the paths in
            // place. With one message per record the expansion starts again from the stored paths
            // each time.
            std::vector<UniversalPath> candidates = options.mAttachments;
            (void)fileUser.ExpandVariables(candidates);
            UniversalPath found;
            if (FindFile(candidates, base, found, false, nullptr, nullptr, &EngineScriptRuntime::FileIsServerReadable,
                         &window.GetSession()))
                attachment = found;
        }

        if (options.mSendFlags[QXMailOptions::kViaSMTP]) {
            unistring texts[4];  // from name, from address, reply-to, server
            Error pending(0);
            // The four calculations lie one after another from kFromName, in the order of the
            // array. The first error ends the loop, and the remaining texts stay empty.
            for (short i = 0; i < 4 && pending == 0; ++i) {
                pending = SolveCalculation(*value, short(QXMailOptions::kFromName + i), options, window, *record, 1,
                                           false, portal);
                if (pending == 0) texts[i] = TextOf(*value);
            }
            // Stays 25 when an earlier calculation or the port's own returns an error; otherwise
            // the solved number replaces it.
            long port = kDefaultSMTPPort;
            if (pending == 0) {
                const Error portError =
                    SolveCalculation(*value, QXMailOptions::kSMTPPort, options, window, *record, 1, false, portal);
                if (portError == 0) {
                    const long long number = value->GetAsNumber().AsLongLong();
                    // The sender uses the low 16 bits; a negative port asks for its default.
                    port = number < 0 ? 0 : long(number);
                }
            }
            unistring userName, password;
            // Without authentication neither calculation is solved, and the sender gets two empty
            // strings.
            if (options.mAuthKind != QXMailOptions::kAuthNone) {
                if (pending == 0) {
                    pending = SolveCalculation(*value, QXMailOptions::kAccountName, options, window, *record, 1,
                                               false, portal);
                    if (pending == 0) userName = TextOf(*value);
                }
                if (pending == 0) {
                    pending = SolveCalculation(*value, QXMailOptions::kAccountPassword, options, window, *record, 1,
                                               false, portal);
                    if (pending == 0) password = TextOf(*value);
                }
                // The password leaves the scratch value at once.
                value->Clear();
            }
            const unistring envelope =
                DBResource::GetResourceString(kEngineTexts, kEnvelopeIdentifier, 1);
            // The sender's outcome is the step's, whatever the evaluation left pending.
            result = SendMailViaSMTP(task, envelope, to, cc, bcc, subject, message, attachment, texts[0], texts[1],
                                     texts[2], texts[3], port, short(options.mSmtpOption), options.mAuthKind,
                                     &userName, &password);
            password.assign(password.size(), 0);
        } else {
            result = SendMailViaEmailClient(to, cc, bcc, subject, message, attachment, withDialog);
        }

        if (!perRecord) break;
        // Asked after each message, so a cancel keeps back the records still to come but not what
        // has gone out. It also replaces the outcome of the last send with kCancelled.
        if (task && !task->Continue(task->GetCurrentValue())) {
            result = Error(kCancelled);
            break;
        }
    }
    if (perRecord) record->EndIteration();
    if (value) DBData::ReleaseTempBuffer(value);
    if (task) task->End();
    return result;
}

// Clears the value first, so nothing of the previous calculation shows through. An index out of
// range and a calculation that is not set both return 0 with an empty value; callers see them as
// an empty text, not as an error.
Error CSendMailBase::SolveCalculation(DBData& value, short index, const QXMailOptions& options, QXWindowModel& window,
                                      const DBCursor& record, short, bool, const DBCursor* portal) const {
    value.Clear();
    if (index < 0 || index >= QXMailOptions::kCalcCount) return Error(0);
    const DBCalcFormula* formula = options.mCalcs[size_t(index)].Get();
    if (!formula) return Error(0);
    DataAccessFilter scope(window, true);
    return formula->Solve(value, &record, portal, nullptr, nullptr, nullptr, 0xFFFF);
}

// Gives one address text, either from the given record or, when collecting, from each record of
// the set joined by semicolons. The text is emptied first, so that a record whose calculation is
// empty does not inherit the address of the one before it.
Error CSendMailBase::GetStringValueFromCalc(QXWindowModel& window, const DBCursor& record, const DBCursor* portal,
                                            bool collect, unistring& text, short index,
                                            const QXMailOptions& options) const {
    text.clear();
    DBData* value = DBData::GrabTempBuffer();
    if (!value) return Error(kOutOfMemory);
    Error error(0);
    if (!collect) {
        error = SolveCalculation(*value, index, options, window, record, 1, false, portal);
        text = TextOf(*value);
    } else {
        // A second cursor, because the caller goes on using record after the walk.
        std::unique_ptr<DBCursor> walk = record.MakeCursor();
        if (!walk) {
            DBData::ReleaseTempBuffer(value);
            return Error(kOutOfMemory);
        }
        walk->Set(DBRow::MakeKey(KBegin));
        walk->BeginIteration();
        bool first = true;
        while (walk->GetNext()) {
            error = SolveCalculation(*value, index, options, window, *walk, 1, false, portal);
            if (error != 0) break;
            // The separator depends on the record's position, not on its text: results a, empty
            // and b give "a;;b".
            if (!first) text.push_back(static_cast<unsigned short>(';'));
            text += TextOf(*value);
            first = false;
        }
        walk->EndIteration();
    }
    DBData::ReleaseTempBuffer(value);
    return error;
}

// The engine's handler: the base sender, so only SMTP goes; the mail client answers 3.
DBError EngineScriptRuntime::DoSendMail() {
    QXMailOptions options;
    // Without a current list the options keep their defaults, and the step still goes on to the
    // sender.
    if (DBCatalogItemList* items = GetCurrentListPtr()) options.LoadSettings(mCurrentStep, *items);
    QXWindowModel* window = GetWindow(true);
    if (!window) return kWindowMissing;
    const bool withDialog = !mCurrentStep.HasFlag(ScriptStep::kNoDialog);
    CSendMailBase sender;
    return DBError(sender.DoSendMail(options, *window, withDialog));
}

}  // namespace Quarn
