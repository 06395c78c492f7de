// One-way character tables: what they hold, finding characters in text, sharing between threads.
#include "foundation/one_way_characters.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using zul::text::AsciiReading;
using zul::text::OneWayCharacters;

// The process's table of `codeset`, built here with converters of its own when nobody has yet.
const OneWayCharacters* TableOf(const char* codeset, AsciiReading reading = {}) {
    // The encoder converts UTF-16LE into the codeset and the decoder converts back; the table is
    // built from the pair, and both are closed as soon as Build returns, whether or not it gave a
    // table.
    const iconv_t encoder = iconv_open(codeset, "UTF-16LE");
    const iconv_t decoder = iconv_open("UTF-16LE", codeset);
    // iconv_open reports an unknown codeset as (iconv_t)-1, so an unsupported name gives nullptr,
    // which each caller's ASSERT_NE turns into a test failure.
    if (encoder == reinterpret_cast<iconv_t>(-1) || decoder == reinterpret_cast<iconv_t>(-1)) return nullptr;
    const OneWayCharacters* table = OneWayCharacters::Build(codeset, encoder, decoder, reading);
    iconv_close(encoder);
    iconv_close(decoder);
    return table;
}

// Shift_JIS as the library reads it.
constexpr AsciiReading kShiftJisReading{true, true};

TEST(OneWayTable, Build_HoldsTheCharactersThatDoNotReadBack) {
    struct Case {
        const char* codeset;
        char32_t c;
        bool oneWay;
    };
    // Each case gives a codeset, a character, and whether that codeset's table must hold it;
    // EUC-JP writes U+00A5 as 0x5C, which reads back as a backslash, so it is one-way while the
    // backslash itself is not.
    const Case cases[] = {
        {"EUC-JP", U'¥', true},           {"EUC-JP", U'\u203E', true},
        {"EUC-JP", U'\\', false},         {"EUC-JP", U'\uFFE5', false},
        {"EUC-JP", U'日', false},         {"EUC-JP", U'\u0E01', false},  // lacked
        {"EUC-JP", 0xE0041, true},        {"GB18030", 0xE006B, false},
        {"GB18030", U'¥', false},         {"GBK", 0xE0000, true},
        {"GBK", 0xE007F, true},           {"WINDOWS-31J", U'\u2212', true},
        {"WINDOWS-31J", U'\u2014', true}, {"WINDOWS-31J", U'\uFF0D', false},
        {"EUC-KR", U'\u20A9', true},      {"EUC-KR", U'\uFFE6', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codeset) + ", U+" + std::to_string(static_cast<unsigned>(c.c)));
        const OneWayCharacters* table = TableOf(c.codeset);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->Contains(c.c), c.oneWay);
    }
    // Shift_JIS is built with kShiftJisReading rather than the default reading, and the characters
    // expected in its table are judged under that reading.
    const OneWayCharacters* shiftJis = TableOf("SHIFT_JIS", kShiftJisReading);
    ASSERT_NE(shiftJis, nullptr);
    for (char32_t c : {U'¥', U'\u203E', U'\uFFE0', U'\uFFE1', U'\uFFE2'})
        EXPECT_TRUE(shiftJis->Contains(c)) << static_cast<unsigned>(c);
    for (char32_t c : {U'\\', U'~', U'表', U'\u00A2'}) EXPECT_FALSE(shiftJis->Contains(c)) << static_cast<unsigned>(c);
    // GB18030 is expected to have no one-way characters at all, which agrees with its false cases
    // above.
    EXPECT_TRUE(TableOf("GB18030")->Empty());
}

// What Find must give, worked out character by character.
std::size_t FindOneByOne(const OneWayCharacters& table, std::u16string_view in, std::size_t from, std::size_t& length) {
    for (std::size_t at = from; at < in.size(); ++at) {
        // A high surrogate counts as a pair only when a low one follows; a lone surrogate is
        // looked up as its own value. For example, D840 DC00 gives 0x10000 + (0x40 << 10) + 0 =
        // 0x20000.
        const bool pair = (in[at] & 0xFC00) == 0xD800 && at + 1 < in.size() && (in[at + 1] & 0xFC00) == 0xDC00;
        const char32_t c = pair ? 0x10000 + ((in[at] - 0xD800) << 10) + (in[at + 1] - 0xDC00) : in[at];
        if (table.Contains(c)) {
            length = pair ? 2 : 1;
            return at;
        }
        // Skips the low half, so it is never looked up on its own.
        if (pair) ++at;
    }
    // Not found is reported as the text's size, and length is left unchanged.
    return in.size();
}

