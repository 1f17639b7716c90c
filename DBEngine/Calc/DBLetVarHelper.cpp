#include "DBEngine/Calc/DBLetVarHelper.h"

#include "Support/Text/UnicodeFolding.h"

namespace Quarn {

DBLetVarHelper::~DBLetVarHelper() {
    // Unchain iteratively: a deep nest of Lets must not recurse through the destructors.
    std::unique_ptr<DBLetVarHelper> inner = std::move(mInner);
    while (inner) inner = std::move(inner->mInner);
}

DBLetVarHelper& DBLetVarHelper::Innermost() {
    DBLetVarHelper* tracker = this;
    while (tracker->mInner) tracker = tracker->mInner.get();
    return *tracker;
}

const DBLetVarHelper& DBLetVarHelper::Innermost() const {
    const DBLetVarHelper* tracker = this;
    while (tracker->mInner) tracker = tracker->mInner.get();
    return *tracker;
}

unistring DBLetVarHelper::Folded(const unistring& name) {
    unistring folded(name);
    for (size_t i = 0; i < folded.size(); ++i) {
        unsigned short out;
        Unicode::FoldAll(name[i], 0, out, 0);
        if (out != name[i]) folded[i] = out;
    }
    return folded;
}

void DBLetVarHelper::CheckLeftParen() {
    DBLetVarHelper& tracker = Innermost();
    if (tracker.mState == kInCaseOrChoose) {
        ++tracker.mCaseParenDepth;
    } else {
        ++tracker.mParenDepth;
    }
}

void DBLetVarHelper::SetExprState() {
    DBLetVarHelper& tracker = Innermost();
    tracker.mState = kExpression;
    tracker.mInBrackets = false;
}

bool DBLetVarHelper::CloseParen() {
    switch (mState) {
        case kDefinitions:
        case kExpression:
            if (--mParenDepth <= 0) {
                mParenDepth = 0;
                mState = kOutside;
                return true;
            }
            return false;
        case kInCaseOrChoose:
            if (--mCaseParenDepth <= 0) mState = mSavedState;
            return false;
        default:
            return false;
    }
}

bool DBLetVarHelper::CheckLetEnd() {
    if (!mInner) return CloseParen();
    if (mInner->CheckLetEnd()) mInner.reset();
    return false;
}

void DBLetVarHelper::ProcessToken(uint16_t token) {
    switch (token) {
        case 12:
        case 13:
        case 14:
            return;
        case 4:
            CheckLeftParen();
            Innermost().mLastToken = token;
            return;
        case 5:
            if (mInner) {
                if (mInner->CheckLetEnd()) {
                    mInner.reset();
                    mLastToken = token;
                } else {
                    Innermost().mLastToken = token;
                }
            } else {
                CloseParen();
                mLastToken = token;
            }
            return;
        case 6:
            CheckLeftBrace();
            return;
        case 7:
            SetExprState();
            return;
        case kCaseOpcode:
        case kChooseOpcode: {
            // On the Let it stands in: the nested Let's parentheses are the ones it counts.
            DBLetVarHelper& tracker = Innermost();
            if (tracker.mState != kInCaseOrChoose) {
                tracker.mSavedState = tracker.mState;
                tracker.mState = kInCaseOrChoose;
                tracker.mCaseParenDepth = 0;
            }
            return;
        }
        case kLetOpcode:
            if (mState == kOutside) {
                mState = kDefinitions;
                Innermost().mLastToken = token;
            } else if (!mInner) {
                mInner.reset(new DBLetVarHelper(kDefinitions, kLetOpcode));
            } else {
                mInner->ProcessToken(token);
            }
            return;
        default:
            Innermost().mLastToken = token;
            return;
    }
}

bool DBLetVarHelper::IsLetLocalVar(bool assignment, const unistring& name) {
    DBLetVarHelper& tracker = Innermost();
    const unistring key = Folded(name);
    const auto known = [&] { return tracker.mVariables && tracker.mVariables->count(key) != 0; };
    switch (tracker.mState) {
        case kDefinitions:
            if (assignment && (tracker.mLastToken == 3 || tracker.mLastToken == 4 || tracker.mLastToken == 6)) {
                if (!tracker.mVariables) tracker.mVariables = std::make_unique<std::map<unistring, int>>();
                tracker.mVariables->emplace(key, int(tracker.mVariables->size()));
                if (!tracker.mInBrackets) tracker.mState = kExpression;
                return true;
            }
            return tracker.mInBrackets && known();
        case kExpression:
        case kInCaseOrChoose:
            return known();
        default:
            return false;
    }
}

}  // namespace Quarn
