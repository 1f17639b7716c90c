#pragma once
// A stored text for the text-buffer tests: an IUnicodeStreamShim over units in memory that
// counts the units read through it and can be made to fail.

#include <sstream>
#include <string>

#include "Support/Runtime/SwapStreams.h"

namespace Quarn::TextTest {

class CountingBuffer : public std::basic_stringbuf<char16_t, UTF16UnitTraits> {
public:
    using Base = std::basic_stringbuf<char16_t, UTF16UnitTraits>;
    explicit CountingBuffer(const std::u16string& units)
        : Base(std::basic_string<char16_t, UTF16UnitTraits>(units.data(), units.size()), std::ios_base::in) {}
    unsigned long mUnitsRead = 0;
    unsigned long mReads = 0;
    bool mFail = false;

protected:
    std::streamsize xsgetn(char16_t* s, std::streamsize n) override {
        if (mFail) return 0;
        ++mReads;
        const std::streamsize got = Base::xsgetn(s, n);
        mUnitsRead += static_cast<unsigned long>(got);
        return got;
    }
    int_type underflow() override {
        if (mFail) return traits_type::eof();
        return Base::underflow();
    }
};

// Owns its buffer; the text buffer that adopts it deletes it.
class TestStream : public IUnicodeStreamShim {
public:
    explicit TestStream(const std::u16string& units) : IUnicodeStreamShim(nullptr), mBuffer(units) {
        rdbuf(&mBuffer);
    }
    CountingBuffer mBuffer;
};

}  // namespace Quarn::TextTest
