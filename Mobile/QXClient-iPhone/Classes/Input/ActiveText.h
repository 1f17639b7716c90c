#pragma once
// The focused edit box's text on the engine side: every change the engine makes marks its
// object in use, so the text view over the field is brought up to date at the next tick.

#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class ActiveObject;

class ActiveText : public Text {
public:
    // The most of a text the view shows: longer texts are cut at a word start before it.
    static constexpr unsigned long kVisibleLimit = 65536;

    explicit ActiveText(ActiveObject* owner) : mOwner(owner) {}

    // The first characters of the text, whole when it is shorter than limit, else up to
    // the last word start at or before kVisibleLimit; that many become the visible length.
    unistring GetTruncatedText(unsigned long limit);
    unsigned long GetVisibleLength() const { return mVisibleLength; }

    void Reset_End() override { Changed(); }
    void Set_End() override { Changed(); }
    bool Add_End(unsigned long, unsigned long) override {
        Changed();
        return true;
    }
    // The caret follows what was inserted at or before it.
    void Insert_End(unsigned long, unsigned long position, unsigned long count) override;
    void Replace_End(unsigned long, unsigned long, unsigned long) override { Changed(); }
    void Delete_End(unsigned long, unsigned long, unsigned long) override { Changed(); }
    void SetSelection_End() override { Changed(); }

private:
    void Changed();
    ActiveObject* mOwner;
    unsigned long mVisibleLength = kVisibleLimit;
};

}  // namespace Quarn
