#pragma once
// What the find tests share: record ids shown as text for comparisons, and a task
// handler that stops a walk after a number of questions.

#include <cstdint>
#include <set>
#include <string>

#include "Support/Runtime/Task.h"

namespace Quarn::FindTest {

inline std::string Show(const std::set<uint64_t>& ids) {
    std::string text;
    for (uint64_t id : ids) text += std::to_string(id) + " ";
    return text;
}

// Goes on for a number of questions, then stops.
class StoppingHandler : public TaskHandler {
public:
    explicit StoppingHandler(int goOnFor) : mLeft(goOnFor) {}
    bool Continue(Task&) override { return mLeft-- > 0; }
    int mLeft;
};

}  // namespace Quarn::FindTest
