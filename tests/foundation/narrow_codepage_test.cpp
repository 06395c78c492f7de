// The per-thread code page layer: codeset detection, converter reuse, output bounds.
#include "foundation/narrow_codepage.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/thread_locale.hpp"

namespace {

using namespace std::string_literals;
using zul::text::CodesetKind;
using zul::text::NarrowCodePage;
namespace fld = kiv::fld::testing;
namespace testing = zul::text::testing;

// Five spellings map to Utf8, including the ASCII codeset name, which the C locale reports.
// Near-misses such as "UTF-8X" and the other codesets listed map to Iconv, so matching has to be
// exact up to case and the hyphen.
TEST(CodesetClassification, Classify_Utf8SpellingsAndAsciiAreUtf8) {
    struct Case {
        const char* codeset;
        CodesetKind expected;
    };
    const Case cases[] = {
        {"UTF-8", CodesetKind::Utf8},
        {"utf8", CodesetKind::Utf8},
        {"utf-8", CodesetKind::Utf8},
        {"UTF8", CodesetKind::Utf8},
        {"ANSI_X3.4-1968", CodesetKind::Utf8},
        {"ISO-8859-1", CodesetKind::Iconv},
        {"GBK", CodesetKind::Iconv},
        {"EUC-JP", CodesetKind::Iconv},
        {"UTF-16", CodesetKind::Iconv},
        {"UTF-8X", CodesetKind::Iconv},
        {"", CodesetKind::Iconv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codeset);
        EXPECT_EQ(zul::text::ClassifyCodeset(c.codeset), c.expected);
    }
}

// All cases run on one thread and each installs a different locale, so ForCallingThread must
// reflect the locale active at the call rather than one seen earlier. The C locale reports
// ANSI_X3.4-1968 yet is still Utf8, as in the classification test.
TEST(CodePageDetection, ForCallingThread_ReadsTheThreadLocale) {
    struct Case {
        const char* locale;
        const char* codeset;
        CodesetKind kind;
    };
    const Case cases[] = {
        {"C", "ANSI_X3.4-1968", CodesetKind::Utf8},
        {fld::kUtf8Locale, "UTF-8", CodesetKind::Utf8},
        {fld::kLatin1Locale, "ISO-8859-1", CodesetKind::Iconv},
        {fld::kGbkLocale, "GBK", CodesetKind::Iconv},
        {fld::kEucJpLocale, "EUC-JP", CodesetKind::Iconv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        fld::ScopedThreadLocale scoped(c.locale);
        ASSERT_TRUE(scoped.Active());
        const NarrowCodePage& page = NarrowCodePage::ForCallingThread();
        EXPECT_EQ(page.Codeset(), c.codeset);
        EXPECT_EQ(page.Kind(), c.kind);
    }
}

// Runs `body` on a new thread, so that converter counts start from nothing.
template <class Body>
void OnFreshThread(Body body) {
    // The thread is joined before returning, so references captured by `body` stay valid and
    // anything it writes is visible to the caller afterwards.
    std::thread thread(body);
    thread.join();
}

// Fifty rounds of fetching the page and measuring both ways must open converters no more often
// than the per-codeset count. Two for iconv codesets means the decoder and encoder are kept on the
// thread and reused across calls.
TEST(CodePageConverters, ConvertRepeatedly_OpensEachConverterOnce) {
    struct Case {
        const char* locale;
        std::uint64_t expectedOpened;  // decoder and encoder for iconv codesets, none for UTF-8
    };
    const Case cases[] = {
        {fld::kUtf8Locale, 0},
        {fld::kGbkLocale, 2},
        {fld::kEucJpLocale, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        std::uint64_t opened = 0;
        std::size_t wrongLengths = 0;
        OnFreshThread([&] {
            fld::ScopedThreadLocale scoped(c.locale);
            // If the locale cannot be installed, the body returns early, leaving `opened` at 0, so
            // iconv cases then fail on the count.
            if (!scoped.Active()) return;
            const std::string bytes = "abc";
            const std::u16string units = u"abc";
            for (int i = 0; i < 50; ++i) {
                NarrowCodePage& page = NarrowCodePage::ForCallingThread();
                if (page.Utf16Length(bytes) != 3) ++wrongLengths;
                if (page.NarrowLength(units) != 3) ++wrongLengths;
            }
            // Read inside the thread, before it ends, because the counter belongs to the calling
            // thread.
            opened = testing::ThreadConverterOpenCount();
        });
        EXPECT_EQ(wrongLengths, 0u);
        EXPECT_EQ(opened, c.expectedOpened);
    }
}

// Ten codesets are cycled twice through the override on one fresh thread. Each one must report its
// own name and convert "ok" correctly even after converter slots have been handed to other
// codesets.
TEST(CodePageConverters, ConvertAcrossManyCodesets_StaysCorrectWhenSlotsAreReused) {
    const char* const codesets[] = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-3",  "ISO-8859-4",  "ISO-8859-5",
                                    "ISO-8859-7", "ISO-8859-9", "ISO-8859-10", "ISO-8859-13", "ISO-8859-15"};
    OnFreshThread([&] {
        for (int round = 0; round < 2; ++round) {
            for (const char* codeset : codesets) {
                SCOPED_TRACE(codeset);
                testing::ScopedCodesetOverride override(codeset);
                NarrowCodePage& page = NarrowCodePage::ForCallingThread();
                EXPECT_EQ(page.Codeset(), codeset);
                const std::string bytes = "ok";
                std::u16string out(2, u'\0');
                EXPECT_EQ(page.ToUtf16(bytes, std::span(out)), 2u);
                EXPECT_EQ(out, u"ok");
            }
        }
        // ISO-8859-1 was evicted and comes back with fresh converters.
        testing::ScopedCodesetOverride override("ISO-8859-1");
        NarrowCodePage& page = NarrowCodePage::ForCallingThread();
        std::u16string out(1, u'\0');
        // The single byte E9 must decode to é. This shows the reopened ISO-8859-1 converters
        // decode for that codeset and not for whichever codeset last held the slot.
        EXPECT_EQ(page.ToUtf16("\xE9"s, std::span(out)), 1u);
        EXPECT_EQ(out, u"é");
    });
}

// A 100-byte codeset name still yields a page, but both length queries give 0 rather than
// reporting an error.
TEST(CodePageConverters, ConvertWithOverlongCodesetName_Fails) {
    const std::string name(100, 'X');
    testing::ScopedCodesetOverride override(name.c_str());
    NarrowCodePage& page = NarrowCodePage::ForCallingThread();
    EXPECT_EQ(page.Utf16Length("abc"s), 0u);
    EXPECT_EQ(page.NarrowLength(u"abc"s), 0u);
}

// The write pass must stop at the end of its room, never past it, for each kind of converter.
TEST(CodePageConverters, ConvertIntoTooSmallOutput_GivesNoFitAndStaysInBounds) {
    struct Case {
        const char* locale;
        std::string narrow;
        std::u16string units;
        std::string narrowAgain;  // units converted back
    };
    const Case cases[] = {
        {fld::kUtf8Locale, "a\xC3\xA9\xF0\x9F\x98\x80", u"aé\U0001F600", "a\xC3\xA9\xF0\x9F\x98\x80"},
        {fld::kLatin1Locale, "abc\xE9", u"abcé", "abc\xE9"},
        {fld::kGbkLocale, "a\xD6\xD0\xFF", u"a中\uFFFD", "a\xD6\xD0?"},
        {fld::kEucJpLocale, "\xC6\xFC\x8E\xB1", u"日ｱ", "\xC6\xFC\x8E\xB1"},
    };
    // Each buffer is one element longer than needed and prefilled with a guard. A write that
    // strays past the room it was given shows up as a changed guard.
    constexpr char16_t kGuardUnit = 0xBEEF;
    constexpr char kGuardByte = '\x5A';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        fld::ScopedThreadLocale scoped(c.locale);
        ASSERT_TRUE(scoped.Active());
        NarrowCodePage& page = NarrowCodePage::ForCallingThread();

        ASSERT_EQ(page.Utf16Length(c.narrow), c.units.size());
        std::vector<char16_t> units(c.units.size() + 1, kGuardUnit);
        // One element too few must give kNoFit. The element just past that room, index size-1,
        // must still hold the guard, so a failed write pass stops at the end of its span.
        EXPECT_EQ(page.ToUtf16(c.narrow, std::span(units).first(c.units.size() - 1)), zul::text::kNoFit);
        EXPECT_EQ(units[c.units.size() - 1], kGuardUnit);
        // With exact room the full count comes back, the text matches, and the extra element at
        // the back is untouched.
        EXPECT_EQ(page.ToUtf16(c.narrow, std::span(units).first(c.units.size())), c.units.size());
        EXPECT_EQ(std::u16string(units.data(), c.units.size()), c.units);
        EXPECT_EQ(units.back(), kGuardUnit);

        const std::string& expectedNarrow = c.narrowAgain;
        ASSERT_EQ(page.NarrowLength(c.units), expectedNarrow.size());
        std::vector<char> bytes(expectedNarrow.size() + 1, kGuardByte);
        // The same check in the encoding direction, with the byte guard and the span one byte
        // short of `narrowAgain`.
        EXPECT_EQ(page.ToNarrow(c.units, std::span(bytes).first(expectedNarrow.size() - 1)), zul::text::kNoFit);
        EXPECT_EQ(bytes[expectedNarrow.size() - 1], kGuardByte);
        EXPECT_EQ(page.ToNarrow(c.units, std::span(bytes).first(expectedNarrow.size())), expectedNarrow.size());
        EXPECT_EQ(std::string(bytes.data(), expectedNarrow.size()), expectedNarrow);
        EXPECT_EQ(bytes.back(), kGuardByte);
    }
}

// Counting and writing run the converter twice; the second run must not inherit the first one's
// shift state.
TEST(CodePageConverters, ConvertStatefulTwice_GivesSameResult) {
    // ISO-2022-JP has shift states: escape sequences switch between ASCII and a double-byte set.
    // This makes it the case where leftover converter state would change the output.
    testing::ScopedCodesetOverride override("ISO-2022-JP");
    NarrowCodePage& page = NarrowCodePage::ForCallingThread();
    const std::u16string units = u"日本";
    const std::string expected = "\x1B$BF|K\\\x1B(B";
    // The same page is used for both passes. The second pass must repeat the first byte for byte,
    // which it cannot do if the counting run left the encoder shifted.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(page.NarrowLength(units), expected.size());
        std::string out(expected.size(), '\0');
        EXPECT_EQ(page.ToNarrow(units, std::span(out)), expected.size());
        EXPECT_EQ(out, expected);
    }
}

