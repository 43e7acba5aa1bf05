// Dense per-call scratch for the product drivers: 2^N coefficient slots and a
// presence bit per slot. Terms land in O(1) each, and the result is emitted in
// ascending id order. Summation per blade follows arrival order, so results
// equal those of inserting term by term into an ordered map.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "common/expects.hpp"
#include "ga/multivector.hpp"

namespace Qel::GA {

template <bool Clear, class T, class Blade, class Keep>
void StoreWhere(T* slots, Keep keep, CDynamicMultivector<T, Blade>& result);

// result's entries become the slots outside the tolerance, ascending; with
// Clear, the slots are cleared.
template <bool Clear, class T, class Blade>
void StoreKept(T* slots, T eps, CDynamicMultivector<T, Blade>& result) {
    StoreWhere<Clear>(slots, [eps](std::uint32_t, T v) { return !Scalar<T>::Within(v, eps); }, result);
}

// result's entries become {id, slots[id]} for the ids where keep(id,
// slots[id]), ascending; with Clear, the slots are cleared. Then the result's
// one allocation.
template <bool Clear, class T, class Blade, class Keep>
void StoreWhere(T* slots, Keep keep, CDynamicMultivector<T, Blade>& result) {
    // The entries go into a new vector, which replaces the result's: resize
    // and assign would grow the old one through a function that Clang calls
    // rather than inlines, some 40 instructions more per product.
    using Entries = decltype(result.coefficients);
    if constexpr (Blade::count <= 16) {
        // A few slots: counted, then copied. Gathering them on the stack and
        // copying the block would read back just-written entries with wider
        // loads, which wait for the stores.
        std::size_t n = 0;
        for (std::uint32_t id = 0; id < Blade::count; ++id) n += keep(id, slots[id]);
        result.coefficients = Entries(n);
        auto* out = result.coefficients.data();
        for (std::uint32_t id = 0; id < Blade::count; ++id) {
            const T v = slots[id];
            if constexpr (Clear) slots[id] = T(0);
            if (keep(id, v)) *out++ = {id, v};
        }
    } else {
        // One pass gathering on the stack, without a branch per slot.
        typename CDynamicMultivector<T, Blade>::Entry kept[Blade::count];
        std::size_t n = 0;
        for (std::uint32_t id = 0; id < Blade::count; ++id) {
            const T v = slots[id];
            if constexpr (Clear) slots[id] = T(0);
            kept[n] = {id, v};
            n += keep(id, v);
        }
        result.coefficients = Entries(kept, kept + n);
    }
}

// The adds of an accumulator whose slots hold no presence bits, shared by
// LocalSlots and DenseAccumulator: Derived gives its slots (Slots) and
// tolerance (Eps).
template <class T, class Derived>
class UntrackedAdds {
public:
    // A term within the tolerance is dropped; any other becomes combine(slot, t).
    template <class Combine>
    void AddUntracked(std::uint32_t key, T t, Combine combine) {
        if (Scalar<T>::Within(t, Self().Eps())) return;
        AddUnfiltered(key, t, combine);
    }
    // AddUntracked without the tolerance test, for a term that the test
    // would keep or whose adding changes nothing (NoTermWithin).
    template <class Combine>
    void AddUnfiltered(std::uint32_t key, T t, Combine combine) {
        // The array itself, not a pointer: its slots then cannot alias the
        // tolerance, which stays in a register.
        auto& slots = Self().Slots();
        slots[key] = combine(slots[key], t);
    }

private:
    Derived& Self() { return static_cast<Derived&>(*this); }
};

// The accumulator of a fresh result that is pruned right away, in a small
// algebra: slots on the stack, no presence bits (a slot that received no
// term holds 0, which pruning drops) and no thread scratch to claim.
template <class T, class Blade>
class LocalSlots : public UntrackedAdds<T, LocalSlots<T, Blade>> {
public:
    using value_type = T;
    using blade_type = Blade;
    static constexpr bool kAllowed = Blade::count <= 64;
    // Adding to a slot that starts at 0 is exact (see DenseAccumulator::PlainAddIsExact).
    static bool IsExact(T eps) { return eps >= T(0); }

    explicit LocalSlots(T eps) : eps_(eps) {
        // Zeroed by copies of a zero block of at most 256 bytes: GCC turns
        // a larger zeroing or copy into a string instruction, which costs
        // several times as much to start as these slots take to clear.
        static constexpr std::uint32_t kBlock = Blade::count < 32 ? Blade::count : 32;
        static constexpr T kZeros[kBlock] = {};
        for (std::uint32_t i = 0; i < Blade::count; i += kBlock) std::memcpy(value_ + i, kZeros, sizeof kZeros);
    }
    void StorePruned(CDynamicMultivector<T, Blade>& result) { StoreKept<false>(value_, eps_, result); }
    // For the dense kernel, which writes the slots directly.
    T* DenseSlots() { return value_; }
    T Eps() const { return eps_; }

private:
    friend UntrackedAdds<T, LocalSlots>;
    auto& Slots() { return value_; }

    T eps_;
    T value_[Blade::count];
};

template <class T, class Blade>
class DenseAccumulator : public UntrackedAdds<T, DenseAccumulator<T, Blade>> {
public:
    using MV = CDynamicMultivector<T, Blade>;
    using A = Scalar<T>;
    using value_type = T;
    using blade_type = Blade;

