// The sparse multivector: a tolerance and the stored (id, coefficient)
// entries, kept contiguous in ascending id order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "ga/blade.hpp"
#include "ga/blade_mask.hpp"
#include "ga/coefficient_arithmetic.hpp"

namespace Qel::GA {

// "Qel::GA::CDynamicMultivector<double,class Qel::GA::CBlade<5,16> >" and the like.
template <class T, class Blade>
std::string MultivectorTypeName() {
    return "Qel::GA::CDynamicMultivector<" + std::string(TypeName<T>::value) + ",class Qel::GA::CBlade<" +
           std::to_string(Blade::dimension) + "," + std::to_string(Blade::signature) + "> >";
}

template <class T, class Blade>
class CDynamicMultivector {
public:
    using value_type = T;
    using blade_type = Blade;
    using A = Scalar<T>;
    struct Entry {
        std::uint32_t id;
        T value;
    };

    T eps;
    std::vector<Entry> coefficients;  // ascending id, one entry per id

    CDynamicMultivector() : eps(A::default_eps) {}
    explicit CDynamicMultivector(T tolerance) : eps(tolerance) {}

    std::size_t size() const { return coefficients.size(); }
    bool empty() const { return coefficients.empty(); }
    auto begin() const { return coefficients.begin(); }
    auto end() const { return coefficients.end(); }

    // Stored coefficient of id, or nullptr.
    const T* Find(std::uint32_t id) const {
        auto it = LowerBound(id);
        return it != coefficients.end() && it->id == id ? &it->value : nullptr;
    }

    bool IsZeroValue(T v) const { return A::Within(v, eps); }

    bool SetValue(T value, std::uint32_t id) {
        auto it = LowerBound(id);
        if (it != coefficients.end() && it->id == id)
            it->value = value;
        else
            coefficients.insert(it, Entry{id, value});
        return true;
    }

    bool AddTerm(T value, std::uint32_t id) {
        if (IsZeroValue(value)) return true;
        auto it = LowerBound(id);
        if (it != coefficients.end() && it->id == id)
            it->value = A::Add(it->value, value);
        else
            coefficients.insert(it, Entry{id, value});
        return true;
    }

    void SetZero() {
        for (auto& e : coefficients) e.value = T(0);
    }
    void Reset() { coefficients.clear(); }
    void Prune() {
        std::erase_if(coefficients, [this](const Entry& e) { return IsZeroValue(e.value); });
    }

    T GetValue(std::uint32_t id) const {
        if (const T* v = Find(id)) return *v;
        ThrowLocated(MultivectorTypeName<T, Blade>() + "::GetValue", 266, "Invalid blade index");
    }

    bool IsZero() const {
        return std::all_of(coefficients.begin(), coefficients.end(),
                           [this](const Entry& e) { return IsZeroValue(e.value); });
    }

    // In place: entries of B within this object's tolerance are skipped,
    // absent ids are inserted negated. Nothing is pruned.
    CDynamicMultivector& operator-=(const CDynamicMultivector& B) {
        MergeFrom(
            B, [](T stored, T y) { return A::Sub(stored, y); }, [](T y) { return A::Neg(y); });
        return *this;
    }

    // AddTerm of every entry of B, in ascending id order.
    CDynamicMultivector& AddTerms(const CDynamicMultivector& B) {
        MergeFrom(
            B, [](T stored, T y) { return A::Add(stored, y); }, [](T y) { return y; });
        return *this;
    }

    template <class SignPolicy>
    void ApplySigns() {
        for (auto& e : coefficients)
            if (SignPolicy::template Of<Blade>(e.id)) e.value = A::Neg(e.value);
    }
    void ApplyReverse() { ApplySigns<RevSign>(); }
    void ApplyConjugate() { ApplySigns<ConjSign>(); }