// A conversion abandoned for lack of room stops in the JIS X 0208 state; the next one must
// still start from ASCII.
TEST(CodePageConverters, ConvertAfterAbandonedStatefulConversion_StartsFromInitialState) {
    testing::ScopedCodesetOverride override("ISO-2022-JP");
    NarrowCodePage& page = NarrowCodePage::ForCallingThread();

    // The full encoding of "日本" is 10 bytes: a 3-byte escape, 4 character bytes and a 3-byte
    // escape back. Five bytes of room cuts it off inside the shifted run.
    std::string small(5, '\0');
    EXPECT_EQ(page.ToNarrow(u"日本"s, std::span(small)), zul::text::kNoFit);
    std::string ascii(1, '\0');
    // Encoding "a" into exactly one byte must give the bare ASCII byte. An escape prefix would not
    // fit, so the encoder must have been reset.
    EXPECT_EQ(page.ToNarrow(u"a"s, std::span(ascii)), 1u);
    EXPECT_EQ(ascii, "a");

    std::u16string one(1, u'\0');
    // Decoding stops for lack of room after the escape has switched the decoder into the
    // double-byte set.
    EXPECT_EQ(page.ToUtf16("\x1B$BF|K\\"s, std::span(one)), zul::text::kNoFit);
    std::u16string two(2, u'\0');
    // As ConvertEscapeInStatefulCodeset_Shifts shows, "F|" read after that escape is one
    // character, 日. Getting the two ASCII units back proves the decoder restarted from its initial
    // state.
    EXPECT_EQ(page.ToUtf16("F|"s, std::span(two)), 2u);
    EXPECT_EQ(two, u"F|");
}

