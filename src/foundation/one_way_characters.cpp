// One-way character tables: building them from iconv, and the process-wide cache.
#include "foundation/one_way_characters.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zul::text {
namespace {

// The value iconv returns on failure, (size_t)-1, which every call here is compared against.
constexpr std::size_t kIconvFailed = static_cast<std::size_t>(-1);
constexpr std::size_t kMaxName = 63;

// Entries are pushed at the head and never removed, so readers walk the list without a lock.
struct Entry {
    // Build creates the entry as Entry{}, so this starts zero-filled, and a copied name of at most
    // kMaxName bytes always keeps its terminator.
    char name[kMaxName + 1];
    const OneWayCharacters* table;
    Entry* next;
};

// Head of the published list. Acquire loads pair with the acq_rel exchange in Build, so a reader
// that reaches an entry also sees its finished table bits.
std::atomic<Entry*> g_entries{nullptr};

// The length check comes before memcmp, so a stored name that merely begins with `codeset` does
// not match.
const OneWayCharacters* FindEntry(const Entry* head, std::string_view codeset) noexcept {
    for (const Entry* e = head; e; e = e->next)
        if (std::strlen(e->name) == codeset.size() && std::memcmp(e->name, codeset.data(), codeset.size()) == 0)
            return e->table;
    return nullptr;
}

// Whether iconv writes the character `units` as bytes that, read back from the initial state,
// give anything else; writing nothing counts, since the character would vanish. A character iconv
// refuses is not one-way: the conversion hears of it and writes the default character.
bool IsOneWay(iconv_t encoder, iconv_t decoder, AsciiReading reading, const char16_t* units,
              std::size_t count) noexcept {
    char bytes[64];
    // Resets the encoder so the probe starts from the initial state, whatever the previous probe
    // left behind.
    iconv(encoder, nullptr, nullptr, nullptr, nullptr);
    char* inPtr = const_cast<char*>(reinterpret_cast<const char*>(units));
    std::size_t inLeft = count * sizeof(char16_t);
    char* outPtr = bytes;
    std::size_t outLeft = sizeof bytes;
    // The second call flushes any closing shift sequence, so `bytes` holds everything a stateful
    // codeset writes for the character.
    if (iconv(encoder, &inPtr, &inLeft, &outPtr, &outLeft) == kIconvFailed ||
        iconv(encoder, nullptr, nullptr, &outPtr, &outLeft) == kIconvFailed)
        return false;
    const std::size_t written = static_cast<std::size_t>(outPtr - bytes);
    if (written == 0) return true;

    char16_t back[8];
    iconv(decoder, nullptr, nullptr, nullptr, nullptr);
    inPtr = bytes;
    inLeft = written;
    outPtr = reinterpret_cast<char*>(back);
    outLeft = sizeof back;
    // Requiring inLeft == 0 means an unconsumed, incomplete tail counts as a failed read-back, and
    // so as one-way.
    const bool decoded = iconv(decoder, &inPtr, &inLeft, &outPtr, &outLeft) != kIconvFailed && inLeft == 0 &&
                         iconv(decoder, nullptr, nullptr, &outPtr, &outLeft) != kIconvFailed;
    const std::size_t got = (sizeof back - outLeft) / sizeof(char16_t);
    // A count mismatch is also one-way, for example one unit that reads back as two.
    if (!decoded || got != count) return true;
    // Without this, U+005C in a codeset whose decoder gives U+00A5 for 0x5C would be flagged. With
    // it, U+005C goes to 0x5C, back to U+00A5, then to '\\', which is equal, so it is not one-way.
    reading.Apply(std::span<char16_t>(back, got));
    return !std::equal(back, back + count, units);
}

}  // namespace

void AsciiReading::Apply(std::span<char16_t> units) const noexcept {
    if (!Any()) return;
    for (char16_t& unit : units) {
        if (unit == 0x00A5 && backslashFromYen)
            unit = u'\\';
        else if (unit == 0x203E && tildeFromOverline)
            unit = u'~';
    }
}

const OneWayCharacters* OneWayCharacters::Cached(std::string_view codeset) noexcept {
    return FindEntry(g_entries.load(std::memory_order_acquire), codeset);
}