    // Term rule: (ca e_a) P (cb e_b) added unless within this object's tolerance.
    template <class Rule>
    void AccumulateTerm(T ca, std::uint32_t a, T cb, std::uint32_t b) {
        int sign = 0;
        if (!Rule::template Term<Blade>(a, Blade::ReorderMask(a), b, sign)) return;
        const T t = sign ? A::Mul(A::Neg(ca), cb) : A::Mul(ca, cb);
        if (IsZeroValue(t)) return;
        const std::uint32_t key = a ^ b;
        auto it = LowerBound(key);
        if (it != coefficients.end() && it->id == key)
            it->value = A::Add(t, it->value);
        else
            coefficients.insert(it, Entry{key, t});
    }
    void AccumulateTermGP(T ca, std::uint32_t a, T cb, std::uint32_t b) { AccumulateTerm<GP>(ca, a, cb, b); }
    void AccumulateTermOP(T ca, std::uint32_t a, T cb, std::uint32_t b) { AccumulateTerm<OP>(ca, a, cb, b); }
    void AccumulateTermIP(T ca, std::uint32_t a, T cb, std::uint32_t b) { AccumulateTerm<IP>(ca, a, cb, b); }

    template <class Rule>
    void AccumulateBlade(T c, std::uint32_t b, const CDynamicMultivector& B) {
        for (const Entry& e : B.coefficients) AccumulateTerm<Rule>(c, b, e.value, e.id);
    }
    void AccumulateBladeGP(T c, std::uint32_t b, const CDynamicMultivector& B) { AccumulateBlade<GP>(c, b, B); }
    void AccumulateBladeOP(T c, std::uint32_t b, const CDynamicMultivector& B) { AccumulateBlade<OP>(c, b, B); }
    void AccumulateBladeIP(T c, std::uint32_t b, const CDynamicMultivector& B) { AccumulateBlade<IP>(c, b, B); }

    // result += A P conjugate(*this), this object's entries outer.
    template <class Rule>
    void AccumulateConjugateRight(CDynamicMultivector& result, const CDynamicMultivector& Aop) const;
    void AccumulateGPConjugateRight(CDynamicMultivector& r, const CDynamicMultivector& a) const {
        AccumulateConjugateRight<GP>(r, a);
    }
    void AccumulateIPConjugateRight(CDynamicMultivector& r, const CDynamicMultivector& a) const {
        AccumulateConjugateRight<IP>(r, a);
    }
    void AccumulateOPConjugateRight(CDynamicMultivector& r, const CDynamicMultivector& a) const {
        AccumulateConjugateRight<OP>(r, a);
    }

private:
    // One merge pass over both sorted entry lists: entries of B within this
    // object's tolerance are skipped; a stored id becomes combine(stored, y),
    // an absent one is inserted as fresh(y).
    template <class Combine, class Fresh>
    void MergeFrom(const CDynamicMultivector& B, Combine combine, Fresh fresh) {
        std::vector<Entry> merged;
        merged.reserve(coefficients.size() + B.coefficients.size());
        auto it = coefficients.begin();
        for (const Entry& e : B.coefficients) {
            while (it != coefficients.end() && it->id < e.id) merged.push_back(*it++);
            const bool stored = it != coefficients.end() && it->id == e.id;
            if (IsZeroValue(e.value)) continue;
            if (stored)
                merged.push_back(Entry{e.id, combine((it++)->value, e.value)});
            else
                merged.push_back(Entry{e.id, fresh(e.value)});
        }
        merged.insert(merged.end(), it, coefficients.end());
        coefficients.swap(merged);
    }

    auto LowerBound(std::uint32_t id) {
        return std::lower_bound(coefficients.begin(), coefficients.end(), id,
                                [](const Entry& e, std::uint32_t k) { return e.id < k; });
    }
    auto LowerBound(std::uint32_t id) const {
        return std::lower_bound(coefficients.begin(), coefficients.end(), id,
                                [](const Entry& e, std::uint32_t k) { return e.id < k; });
    }
};

// Fills mask with the stored ids of A; with only_nonzero, ids whose
// coefficient is within A's tolerance are left out (NaN is kept).
template <class T, class Blade>
void GetBladeMask(CBladeMask<Blade>& mask, const CDynamicMultivector<T, Blade>& A, bool only_nonzero) {
    mask.Clear();
    for (const auto& e : A.coefficients)
        if (!only_nonzero || !A.IsZeroValue(e.value)) mask.Insert(e.id);
}

}  // namespace Qel::GA