// ---- ASCII prefixes in multibyte codesets ------------------------------------------------------

// What iconv alone makes of `bytes`: U+FFFD and one byte skipped where it refuses a byte, U+FFFD
// for an incomplete character at the end.
std::u16string DecodeWithIconvAlone(const char* codeset, const std::string& bytes) {
    // Each input byte yields at most one unit, either decoded or a replacement. The extra unit
    // covers the final U+FFFD for an incomplete tail.
    const iconv_t cd = iconv_open("UTF-16LE", codeset);
    std::u16string units(bytes.size() + 1, u'\0');
    char* inPtr = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* outPtr = reinterpret_cast<char*>(units.data());
    std::size_t outLeft = units.size() * sizeof(char16_t);
    while (inLeft != 0) {
        // A successful iconv call has consumed all input, so the loop ends there. On failure, the
        // replacement is written where output stopped.
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) break;
        const char16_t replacement = u'\uFFFD';
        std::memcpy(outPtr, &replacement, sizeof replacement);
        outPtr += sizeof replacement;
        outLeft -= sizeof replacement;
        // EINVAL means the rest is an incomplete character at the end of input, so nothing is
        // skipped and decoding ends. Other errors drop one byte and resume after it.
        if (errno == EINVAL) break;
        ++inPtr;
        --inLeft;
    }
    iconv_close(cd);
    // `outLeft` counts unused bytes, so the string is shrunk by that many units.
    units.resize(units.size() - outLeft / sizeof(char16_t));
    return units;
}

