// Storage of component strings: one block with a shared count, the length and the units.
#include "kiv/runtime/string.hpp"

#include <atomic>
#include <cstring>
#include <new>

#include "kiv/runtime/errors.hpp"
#include "kiv/runtime/memory.hpp"

namespace kiv::runtime {

struct String::Block {
    std::atomic<std::uint32_t> references;
    std::int32_t length;
    bool immortal;
    bool external;
    char16_t units[1];  // length units and a terminating zero unit follow, unless external

    static std::size_t SizeFor(std::int32_t length) {
        return offsetof(Block, units) + (static_cast<std::size_t>(length) + 1) * sizeof(char16_t);
    }
};

char16_t* String::AllocateUninitialized(std::int32_t length) {
    if (length < 0) throw ArgumentOutOfRangeError("Length cannot be less than zero.");
    if (length == 0) {
        m_block = EmptyBlock();
        return m_block->units;
    }
    void* memory = Allocate(Block::SizeFor(length));
    Block* block = static_cast<Block*>(memory);
    new (&block->references) std::atomic<std::uint32_t>(1);
    block->length = length;
    block->immortal = false;
    block->external = false;
    block->units[length] = u'\0';
    m_block = block;
    return block->units;
}

String::String(std::u16string_view units) {
    if (units.size() > static_cast<std::size_t>(MaxLength))
        throw ArgumentOutOfRangeError("Size of string exceeds INT_MAX.");
    char16_t* storage = AllocateUninitialized(static_cast<std::int32_t>(units.size()));
    if (!units.empty()) std::memcpy(storage, units.data(), units.size() * sizeof(char16_t));
}

String String::Empty() noexcept {
    String result;
    result.m_block = EmptyBlock();
    return result;
}

namespace {

// Units of an external string: where they are and who frees them.
struct ExternalUnits {
    const char16_t* units;
    String::ReleaseUnits release;
    void* owner;
};

// The record sits where the units would, which is not aligned for pointers: copied, never cast.
ExternalUnits ExternalOf(const char16_t* units) noexcept {
    ExternalUnits external;
    std::memcpy(&external, units, sizeof external);
    return external;
}

}  // namespace

String String::External(const char16_t* units, std::int32_t length, ReleaseUnits release, void* owner) {
    if (length < 0) throw ArgumentOutOfRangeError("Length cannot be less than zero.");
    // The block holds where the units are in place of the units themselves.
    constexpr std::size_t kUnitsInPlace = (sizeof(ExternalUnits) + sizeof(char16_t) - 1) / sizeof(char16_t);
    void* memory = Allocate(offsetof(Block, units) + kUnitsInPlace * sizeof(char16_t));
    Block* block = static_cast<Block*>(memory);
    new (&block->references) std::atomic<std::uint32_t>(1);
    block->length = length;
    block->immortal = false;
    block->external = true;
    const ExternalUnits external{units, release, owner};
    std::memcpy(block->units, &external, sizeof external);
    String result;
    result.m_block = block;
    return result;
}

String::String(const String& other) noexcept : m_block(other.m_block) {
    if (m_block && !m_block->immortal) m_block->references.fetch_add(1, std::memory_order_relaxed);
}

String::~String() {
    if (!m_block || m_block->immortal) return;
    // A sole owner needs no atomic read-modify-write: nobody else can take a share meanwhile.
    if (m_block->references.load(std::memory_order_acquire) == 1 ||
        m_block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (m_block->external) {
            const ExternalUnits external = ExternalOf(m_block->units);
            external.release(external.owner);
        }
        m_block->references.~atomic();
        Free(m_block);
    }
}

std::int32_t String::Length() const noexcept { return m_block ? m_block->length : 0; }
const char16_t* String::Data() const noexcept {
    if (!m_block) return nullptr;
    return m_block->external ? ExternalOf(m_block->units).units : m_block->units;
}

bool operator==(const String& a, const String& b) noexcept {
    if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull();
    return a.View() == b.View();
}

String::Block* String::EmptyBlock() noexcept {
    static Block block{{1}, 0, true, false, {u'\0'}};
    return &block;
}

}  // namespace kiv::runtime
