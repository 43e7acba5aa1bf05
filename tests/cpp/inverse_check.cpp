// Checks of Qel::GA::Inverse below what Python sees: the unpruned result with
// its stored zeros, the status codes and the untouched result on failure, and
// the located wrap of errors raised inside (through a policy that throws).
// Built and run by tests/test_inverse_library.py; prints each failure.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ga/inverse.hpp"

#include "check.hpp"

using Entries = std::vector<std::pair<std::uint32_t, double>>;

template <class MV>
static MV Make(const Entries& entries, double eps = 1e-12) {
    MV a(eps);
    for (const auto& [id, value] : entries) a.SetValue(value, id);
    return a;
}

template <class MV>
static Entries Stored(const MV& x) {
    Entries out;
    for (const auto& e : x.coefficients) out.emplace_back(e.id, e.value);
    return out;
}

using MV3 = Qel::GA::CDynamicMultivector<double, Qel::GA::CBlade<3, 0>>;
using MV5 = Qel::GA::CDynamicMultivector<double, Qel::GA::CBlade<5, 16>>;

static void WorkedExamples() {
    {
        MV3 x;
        CHECK(Qel::GA::Inverse(x, Make<MV3>({{0, 2.0}})) == 0);
        CHECK((Stored(x) == Entries{{0, 0.5}}));
    }
    {
        // e1: the closure {0, 1}; the zero at id 0 stays stored.
        MV3 x;
        CHECK(Qel::GA::Inverse(x, Make<MV3>({{1, 1.0}})) == 0);
        CHECK((Stored(x) == Entries{{0, 0.0}, {1, 1.0}}));
    }
    {
        MV5 x;
        CHECK(Qel::GA::Inverse(x, Make<MV5>({{16, 1.0}})) == 0);
        CHECK((Stored(x) == Entries{{0, 0.0}, {16, -1.0}}));
    }
    {
        // A stored zero joins the closure: a 2 x 2 system over {0, 3}.
        MV3 x;
        CHECK(Qel::GA::Inverse(x, Make<MV3>({{0, 2.0}, {3, 0.0}})) == 0);
        CHECK((Stored(x) == Entries{{0, 0.5}, {3, 0.0}}));
    }
    {
        MV3 x;
        CHECK(Qel::GA::Inverse(x, Make<MV3>({{0, 1.0}, {3, 1.0}})) == 0);
        CHECK((Stored(x) == Entries{{0, 0.5}, {3, -0.5}}));
    }
    {
        // The result's own tolerance and other entries are kept.
        MV3 x(0.25);
        x.SetValue(9.0, 6);
        CHECK(Qel::GA::Inverse(x, Make<MV3>({{0, 4.0}})) == 0);
        CHECK((Stored(x) == Entries{{0, 0.25}, {6, 9.0}}) && x.eps == 0.25);
    }
}

static void Singular() {
    const Entries before{{5, 7.0}};
    for (const Entries& a : {Entries{}, Entries{{0, 0.0}}, Entries{{0, 1e-12}, {2, -1e-12}},
                             Entries{{0, 1.0}, {1, 1.0}}, Entries{{0, std::nan("")}}}) {
        MV3 x = Make<MV3>(before);
        CHECK(Qel::GA::Inverse(x, Make<MV3>(a)) == 1);
        CHECK(Stored(x) == before);
    }
    // The operand's own tolerance decides whether it is zero.
    MV3 x;
    CHECK(Qel::GA::Inverse(x, Make<MV3>({{0, 0.5}}, 1.0)) == 1);
    CHECK(Qel::GA::Inverse(x, Make<MV3>({{0, 0.5}}, 0.0)) == 0);
}

// The double policy with hooks: Reduce can throw, and pivots or diagonals can
// be refused, standing in for an arithmetic in which they have no inverse.
struct Hooked : Qel::GEArithmetic<double> {
    bool throwInReduce = false, refusePivot = false, refuseDiagonal = false;
    double Reduce(double x) const {
        if (throwInReduce) throw std::runtime_error("inner failure");
        return x;
    }
    bool PivotInverse(double& inv, double p) const {
        return !refusePivot && Qel::GEArithmetic<double>::PivotInverse(inv, p);
    }
    bool DiagonalInverse(double& inv, double d) const {
        return !refuseDiagonal && Qel::GEArithmetic<double>::DiagonalInverse(inv, d);
    }
};

static void PolicyHooks() {
    const MV3 e1 = Make<MV3>({{1, 1.0}});
    {
        Hooked h;
        h.throwInReduce = true;
        std::string text;
        MV3 x;
        try {
            Qel::GA::InverseWith(h, x, e1);
        } catch (const std::runtime_error& e) {
            text = e.what();
        }
        CHECK(text == "inner failure\nQel::GA::Inverse, line 149: Error in multivector inverse calculation.");
        CHECK(x.empty());
        // The zero test comes first and lies outside the wrap.
        CHECK(Qel::GA::InverseWith(h, x, MV3()) == 1);
    }
    {
        Hooked h;
        h.refusePivot = true;
        MV3 x;
        CHECK(Qel::GA::InverseWith(h, x, e1) == 3);  // a pivot with rows below it
        CHECK(x.empty());
        CHECK(Qel::GA::InverseWith(h, x, Make<MV3>({{0, 2.0}})) == 0);  // 1 x 1: no row below
    }
    {
        Hooked h;
        h.refuseDiagonal = true;
        MV3 x;
        CHECK(Qel::GA::InverseWith(h, x, Make<MV3>({{0, 2.0}})) == 3);
        CHECK(x.empty());
    }
}

int main() {
    WorkedExamples();
    Singular();
    PolicyHooks();
    return Verdict();
}