// Each character alone through iconv; '?' where the codeset lacks it.
std::string EncodeWithIconvAlone(const char* codeset, const std::u16string& units) {
    // Each unit is converted on its own, so a character the codeset lacks costs only its own '?'.
    // The cases feed this only BMP text, one unit per character.
    const iconv_t cd = iconv_open(codeset, "UTF-16LE");
    std::string bytes;
    for (char16_t unit : units) {
        char out[8];
        char* inPtr = reinterpret_cast<char*>(&unit);
        std::size_t inLeft = sizeof unit;
        char* outPtr = out;
        std::size_t outLeft = sizeof out;
        // The null call returns the converter to its initial state, so each character is encoded
        // as if it started the text.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
            bytes += '?';
        } else {
            bytes.append(out, static_cast<std::size_t>(outPtr - out));
        }
    }
    iconv_close(cd);
    return bytes;
}

// Text that starts with ASCII of every length up to past the SIMD block sizes, then characters
// of the codeset (whose trail bytes may look like ASCII), ASCII again, and a byte the codeset
// refuses: the same as iconv alone, both ways, into exact room and into one unit too few.
TEST(CodePageAsciiPrefix, ConvertAsciiThenMultibyte_MatchesIconvAlone) {
    struct Case {
        const char* locale;
        const char* codeset;
        std::string multibyte;  // narrow text of the codeset, with ASCII-range trail bytes
        std::u16string units;   // BMP text, one character the codeset lacks
    };
    const Case cases[] = {
        {fld::kGbkLocale, "GBK", "\xD6\xD0\x81\x40\xFE\x7E!", u"中文\u0E01!"},
        {fld::kEucJpLocale, "EUC-JP", "\xC6\xFC\x8E\xB1\x8F\xB0\xA1?", u"日ｱ丂\u0E01?"},
    };
    for (const Case& c : cases) {
        fld::ScopedThreadLocale scoped(c.locale);
        ASSERT_TRUE(scoped.Active());
        NarrowCodePage& page = NarrowCodePage::ForCallingThread();
        int failures = 0;
        // Each prefix is '0' plus k mod 75. For k up to 70 this runs from '0' to 'v', all plain
        // ASCII. The loop also stops after three failing prefixes to keep the output short.
        for (std::size_t ascii = 0; ascii <= 70 && failures < 3; ++ascii) {
            SCOPED_TRACE(std::string(c.codeset) + ", ASCII prefix " + std::to_string(ascii));
            std::string narrow;
            std::u16string units;
            for (std::size_t k = 0; k < ascii; ++k) {
                narrow += static_cast<char>('0' + k % 75);
                units += static_cast<char16_t>('0' + k % 75);
            }
            // The empty tail tests pure ASCII. The other tail adds the codeset's characters, more
            // ASCII and FF, a byte the expectation decodes as U+FFFD.
            for (const std::string& tail : {std::string(), c.multibyte + "xyz\xFF"}) {
                const std::string bytes = narrow + tail;
                const std::u16string expected = DecodeWithIconvAlone(c.codeset, bytes);
                // Four guard units follow the exact room, and all four must survive the write.
                std::u16string out(expected.size() + 4, u'\xBEEF');
                // The conditions short-circuit in order: the count, the exact-room write, the
                // content, the guards, then kNoFit with one unit too few. That last check is
                // skipped when the expected text is empty, as with no prefix and no tail, since no
                // smaller span exists.
                const bool ok = page.Utf16Length(bytes) == expected.size() &&
                                page.ToUtf16(bytes, std::span(out).first(expected.size())) == expected.size() &&
                                out.substr(0, expected.size()) == expected &&
                                out.substr(expected.size()) == std::u16string(4, u'\xBEEF') &&
                                (expected.empty() ||
                                 page.ToUtf16(bytes, std::span(out).first(expected.size() - 1)) == zul::text::kNoFit);
                if (!ok) ++failures;
                EXPECT_TRUE(ok) << "decoding, tail of " << tail.size() << " bytes";
            }
            for (const std::u16string& tail : {std::u16string(), c.units + u"xyz"}) {
                const std::u16string text = units + tail;
                // The tail holds one character the codeset lacks, so the expected bytes contain a
                // '?' where the page must write its default character.
                const std::string expected = EncodeWithIconvAlone(c.codeset, text);
                std::string out(expected.size() + 4, '\x5A');
                const bool ok = page.NarrowLength(text) == expected.size() &&
                                page.ToNarrow(text, std::span(out).first(expected.size())) == expected.size() &&
                                out.substr(0, expected.size()) == expected &&
                                out.substr(expected.size()) == "\x5A\x5A\x5A\x5A" &&
                                (expected.empty() ||
                                 page.ToNarrow(text, std::span(out).first(expected.size() - 1)) == zul::text::kNoFit);
                if (!ok) ++failures;
                EXPECT_TRUE(ok) << "encoding, tail of " << tail.size() << " units";
            }
        }
    }
}