    // Claims the thread's scratch for one result; the result's current
    // entries (ids below 2^N) seed it, so stored zeros survive as entries.
    DenseAccumulator(const MV& seed) : s_(Storage()), eps_(seed.eps) {
        // One accumulator per thread at a time: the drivers never nest them.
        if (s_.in_use) throw std::logic_error("product scratch is already in use");
        s_.in_use = true;
        for (const auto& e : seed.coefficients) Put(e.id, e.value);
    }
    ~DenseAccumulator() {
        if (untracked_) std::memset(s_.value, 0, sizeof s_.value);
        Drain([](std::uint32_t, T) {});
        s_.in_use = false;
    }
    DenseAccumulator(const DenseAccumulator&) = delete;
    DenseAccumulator& operator=(const DenseAccumulator&) = delete;

    // A term within the tolerance is dropped; any other is added to its blade
    // (a new entry, or stored + t).
    void Add(std::uint32_t key, T t) {
        Add(key, t, [](T stored, T term) { return A::Add(term, stored); });
    }
    // As Add, with a stored entry becoming combine(stored, t).
    template <class Combine>
    void Add(std::uint32_t key, T t, Combine combine) {
        if (A::Within(t, eps_)) return;
        const std::uint64_t bit = std::uint64_t(1) << (key & 63);
        std::uint64_t& word = s_.present[key >> 6];
        if (word & bit) {
            s_.value[key] = combine(s_.value[key], t);
        } else {
            s_.value[key] = t;
            word |= bit;
        }
    }

    // True when AddPlain may replace Add: empty slots hold 0 and no term that
    // passes the tolerance test changes when 0 is added to it (-0.0 is within
    // every tolerance >= 0).
    bool PlainAddIsExact() const { return eps_ >= T(0); }
    // Add without the presence branch; only where PlainAddIsExact(), and
    // with a combine whose combine(0, t) is t.
    template <class Combine>
    void AddPlain(std::uint32_t key, T t, Combine combine) {
        if (A::Within(t, eps_)) return;
        s_.value[key] = combine(s_.value[key], t);
        // Write the presence word only when the bit is new: an unconditional
        // read-modify-write would chain every term through one memory word.
        const std::uint64_t bit = std::uint64_t(1) << (key & 63);
        std::uint64_t& word = s_.present[key >> 6];
        if (!(word & bit)) word |= bit;
    }

    // Small algebras whose result is pruned right away need no presence bits:
    // a slot that received no term holds 0, which pruning drops anyway, and
    // scanning all 2^N <= 64 slots is cheaper than a presence update per term.
    static constexpr bool kUntrackedAllowed = Blade::count <= 64;
    bool UntrackedIsExact() const { return kUntrackedAllowed && PlainAddIsExact(); }
    // Switches to AddUntracked for an accumulator seeded by an empty result;
    // only where UntrackedIsExact(), and finished by StorePruned.
    void BeginUntracked() {
        // StorePruned neither reads nor clears presence bits.
        VORN_EXPECTS(UntrackedIsExact());
        VORN_EXPECTS(std::all_of(std::begin(s_.present), std::end(s_.present), [](std::uint64_t w) { return w == 0; }));
        untracked_ = true;
    }
    // AddUntracked and AddUnfiltered (UntrackedAdds): AddPlain without presence.
    // The slots themselves, for a kernel that writes every one of them in
    // plain mode without presence bits, in an algebra of any size; only
    // where PlainAddIsExact() and the seed was empty, finished by StorePruned.
    void BeginDense() {
        VORN_EXPECTS(PlainAddIsExact());
        VORN_EXPECTS(std::all_of(std::begin(s_.present), std::end(s_.present), [](std::uint64_t w) { return w == 0; }));
        untracked_ = true;
    }
    T* DenseSlots() {
        VORN_EXPECTS(untracked_);
        return s_.value;
    }
    T Eps() const { return eps_; }
    // As Store followed by Prune. Presence bits were never set (empty seed).
    void StorePruned(MV& result) {
        untracked_ = false;
        StoreKept<true>(s_.value, eps_, result);
    }

    // Replaces result's entries by the accumulated ones, ascending.
    void Store(MV& result) {
        std::size_t n = 0;
        for (auto w : s_.present) n += std::popcount(w);
        result.coefficients.resize(n);  // the only allocation; nothing is lost if it throws
        auto* out = result.coefficients.data();
        Drain([&out](std::uint32_t id, T v) { *out++ = {id, v}; });
    }

private:
    friend UntrackedAdds<T, DenseAccumulator>;
    auto& Slots() { return s_.value; }

    static constexpr std::uint32_t kWords = (Blade::count + 63) / 64;
    // Between uses every presence bit is clear and every slot holds 0.
    struct Scratch {
        T value[Blade::count];
        std::uint64_t present[kWords];
        bool in_use;
    };
    static Scratch& Storage() {
        thread_local Scratch scratch{};
        return scratch;
    }
    void Put(std::uint32_t id, T v) {
        s_.value[id] = v;
        s_.present[id >> 6] |= std::uint64_t(1) << (id & 63);
    }
    // Visits the present slots in ascending id order and empties them.
    template <class F>
    void Drain(F&& f) {
        for (std::uint32_t i = 0; i < kWords; ++i) {
            for (std::uint64_t bits = s_.present[i]; bits; bits &= bits - 1) {
                const std::uint32_t id = i * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
                f(id, s_.value[id]);
                s_.value[id] = T(0);
            }
            s_.present[i] = 0;
        }
    }

    Scratch& s_;
    T eps_;
    bool untracked_ = false;  // slots written without presence bits
};

}  // namespace Qel::GA
