#pragma once
// A run of count elements made once: on the stack when it holds no more than N, on the
// heap beyond. For the short lists a hot path builds per record or per row.

#include <cstddef>
#include <vector>

namespace Quarn {

template <class T, size_t N>
class FewOnStack {
public:
    explicit FewOnStack(size_t count) : mData(mFew) {
        if (count > N) {
            mMany.resize(count);
            mData = mMany.data();
        }
    }
    FewOnStack(const FewOnStack&) = delete;
    FewOnStack& operator=(const FewOnStack&) = delete;

    T* data() { return mData; }
    T& operator[](size_t i) { return mData[i]; }

private:
    T mFew[N];
    std::vector<T> mMany;
    T* mData;
};

}  // namespace Quarn
