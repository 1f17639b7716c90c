#pragma once
// Queries over windows take a functor with one call operation. Functors run under the
// lock of the list they walk and must not add or remove windows.

#include <cstdint>

#include "Support/Text/unistring.h"

namespace Quarn {

class QXWindowModel;

class WindowForEachFunctor {
public:
    virtual void operator()(QXWindowModel* window) = 0;
    virtual ~WindowForEachFunctor() = default;
};

class WindowFindIfFunctor {
public:
    virtual bool operator()(QXWindowModel* window) = 0;
    virtual ~WindowFindIfFunctor() = default;
};

// A window whose name equals the name, case ignored.
class WindowMatchName : public WindowFindIfFunctor {
public:
    explicit WindowMatchName(const unistring& name) : mName(name) {}
    bool operator()(QXWindowModel* window) override;

private:
    const unistring& mName;
};

class WindowMatchByID : public WindowFindIfFunctor {
public:
    explicit WindowMatchByID(uint32_t id) : mID(id) {}
    bool operator()(QXWindowModel* window) override;

private:
    uint32_t mID;
};

}  // namespace Quarn
