// Involution codes (the involution applied to a product operand by name or
// number), the two ways of reading an involution name, and the sign a code
// gives one blade. The involutions of whole multivectors are in involutions.hpp.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Qel::GA {

// Any value other than Rev and Conj means no involution.
enum class EInvolution : std::int32_t { Id = 0, Rev = 1, Conj = 2 };

// The involution's sign on one blade: 0 (kept) or 1 (negated).
template <class Blade>
int InvolutionSign(EInvolution code, std::uint32_t id) {
    switch (code) {
        case EInvolution::Rev:
            return Blade::ReverseSign(id);
        case EInvolution::Conj:
            return Blade::ConjugateSign(id);
        default:
            return 0;
    }
}

// "id", "rev" or "conj"; anything else is refused.
inline EInvolution ParseInvolution(std::string_view name) {
    if (name == "id") return EInvolution::Id;
    if (name == "rev") return EInvolution::Rev;
    if (name == "conj") return EInvolution::Conj;
    throw std::runtime_error("Unknown involution: " + std::string(name));
}

// "rev" or "conj"; any other name means no involution.
inline EInvolution ParseInvolutionLenient(std::string_view name) {
    if (name == "rev") return EInvolution::Rev;
    if (name == "conj") return EInvolution::Conj;
    return EInvolution::Id;
}

}  // namespace Qel::GA