const OneWayCharacters* OneWayCharacters::Build(std::string_view codeset, iconv_t encoder, iconv_t decoder,
                                                AsciiReading reading) noexcept {
    // Longer names cannot be stored, so the caller gets null, the same as when memory runs out.
    if (codeset.size() > kMaxName) return nullptr;
    Entry* entry = new (std::nothrow) Entry{};
    OneWayCharacters* table = new (std::nothrow) OneWayCharacters;
    if (!entry || !table) {
        delete entry;
        delete table;
        return nullptr;
    }
    std::memcpy(entry->name, codeset.data(), codeset.size());
    entry->table = table;

    // Surrogate code units are skipped here; only the tag pairs below probe one.
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const char16_t unit = static_cast<char16_t>(c);
        // Example: U+00A5 sets bit 165 & 63 = 37 of word 165 >> 6 = 2.
        if (IsOneWay(encoder, decoder, reading, &unit, 1)) table->m_bmp[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
    for (unsigned tag = 0; tag < 128; ++tag) {
        const char16_t pair[] = {kTagHighSurrogate, static_cast<char16_t>(0xDC00 + tag)};
        if (!IsOneWay(encoder, decoder, reading, pair, 2)) continue;
        table->m_tags[tag >> 6] |= std::uint64_t{1} << (tag & 63);
        // 0xDB40 is 877 * 64, so this is bit 0 of word 877. Find sees this flag and then checks
        // the pair's low unit in m_tags.
        table->m_bmp[kTagHighSurrogate >> 6] |= std::uint64_t{1} << (kTagHighSurrogate & 63);
    }
    // Every one-way tag also sets the 0xDB40 bit, so checking m_bmp alone covers tags too.
    table->m_empty = std::ranges::all_of(table->m_bmp, [](std::uint64_t bits) { return bits == 0; });
    // Stops once the count passes kMaxFew, leaving m_fewCount at kMaxFew + 1, which
    // SkipClearBlocks reads as too many to compare.
    for (char32_t c = 0; c < 0x10000 && table->m_fewCount <= kMaxFew; ++c) {
        if (!table->IsUnitFlagged(static_cast<char16_t>(c))) continue;
        if (table->m_fewCount < kMaxFew) table->m_few[table->m_fewCount] = static_cast<char16_t>(c);
        ++table->m_fewCount;
    }
    // Leaves both converters in their initial state for the caller's next conversion.
    iconv(encoder, nullptr, nullptr, nullptr, nullptr);
    iconv(decoder, nullptr, nullptr, nullptr, nullptr);

    // The list is scanned again before each push, so only the first table published for a codeset
    // is kept.
    Entry* head = g_entries.load(std::memory_order_acquire);
    for (;;) {
        if (const OneWayCharacters* published = FindEntry(head, codeset)) {
            delete table;
            delete entry;
            return published;
        }
        entry->next = head;
        // On failure, head is reloaded with the current list, and the loop checks whether the
        // entries just pushed include this codeset.
        if (g_entries.compare_exchange_weak(head, entry, std::memory_order_acq_rel, std::memory_order_acquire))
            return table;
    }
}

std::size_t OneWayCharacters::SkipClearBlocks(std::span<const char16_t> in, std::size_t at) const noexcept {
#if defined(__SSE2__)
    // With more than kMaxFew flagged units, nothing is skipped, and Find falls back to the bitmap
    // for each unit.
    if (m_fewCount > kMaxFew) return at;
    __m128i few[kMaxFew];
    for (std::size_t k = 0; k < m_fewCount; ++k) few[k] = _mm_set1_epi16(static_cast<short>(m_few[k]));
    for (; at + 8 <= in.size(); at += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + at));
        __m128i hit = _mm_setzero_si128();
        for (std::size_t k = 0; k < m_fewCount; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi16(block, few[k]));
        // Stops at the first block of eight containing a flagged unit and returns its start. A tag
        // high surrogate whose pair is not one-way still stops it here.
        if (_mm_movemask_epi8(hit) != 0) break;
    }
#else
    (void)in;
#endif
    return at;
}

std::size_t OneWayCharacters::Find(std::span<const char16_t> in, std::size_t from, std::size_t& length) const noexcept {
    // With no flagged units at all, the scan is skipped entirely.
    if (m_empty) return in.size();
    std::size_t at = from;
    while (at < in.size()) {
        // After each skip, the loop checks at most eight units one by one, then tries to skip
        // again.
        at = SkipClearBlocks(in, at);
        const std::size_t stop = std::min(at + 8, in.size());
        for (; at < stop; ++at) {
            const char16_t unit = in[at];
            if (!IsUnitFlagged(unit)) continue;
            if (unit != kTagHighSurrogate) {
                length = 1;
                return at;
            }
            // The mask accepts only DC00..DC7F. For example, DB40 DC41 is tag 0x41, looked up in
            // m_tags[1] bit 1. A high surrogate at the end of the input is not reported.
            if (at + 1 < in.size() && (in[at + 1] & 0xFF80) == 0xDC00 && IsTagOneWay(in[at + 1] & 0x7F)) {
                length = 2;
                return at;
            }
        }
    }
    return in.size();
}

bool OneWayCharacters::Contains(char32_t c) const noexcept {
    // Tag characters are checked in their own table; any other supplementary character, or a
    // surrogate code point, is never one-way.
    if (c >= 0xE0000 && c <= 0xE007F) return IsTagOneWay(static_cast<unsigned>(c - 0xE0000));
    if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    return IsUnitFlagged(static_cast<char16_t>(c));
}

}  // namespace zul::text
