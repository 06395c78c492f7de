// Definitions of the handle members; each handle family instantiates them once, in its source,
// where its wrapper is complete.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "kiv/fld/handle.hpp"
#include "kiv/runtime/activation.hpp"

namespace kiv::fld {

/// Told that a handle is about to give up its share of `wrapper` (destroyed, assigned over or
/// moved from). Does nothing unless a handle family declares an overload of its own, which
/// argument-dependent lookup finds where the family instantiates its members.
template <class Wrapper>
void BeforeShareGivenUp(const std::shared_ptr<Wrapper>&) noexcept {}

template <class Wrapper>
BasicHandle<Wrapper>::BasicHandle() noexcept = default;
template <class Wrapper>
BasicHandle<Wrapper>::BasicHandle(std::shared_ptr<Wrapper> wrapper) noexcept : m_wrapper(std::move(wrapper)) {}
template <class Wrapper>
BasicHandle<Wrapper>::BasicHandle(const BasicHandle& other) noexcept = default;
template <class Wrapper>
BasicHandle<Wrapper>::BasicHandle(BasicHandle&& other) noexcept {
    BeforeShareGivenUp(other.m_wrapper);
    m_wrapper = std::move(other.m_wrapper);
}
template <class Wrapper>
BasicHandle<Wrapper>::~BasicHandle() {
    BeforeShareGivenUp(m_wrapper);
}
template <class Wrapper>
BasicHandle<Wrapper>& BasicHandle<Wrapper>::operator=(const BasicHandle& other) noexcept {
    BeforeShareGivenUp(m_wrapper);
    m_wrapper = other.m_wrapper;
    return *this;
}
template <class Wrapper>
BasicHandle<Wrapper>& BasicHandle<Wrapper>::operator=(BasicHandle&& other) noexcept {
    BeforeShareGivenUp(m_wrapper);
    BeforeShareGivenUp(other.m_wrapper);
    m_wrapper = std::move(other.m_wrapper);
    return *this;
}

template <class Wrapper>
BasicHandle<Wrapper>::operator bool() const noexcept {
    return m_wrapper && m_wrapper->root;
}

/// A wrapper: one strong reference, created with its count block in one allocation, never copied.
template <class Component>
struct ComponentRoot {
    explicit ComponentRoot(kiv::runtime::Ref<Component> object) noexcept : root(std::move(object)) {}
    ComponentRoot(const ComponentRoot&) = delete;
    ComponentRoot& operator=(const ComponentRoot&) = delete;

    kiv::runtime::Ref<Component> root;
};

/// The component object of a valid handle, with a reference of the caller's own: the host may drop
/// its last handle from inside the component call, and the object must outlive that call.
/// WARNING: the handle and its wrapper may be gone by the time the component call returns; an
/// operation touches neither after it.
template <class Wrapper>
auto HeldComponent(const std::shared_ptr<Wrapper>& wrapper) noexcept {
    return wrapper->root;
}

/// The common steps of a factory: create the component class `fullClassName` of `library`, which
/// must implement the wrapper's contract, and root it in a new wrapper. Whatever fails is raised;
/// the caller decides whether it escapes.
template <class Handle, class Wrapper>
Handle CreateHandle(std::string_view library, std::string_view fullClassName) {
    using Contract = typename decltype(Wrapper::root)::element_type;
    auto object = kiv::runtime::ActivateAs<Contract>(library, fullClassName);
    return Handle(std::make_shared<Wrapper>(std::move(object)));
}

/// The same for a wrapper whose contract is itself the component class.
template <class Handle, class Wrapper>
Handle CreateHandle() {
    using Component = typename decltype(Wrapper::root)::element_type;
    return CreateHandle<Handle, Wrapper>(Component::kLibrary, Component::kClassName);
}

}  // namespace kiv::fld
