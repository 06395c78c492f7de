// KivEmail: validity test, conversions, one call of EmailClient::SendMail.
#include "kiv/fld/email.hpp"

#include "foundation/component_call.hpp"
#include "foundation/marshal.hpp"
#include "services/email_wrapper.hpp"

namespace kiv::fld {

// Explicit instantiation, so the handle template for this wrapper is compiled in this file.
template class BasicHandle<KivEmailWrapper>;

KivEmail KivEmail::CreateInstance() { return CreateHandle<KivEmail, KivEmailWrapper>(); }

bool KivEmail::SendMail(const std::string& address, const std::string& subject, const std::string& body,
                        const std::vector<std::string>& attachments) {
    using zul::marshal::ComponentString;
    using zul::marshal::ComponentStringList;
    using zul::marshal::marshal_as;
    // An empty handle returns false without converting anything or calling the component.
    if (!*this) return false;
    // All four arguments are converted before SendMail, so a failed conversion means the component
    // is never called, and false comes back as for any other failure.
    return ResultOrOnFailure(false, [&] {
        const auto componentAddress = marshal_as<ComponentString>(address);
        const auto componentSubject = marshal_as<ComponentString>(subject);
        const auto componentBody = marshal_as<ComponentString>(body);
        const auto componentAttachments = marshal_as<ComponentStringList>(attachments);
        HeldComponent(m_wrapper)->SendMail(componentAddress, componentSubject, componentBody, componentAttachments);
        return true;
    });
}

}  // namespace kiv::fld
