#pragma once
// The receiver of the pieces of a formula text rebuilt from its token stream: one call per
// token, in stream order. The node a piece was read from is valid only during the call.

#include <cstdint>

namespace Quarn {

class DBCalc;
class DBFieldSpec;
class Text;
class unistring;

class DBUnTokenizeFunctor {
public:
    virtual ~DBUnTokenizeFunctor() = default;
    // Every piece but field references; fixed texts come with a null node.
    virtual void operator()(uint16_t token, const unistring& text, const DBCalc* node) = 0;
    virtual void operator()(uint16_t token, const unistring& text, const DBFieldSpec& spec) = 0;
};

// Appends every piece to a text.
class DBAppendStringsFunctor : public DBUnTokenizeFunctor {
public:
    explicit DBAppendStringsFunctor(Text* text) : mText(text) {}
    void operator()(uint16_t token, const unistring& text, const DBCalc* node) override;
    void operator()(uint16_t token, const unistring& text, const DBFieldSpec& spec) override;

private:
    Text* mText;
};

}  // namespace Quarn
