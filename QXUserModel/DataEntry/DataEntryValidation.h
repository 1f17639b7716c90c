#pragma once
// The error handler of data entry in a window: for each failed validation of a field it
// decides whether the user is told, with which message and parameters, whether the value
// may be accepted anyway and whether a revert is offered, and turns the user's answer into
// the error the writer goes on with: 0 accepted, 1 cancelled (the caller reverts), or the
// failure unchanged (the user stays in the field). The alert is the shell's hook.

#include <memory>

#include "Support/Runtime/Errors.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class HBTempPosition;
class QXWindowModel;

class DataEntryValidationHandler : public InteractiveErrorHandler {
public:
    // Answers of PostAlert.
    enum : short { kAnswerAccept = 1, kAnswerRevert = 3 };
    // The message texts' resource group; the sample date and time's group and id.
    static constexpr unsigned long kMessageGroup = 153;
    static constexpr unsigned long kSampleGroup = 129;
    static constexpr unsigned long long kSampleId = 840;

    DataEntryValidationHandler(bool allowRevert, bool rejectSilently, bool recordLevel, bool skipLayoutCheck,
                               QXWindowModel* window);
    DataEntryValidationHandler(const DataEntryValidationHandler&) = delete;
    DataEntryValidationHandler& operator=(const DataEntryValidationHandler&) = delete;
    ~DataEntryValidationHandler() override;

    void Process(Error& error) override;
    // Takes the five values anew and forgets the global fields accepted so far.
    virtual void Reset(bool allowRevert, bool rejectSilently, bool recordLevel, bool skipLayoutCheck,
                       QXWindowModel* window);
    // Whether failures may be shown now: not while a script that captures errors runs.
    virtual bool AllowErrorMessage() const;
    // Shows the message; 1 accepts the value (offered only with offerAccept), 3 reverts
    // (offered only with offerRevert), anything else keeps the failure. Shows nothing here.
    virtual short PostAlert(const unistring& message, bool offerRevert, bool offerAccept);

    QXWindowModel* mWindow;
    // Below it the field-spec keys of the global fields whose failure the user accepted.
    std::unique_ptr<HBTempPosition> mAcceptedFields;
    bool mHasAcceptedFields = false;
    bool mAllowRevert;
    bool mRejectSilently;
    bool mRecordLevel;
    bool mSkipLayoutCheck;
};

}  // namespace Quarn