// Stateful codesets keep every byte for iconv: an escape sequence made of ASCII shifts.
TEST(CodePageAsciiPrefix, ConvertEscapeInStatefulCodeset_Shifts) {
    testing::ScopedCodesetOverride override("ISO-2022-JP");
    NarrowCodePage& page = NarrowCodePage::ForCallingThread();
    // Between the escape and the escape back, the bytes "F|" must become 日 rather than being
    // copied as two ASCII units. The result is "ab日c".
    const std::string bytes = "ab\x1B$BF|\x1B(Bc";
    std::u16string out(page.Utf16Length(bytes), u'\0');
    ASSERT_EQ(page.ToUtf16(bytes, std::span(out)), out.size());
    EXPECT_EQ(out, u"ab日c");
}

// ---- one-way characters ------------------------------------------------------------------------

// `units` through the calling thread's code page, as the strict conversion runs it.
std::string ToNarrow(NarrowCodePage& page, std::u16string_view units) {
    // Runs the counting pass and then the writing pass into exactly that room. Any disagreement
    // gives the marker text, which matches no expected value.
    std::string out(page.NarrowLength(units), '\0');
    if (page.ToNarrow(units, std::span(out)) != out.size()) return "(conversion failed)";
    return out;
}

std::u16string ToUtf16(NarrowCodePage& page, std::string_view narrow) {
    std::u16string out(page.Utf16Length(narrow), u'\0');
    if (page.ToUtf16(narrow, std::span(out)) != out.size()) return u"(conversion failed)";
    return out;
}

