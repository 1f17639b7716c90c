#pragma once
// What the show-custom-dialog step shows and does: its title, message, up to three buttons
// and up to three inputs bound to fields of the current record, and the writing,
// validating and committing of the inputs when a button that commits is pressed.
//
// Threads: built on the engine thread by the step; the dialog's view (main thread) reads
// the texts and writes choice and the inputs' fieldText; AttemptClose and everything it
// calls touch engine objects and run on the engine thread, to which the view hands them.

#include <array>
#include <cstdint>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBError.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class ScriptRuntime;

class ShowCustomDialogModel {
public:
    // Longest texts: an input's label (longer ones cut to one cluster less and an
    // ellipsis), an input's field contents (cut without ellipsis).
    static constexpr unsigned long kMaxLabelLength = 255;
    static constexpr unsigned long kMaxFieldTextLength = 30000;
    // The alert form shows messages up to this many units whole (longer ones cut to one
    // cluster less and an ellipsis).
    static constexpr unsigned long kMaxAlertMessageLength = 1000;
    // The cuts, each at a cluster boundary.
    static void CutLabel(unistring& label);
    static void CutFieldText(unistring& text);
    static void CutAlertMessage(unistring& message);

    struct FieldDefT {
        unistring label;
        unistring fieldText;
        int16_t storageIndex = 0;
        bool visible = false;
        bool secure = false;
        DBError errorResult = 0;
        // The field's contents were longer than an input holds: what the input was given,
        // so that an input left alone does not cut the field down.
        bool cut = false;
        unistring shownText;
    };

    // Builds the whole model from the running step (engine thread).
    explicit ShowCustomDialogModel(ScriptRuntime& runtime);
    ShowCustomDialogModel(const ShowCustomDialogModel&) = delete;
    ShowCustomDialogModel& operator=(const ShowCustomDialogModel&) = delete;

    // Whether the dialog may close after the button (0 to 2) was pressed; engine thread.
    bool AttemptClose(unsigned button);
    bool Proceed();
    // 0 written and committed, 1 an input could not be written, 2 the commit failed.
    int DoRead();
    bool AllowClose();
    bool ReadInputIfUsed(int input, DBFieldSpec& spec);
    bool ReadInput(int input, const DBFieldSpec& spec);
    bool ValidateData(int input, const DBFieldSpec& spec);
    DBError PutData(int input, const DBFieldSpec& spec);
    // An input whose field was cut for it and whose text is still what it was given: it
    // is neither validated nor written.
    bool LeftAloneAfterCut(int input) const;
    bool GetInputFieldSpec(DBFieldSpec& spec, int16_t storageIndex) const;
    void GetFieldData(const DBFieldSpec& spec, unistring& text) const;
    void SolveCalculation(unistring& text, uint16_t calculation) const;
    static void ChangeCharacters(unistring& text);
    void SetError(int input, const DBError& error);
    DBError GetError() const;

    // Whether button b (0 to 2) commits the inputs.
    bool ButtonCommits(unsigned button) const;
    bool HasButton1Only() const { return buttons[1].empty() && buttons[2].empty(); }

    ScriptRuntime* runtime;
    unistring title;
    unistring message;
    std::array<unistring, 3> buttons;
    std::array<FieldDefT, 3> fields;
    int32_t inputCount = 0;
    int32_t choice = 0;
};

}  // namespace Quarn
