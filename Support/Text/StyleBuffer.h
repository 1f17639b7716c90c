#pragma once
// A style run table: styles of one kind attached to ranges of a text. Each distinct style
// is kept once, as an entry counted by the runs that use it; the runs are sorted by the
// position where they begin. Two runs beginning at one position make the first a pending
// insertion style: the style that text typed there takes.

#include <concepts>
#include <cstdint>
#include <memory>
#include <vector>

#include "Support/Text/StyleRun.h"
#include "Support/Text/TextStyle.h"

namespace Quarn {

class SwapIStream;
class SwapOStream;

template <class T>
class StyleBuffer {
public:
    static constexpr uint32_t kNoStyle = StyleRun::kNoStyle;
    static constexpr uint32_t kNoPosition = 0xFFFFFFFF;

    StyleBuffer() = default;
    explicit StyleBuffer(const T& defaultStyle) : mDefaultStyle(defaultStyle) {}
    // The runs of [from, to) of source, moved to begin at 0, with source's default style.
    StyleBuffer(const StyleBuffer& source, uint32_t from, uint32_t to);
    StyleBuffer(const StyleBuffer&) = delete;
    StyleBuffer& operator=(const StyleBuffer&) = delete;
    ~StyleBuffer() { Clear(); }

    // The last run beginning at position, else the last one beginning before it, else 0.
    // The table must have runs.
    uint32_t FindRun(uint32_t position) const;
    // Start of the run after FindRun(position); kNoPosition when there is none.
    uint32_t GetNextRunStart(uint32_t position) const;

    uint32_t AddStyleRef(const T& style);
    void RemoveStyleRef(uint32_t index);
    // Answers how many runs went: 0, 1, or 2 when the neighbours of run i were joined.
    uint32_t RemoveRunAt(uint32_t i);
    void SplitRun(uint32_t i, uint32_t position);
    // Answers how many runs merging removed.
    uint32_t ReplaceRun(uint32_t i, const T& style, bool merge);
    uint32_t AddRun(T style, uint32_t position, const T& base, bool extendNext);

    void Apply(const CharacterStyle& style, uint32_t position, uint32_t count, const CharacterStyle* base,
               ApplyOption option, bool atLineStart)
        requires std::same_as<T, CharacterStyle>;
    void AdjustRuns(uint32_t position, int64_t delta, bool merge);
    void RemoveRuns(uint32_t position, uint32_t count, bool keepInsertionStyle);
    void TruncateRuns(uint32_t position, bool dropStyleAtEnd);
    void InsertRuns(const StyleBuffer& source, uint32_t position, uint32_t length, const T& base, bool merge);
    void InsertRuns(const StyleBuffer& source, uint32_t position, uint32_t from, uint32_t to, const T& base);

    void Set(const StyleBuffer& source);
    void Set(const StyleBuffer& source, uint32_t from, uint32_t to);

    // The style in effect at position.
    void Get(T& out, uint32_t position) const;
    // The style text inserted at position takes.
    const T& GetInsertionStyle(uint32_t position, bool atLineStart) const
        requires std::same_as<T, CharacterStyle>;
    // Marks every entry as setting every paragraph attribute.
    void DefactorRuns()
        requires std::same_as<T, ParagraphStyle>;

    bool WriteToStream(SwapOStream& stream, bool strip) const
        requires(!std::same_as<T, SpellingStyle>);
    // Replaces the entries and runs with a stored table. Bad tables (indexes beyond the
    // entries, runs out of order, broken records) are refused and leave the table empty;
    // stored reference counts are rebuilt from the runs, and the first run begins at 0.
    bool ReadFromStream(SwapIStream& stream)
        requires(!std::same_as<T, SpellingStyle>);

    void Clear();

    const T& GetDefaultStyle() const { return mDefaultStyle; }
    T& GetDefaultStyle() { return mDefaultStyle; }
    size_t GetRunCount() const { return mStyleRuns.size(); }
    size_t GetStyleCount() const { return mStyleTable.size(); }
    const StyleRun& GetRun(size_t i) const { return mStyleRuns[i]; }
    const T& GetStyle(size_t index) const { return *mStyleTable[index]; }
    T& GetStyle(size_t index) { return *mStyleTable[index]; }
    const std::vector<StyleRun>& GetRuns() const { return mStyleRuns; }

private:
    bool EntryEquals(uint32_t i, const T& style) const;
    void InsertRunAt(uint32_t i, StyleRun run);
    void EndJoin(uint32_t r);
    bool ReadRecords(SwapIStream& stream, uint32_t runCount)
        requires(!std::same_as<T, SpellingStyle>);

    T mDefaultStyle;
    std::vector<std::unique_ptr<T>> mStyleTable;  // owned entries, stable while indexes move
    std::vector<StyleRun> mStyleRuns;
};

// The members defined out of line are instantiated in StyleBuffer.cpp for the three kinds.

}  // namespace Quarn
