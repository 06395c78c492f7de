// Characters that a codeset's iconv encoder writes as bytes which do not read back as the same
// character: glibc's one-way mappings (U+00A5 to 0x5C in EUC-JP, U+2212 to 0x817C in CP932) and
// the tag characters it drops without a word. They must become the default character instead. One
// table per codeset, built at its first use in the process from iconv in both directions and
// shared by all threads, so that a conversion only looks characters up.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zul::text {

/// Where the library reads the bytes 0x5C and 0x7E differently from iconv: glibc's Shift_JIS
/// decoders give U+00A5 and U+203E for them, but a C++ host's '\\' and '~' are those bytes.
struct AsciiReading {
    bool backslashFromYen = false;   ///< U+00A5 that iconv decodes is read as U+005C.
    bool tildeFromOverline = false;  ///< U+203E that iconv decodes is read as U+007E.

    /// Rewrites units that iconv decoded into what the library reads.
    void Apply(std::span<char16_t> units) const noexcept;
    bool Any() const noexcept { return backslashFromYen || tildeFromOverline; }
};

class OneWayCharacters {
public:
    /// The table of `codeset` when some thread has built it, else null. Takes no lock.
    static const OneWayCharacters* Cached(std::string_view codeset) noexcept;
    /// Builds the table of `codeset` with the calling thread's converters (native UTF-16 to the
    /// codeset and back; their shift states are reset afterwards), checking every BMP character
    /// and every tag character, decoded as `reading` says; publishes it for the process and
    /// returns it. Threads that race here may each build one, but all use the first published.
    /// Null when memory runs out.
    static const OneWayCharacters* Build(std::string_view codeset, iconv_t encoder, iconv_t decoder,
                                         AsciiReading reading) noexcept;

    /// Whether the codeset has no one-way character at all.
    bool Empty() const noexcept { return m_empty; }

    /// Where the first one-way character at or after `from` starts, or `in.size()`; `length`
    /// receives its units (2 for a tag character).
    std::size_t Find(std::span<const char16_t> in, std::size_t from, std::size_t& length) const noexcept;

    /// Whether `c` (a BMP character or a tag character) is one-way.
    bool Contains(char32_t c) const noexcept;

private:
    // Tag characters U+E0000..U+E007F are this high surrogate and DC00..DC7F; its bit is set when
    // any of them is one-way, and Find then looks at the pair.
    static constexpr char16_t kTagHighSurrogate = 0xDB40;

    // Codesets have a handful of one-way units at most; up to this many are compared eight units
    // at a time, which costs a fraction of a bitmap lookup per unit.
    static constexpr std::size_t kMaxFew = 16;

    OneWayCharacters() = default;
    bool IsTagOneWay(unsigned tag) const noexcept { return ((m_tags[tag >> 6] >> (tag & 63)) & 1) != 0; }
    bool IsUnitFlagged(char16_t unit) const noexcept { return ((m_bmp[unit >> 6] >> (unit & 63)) & 1) != 0; }
    /// The first block of eight units from `at` that may hold a flagged unit, or where fewer than
    /// eight are left.
    std::size_t SkipClearBlocks(std::span<const char16_t> in, std::size_t at) const noexcept;

    std::uint64_t m_bmp[65536 / 64] = {};
    std::uint64_t m_tags[2] = {};
    bool m_empty = true;
    char16_t m_few[kMaxFew] = {};
    std::size_t m_fewCount = 0;  // kMaxFew + 1 when there are more
};

}  // namespace zul::text
