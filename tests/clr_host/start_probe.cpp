// A host that asks for a component twice and prints what each attempt raised, one line each; the
// host tests run it from a copy of the bridge that lacks its managed half.
#include <cstdio>
#include <exception>

#include "kiv/fld/email.hpp"

int main() {
    int raised = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            kiv::fld::KivEmail::CreateInstance();
            std::printf("created\n");
        } catch (const std::exception& error) {
            std::printf("%s\n", error.what());
            ++raised;
        }
    }
    return raised == 2 ? 0 : 1;
}