// Each piece at every offset across the eight-unit blocks, inside text, in codesets with few
// one-way units (compared a block at a time) and with many (looked up one by one).
TEST(OneWayTable, Find_AgreesWithLookingAtEachCharacter) {
    for (const char* codeset : {"EUC-JP", "GBK", "WINDOWS-31J", "CP922"}) {
        SCOPED_TRACE(codeset);
        const OneWayCharacters* table = TableOf(codeset);
        ASSERT_NE(table, nullptr);
        std::u16string oneWayUnits;
        // Only BMP values are gathered. If the table has none, the first two pieces and the last
        // one are empty strings.
        for (char32_t c = 0; c < 0x10000; ++c)
            if (table->Contains(c)) oneWayUnits += static_cast<char16_t>(c);
        const std::u16string pieces[] = {
            oneWayUnits.substr(0, 1),
            oneWayUnits.substr(oneWayUnits.size() / 2, 1),
            u"\U000E0041",                 // a tag character
            u"\U000E0080",                 // the same high surrogate, not a tag character
            std::u16string(1, u'\xDB40'),  // alone
            std::u16string(1, u'\xDC41'),  // alone
            oneWayUnits,
        };
        int failures = 0;
        for (const std::u16string& piece : pieces) {
            // Offsets 0 to 19 move each piece across the eight-unit block boundaries. The count
            // stops at three failures per codeset to keep the output short.
            for (std::size_t offset = 0; offset < 20 && failures < 3; ++offset) {
                // The longer tail holds U+00A5, which is itself one-way in EUC-JP, so matches can
                // also occur after the piece.
                for (const std::u16string& after : {std::u16string(), std::u16string(u"中a\u00A5文字列xyz")}) {
                    const std::u16string text = std::u16string(offset, u'中') + piece + after;
                    std::size_t from = 0;
                    for (;;) {
                        std::size_t length = 0;
                        std::size_t expectedLength = 0;
                        const std::size_t at = table->Find(text, from, length);
                        const std::size_t expected = FindOneByOne(*table, text, from, expectedLength);
                        // Lengths are compared only on a match, because the reference leaves
                        // expectedLength at 0 when it finds nothing.
                        if (at != expected || (at != text.size() && length != expectedLength)) {
                            ++failures;
                            ADD_FAILURE() << "piece of " << piece.size() << " units at " << offset << ", from " << from
                                          << ": found " << at << "+" << length << ", expected " << expected << "+"
                                          << expectedLength;
                            break;
                        }
                        if (at == text.size()) break;
                        // Scanning resumes just past each match, so every match in the text is
                        // checked in turn. Each match is one or two units long, so the loop always
                        // advances.
                        from = at + length;
                    }
                }
            }
        }
    }
}

// Threads that meet a codeset at once all use one table, built from their own converters.
TEST(OneWayTable, BuildOnManyThreadsAtOnce_PublishesOneTable) {
    constexpr const char* kCodeset = "EUC-JISX0213";
    // The test needs this codeset to be unpublished at the start, so no earlier test in the
    // process may have built it.
    ASSERT_EQ(OneWayCharacters::Cached(kCodeset), nullptr);
    std::vector<const OneWayCharacters*> tables(3, nullptr);
    std::vector<std::thread> threads;
    for (auto& table : tables) {
        // Each thread opens its own descriptors, because an iconv descriptor holds conversion
        // state and is not shared between threads here.
        threads.emplace_back([&table] {
            const iconv_t encoder = iconv_open(kCodeset, "UTF-16LE");
            const iconv_t decoder = iconv_open("UTF-16LE", kCodeset);
            table = OneWayCharacters::Build(kCodeset, encoder, decoder, {});
            iconv_close(encoder);
            iconv_close(decoder);
        });
    }
    for (std::thread& thread : threads) thread.join();
    const OneWayCharacters* published = OneWayCharacters::Cached(kCodeset);
    ASSERT_NE(published, nullptr);
    // Every thread must get back the very pointer that was published, not a table of its own.
    for (const auto* table : tables) EXPECT_EQ(table, published);
    EXPECT_TRUE(published->Contains(0xE0041));  // EUC-JISX0213 lacks tag characters
    EXPECT_FALSE(published->Contains(u'日'));
}

}  // namespace