// What raw iconv writes for `units` from the initial state; nothing when it refuses them.
std::optional<std::string> IconvEncode(const char* codeset, std::u16string_view units) {
    // Thirty-two bytes is ample for the single character, one or two units, that the callers pass.
    const iconv_t encoder = iconv_open(codeset, "UTF-16LE");
    char bytes[32];
    char* inPtr = const_cast<char*>(reinterpret_cast<const char*>(units.data()));
    std::size_t inLeft = units.size() * sizeof(char16_t);
    char* outPtr = bytes;
    std::size_t outLeft = sizeof bytes;
    // The second call, with no input, writes any sequence that returns the encoder to its initial
    // state, so a stateful codeset's output is complete.
    const bool ok = iconv(encoder, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
                    iconv(encoder, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(encoder);
    if (!ok) return std::nullopt;
    return std::string(bytes, static_cast<std::size_t>(outPtr - bytes));
}

struct OneWayCodeset {
    const char* locale;
    const char* codeset;
};
// Six multibyte codesets whose encoders are checked character by character below.
const OneWayCodeset kOneWayCodesets[] = {
    {fld::kEucJpLocale, "EUC-JP"}, {fld::kShiftJisLocale, "SHIFT_JIS"}, {fld::kCp932Locale, "WINDOWS-31J"},
    {fld::kEucKrLocale, "EUC-KR"}, {fld::kGb18030Locale, "GB18030"},    {fld::kGbkLocale, "GBK"},
};

// Every BMP character and every tag character alone: what comes out either reads back as the
// same character or is the default character, and the default character only where the bytes
// iconv writes for the character would not read back as it.
TEST(CodePageOneWay, ConvertEachCharacterAlone_ReadsBackAsItselfOrBecomesDefault) {
    for (const OneWayCodeset& c : kOneWayCodesets) {
        SCOPED_TRACE(c.locale);
        fld::ScopedThreadLocale scoped(c.locale);
        ASSERT_TRUE(scoped.Active());
        NarrowCodePage& page = NarrowCodePage::ForCallingThread();
        int lookAlikes = 0;
        int needlessDefaults = 0;
        // A surrogate pair is combined into its code point for the message. For example, {0xDB40,
        // 0xDC6B} gives 0x10000 + (0x340 << 10) + 0x6B = U+E006B.
        const auto name = [](std::u16string_view units) {
            const char32_t c =
                units.size() == 2 ? 0x10000 + ((units[0] - 0xD800) << 10) + (units[1] - 0xDC00) : units[0];
            char text[16];
            std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
            return std::string(text);
        };
        const auto check = [&](std::u16string_view units) {
            const std::string narrow = ToNarrow(page, units);
            // An output of "?" for anything other than '?' is the default character. That is
            // allowed unless raw iconv's bytes would read back through the page as the same
            // character.
            if (narrow == "?" && units != u"?") {
                const std::optional<std::string> exact = IconvEncode(c.codeset, units);
                // Only the first three of each kind are reported, but the counters keep counting,
                // so the final totals cover every character.
                if (exact && !exact->empty() && ToUtf16(page, *exact) == units && ++needlessDefaults <= 3)
                    ADD_FAILURE() << name(units) << " became the default character, though iconv writes it exactly";
                return;
            }
            // Any other output must decode back to exactly the input. Anything else is a
            // look-alike substitution.
            if (ToUtf16(page, narrow) != units && ++lookAlikes <= 3)
                ADD_FAILURE() << name(units) << " became " << ::testing::PrintToString(narrow)
                              << ", which reads back as another character";
        };
        // The surrogate range 0xD800..0xDFFF is skipped because lone surrogates are not
        // characters.
        for (char32_t u = 0; u < 0x10000; ++u) {
            if (u >= 0xD800 && u <= 0xDFFF) continue;
            const char16_t unit = static_cast<char16_t>(u);
            check(std::u16string_view(&unit, 1));
        }
        // The high surrogate DB40 with low surrogates DC00..DC7F covers U+E0000..U+E007F, the tag
        // characters.
        for (char16_t low = 0xDC00; low < 0xDC80; ++low) {
            const char16_t pair[] = {0xDB40, low};
            check(std::u16string_view(pair, 2));
        }
        EXPECT_EQ(lookAlikes, 0);
        EXPECT_EQ(needlessDefaults, 0);
    }
}

TEST(CodePageOneWay, ConvertLookAlikeOrExactCharacter_GivesDefaultOrExactBytes) {
    struct Case {
        const char* name;
        const char* locale;
        std::u16string units;
        std::string narrow;
    };
    // For example, in EUC-JP the yen sign inside "price ¥100" becomes '?', while the full-width
    // yen sign keeps its two bytes. In GB18030 tag characters get four-byte sequences, but GBK
    // gives '?'.
    const Case cases[] = {
        {"yen sign, which iconv writes as backslash", fld::kEucJpLocale, u"price ¥100", "price ?100"},
        {"overline, which iconv writes as tilde", fld::kEucJpLocale, u"a\u203Eb", "a?b"},
        {"full-width yen sign", fld::kEucJpLocale, u"\uFFE5", "\xA1\xEF"},
        {"backslash and tilde", fld::kEucJpLocale, u"\\~", "\\~"},
        {"full-width cent sign", fld::kShiftJisLocale, u"\uFFE0", "?"},
        {"full-width pound sign", fld::kShiftJisLocale, u"\uFFE1", "?"},
        {"full-width not sign", fld::kShiftJisLocale, u"\uFFE2", "?"},
        {"cent sign", fld::kShiftJisLocale, u"\u00A2", "\x81\x91"},
        {"yen sign", fld::kShiftJisLocale, u"¥", "?"},
        {"overline", fld::kShiftJisLocale, u"\u203E", "?"},
        {"backslash and tilde", fld::kShiftJisLocale, u"C:\\dir~1", "C:\\dir~1"},
        {"kanji whose trail byte is 0x5C", fld::kShiftJisLocale, u"表", "\x95\x5C"},
        {"em dash", fld::kCp932Locale, u"\u2014", "?"},
        {"minus sign", fld::kCp932Locale, u"1\u22122", "1?2"},
        {"yen sign", fld::kCp932Locale, u"¥", "?"},
        {"horizontal bar", fld::kCp932Locale, u"\u2015", "\x81\x5C"},
        {"full-width hyphen-minus", fld::kCp932Locale, u"\uFF0D", "\x81\x7C"},
        {"won sign", fld::kEucKrLocale, u"\u20A9", "?"},
        {"full-width won sign", fld::kEucKrLocale, u"\uFFE6", "\xA3\xDC"},
        {"tag character", fld::kGb18030Locale, u"\U000E006B", "\xD3\x36\xA0\x35"},
        {"tag characters in text", fld::kGb18030Locale, u"a\U000E0001中\U000E007F",
         "a\xD3\x36\x95\x39\xD6\xD0\xD3\x36\xA2\x35"},
        {"tag character", fld::kGbkLocale, u"a\U000E006B", "a?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + ": " + c.name);
        fld::ScopedThreadLocale scoped(c.locale);
        ASSERT_TRUE(scoped.Active());
        NarrowCodePage& page = NarrowCodePage::ForCallingThread();
        EXPECT_EQ(ToNarrow(page, c.units), c.narrow);
    }
}

// glibc's Shift_JIS decoder gives U+00A5 and U+203E for 0x5C and 0x7E; they are read as ASCII,
// outside double-byte characters only.
TEST(CodePageOneWay, ConvertShiftJisAsciiBytes_GivesBackslashAndTilde) {
    fld::ScopedThreadLocale scoped(fld::kShiftJisLocale);
    ASSERT_TRUE(scoped.Active());
    NarrowCodePage& page = NarrowCodePage::ForCallingThread();
    // The 5C trail byte in 95 5C stays part of 表 and is not read as a backslash, while
    // free-standing 5C and 7E read as backslash and tilde.
    EXPECT_EQ(ToUtf16(page, "C:\\dir~1\\\x95\x5C\x81\x60"), u"C:\\dir~1\\表\u301C");
    // B1 is a single-byte character, ｱ. The 5C and 7E after it are outside any double-byte
    // character and so come out as backslash and tilde.
    EXPECT_EQ(ToUtf16(page, "\xB1\x5C\x7E"), u"ｱ\\~");
}

}  // namespace
