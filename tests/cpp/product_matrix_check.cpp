// The product-matrix builders, conversions, involution matrices and product
// tensors on the library's own CMatrix and CArray (Python builds product
// matrices and tensors straight into NumPy arrays, so this path is checked
// here). Built and run by
// tests/test_matrices_linalg.py; prints each failure.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "ga/involution_matrix.hpp"
#include "ga/matrix_conversion.hpp"
#include "ga/product_matrix.hpp"
#include "ga/product_tensor.hpp"

#include "check.hpp"

using namespace Qel::GA;
using B2 = CBlade<2, 0>;
using B5 = CBlade<5, 16>;

// Builds a mask holding only the listed ids, because Clear runs before any Insert; an empty list
// gives an empty mask, which later checks use to get zero-size results.
template <class Blade>
static CBladeMask<Blade> Set(std::vector<std::uint32_t> ids) {
    CBladeMask<Blade> m;
    m.Clear();
    for (auto i : ids) m.Insert(i);
    return m;
}

int main() {
    using MV2 = CDynamicMultivector<double, B2>;
    // Ids 0 to 3 are used as both row and column sets, so the product matrices below are 4 by 4.
    const auto all = Set<B2>({0, 1, 2, 3});
    MV2 a;
    a.SetValue(2.0, 1);
    {
        Qel::CMatrix<double> M;
        M.SetSize(7, 7);  // a previous size does not matter
        EvalProductMatrix_GP(M, a, all, all, false, EInvolution::Id, EInvolution::Id);
        CHECK(M.Rows() == 4 && M.Cols() == 4);
        // Row-major and symmetric here: 2e1 pairs the scalar with e1 at 2, and e2 with e12 at -2.
        // The minus signs match 2e1 multiplied from the right, since e2 e1 = -e12 and e12 e1 =
        // -e2.
        const std::vector<double> want{0, 2, 0, 0, 2, 0, 0, 0, 0, 0, 0, -2, 0, 0, -2, 0};
        CHECK(M.data == want);
        Qel::CMatrix<double> Masked;
        // The extra mask keeps id 1, the only entry of a, so the matrix equals the unmasked one.
        EvalProductMatrix_GP(Masked, a, Set<B2>({1, 2}), all, all, false, EInvolution::Id, EInvolution::Id);
        CHECK(Masked.data == want);
        Qel::CMatrix<double> Stacked;
        // One 4 by 4 block per multivector, stacked by rows: 8 rows, each 16-entry half equal to
        // want.
        EvalProductMatrixArray_GP(Stacked, std::vector<MV2>{a, a}, all, all, false);
        CHECK(Stacked.Rows() == 8 && std::vector<double>(Stacked.data.begin(), Stacked.data.begin() + 16) == want &&
              std::vector<double>(Stacked.data.begin() + 16, Stacked.data.end()) == want);
        Qel::CMatrix<double> Empty;
        // An empty row mask gives a 0 by 0 matrix whatever a holds or the flags say.
        EvalProductMatrix_OP(Empty, a, Set<B2>({}), all, true, EInvolution::Rev, EInvolution::Id);
        CHECK(Empty.count == 0 && Empty.Rows() == 0 && Empty.Cols() == 0);
    }
    {
        // e5 squares to -1; the conjugate of a grade-1 e5 flips it, the reverse does not.
        CDynamicMultivector<double, B5> e5;
        e5.SetValue(1.0, 16);
        Qel::CMatrix<double> M;
        EvalProductMatrix_GP(M, e5, Set<B5>({16}), Set<B5>({0}), true, EInvolution::Id, EInvolution::Conj);
        CHECK(M.data == std::vector<double>{1.0});
        EvalProductMatrix_GP(M, e5, Set<B5>({16}), Set<B5>({0}), true, EInvolution::Id, EInvolution::Rev);
        CHECK(M.data == std::vector<double>{-1.0});
        // Positions follow the mask's ids in order, so position 2 is id 3, 4 is id 16 and 5 is id
        // 31. These three get -1, the scalar gets 1, and off-diagonal entries stay 0.
        EvalProductMatrix_Conjugate(M, Set<B5>({0, 1, 3, 7, 16, 31}));
        CHECK(M.Rows() == 6 && M(4, 4) == -1.0 && M(5, 5) == -1.0 && M(2, 2) == -1.0 && M(0, 0) == 1.0 &&
              M(0, 1) == 0.0);
    }
    {
        Qel::CMatrix<std::int64_t> M;
        std::vector<CDynamicMultivector<std::int64_t, B2>> none;
        // The error text stacks messages innermost first, one per line, ending with the
        // outer-product wrapper.
        CHECK(ErrorText([&] { EvalProductMatrixArray_OP(M, none, Set<B2>({0}), Set<B2>({0}), true); }) ==
              "Qel::GA::_EvalProductMatrix, line 331: List of multivectors is empty\n"
              "Qel::GA::_EvalProductMatrix, line 342: Error evaluating product matrix\n"
              "Qel::GA::EvalProductMatrixArray_OP, line 900: Error evaluating product matrix from outer product");
    }
    {
        MV2 x;
        x.SetValue(2.0, 0);
        x.SetValue(5.0, 3);
        Qel::CMatrix<double> M;
        // A single column in mask order; id 1 is absent from x, so its row holds 0.
        ToMatrix(M, x, Set<B2>({0, 1, 3}));
        CHECK(M.Rows() == 3 && M.Cols() == 1 && (M.data == std::vector<double>{2, 0, 5}));
        MV2 y;
        y.SetValue(1.0, 2);
        // Every mask id is written, even the zero at id 1, while id 2 lies outside the mask and
        // keeps its 1.0, giving four entries.
        ToMultivector(y, M, Set<B2>({0, 1, 3}));
        CHECK(y.size() == 4 && y.GetValue(1) == 0.0 && y.GetValue(3) == 5.0 && y.GetValue(2) == 1.0);
        CHECK(ErrorText([&] {
                  // A two-id mask does not fit the three-row matrix, so the conversion fails
                  // instead of truncating.
                  ToMultivector(y, M, Set<B2>({0, 1}));
              }) ==
              "Qel::GA::ToMultivector, line 199: Incompatible blade mask\n"
              "Qel::GA::ToMultivector, line 216: Error converting multivector to matrix");
        // An empty mask gives an empty matrix, and converting that back leaves z without entries.
        ToMatrix(M, x, Set<B2>({}));
        CHECK(M.count == 0 && M.Rows() == 0);
        MV2 z;
        ToMultivector(z, M, Set<B2>({}));
        CHECK(z.empty());
    }
    {
        // e1 e2 = e12, e2 e1 = -e12; the reverse of e12 is -e12.
        Qel::CArray<double> O;
        EvalProductTensor(O, "gp", Set<B2>({1}), Set<B2>({2}), Set<B2>({3}), true, EInvolution::Id, EInvolution::Id,
                          EInvolution::Id);
        CHECK(O.ndims == 3 && O.count == 1 && O.data[0] == 1.0);
        EvalProductTensor(O, "gp", Set<B2>({1}), Set<B2>({2}), Set<B2>({3}), false, EInvolution::Id, EInvolution::Id,
                          EInvolution::Id);
        CHECK(O.data[0] == -1.0);
        EvalProductTensor(O, "gp", Set<B2>({1}), Set<B2>({2}), Set<B2>({3}), true, EInvolution::Id, EInvolution::Id,
                          EInvolution::Rev);
        CHECK(O.data[0] == -1.0);
        // e1 ^ e1 = 0: a reused array holds no trace of the previous tensor.
        EvalProductTensor(O, "op", Set<B2>({1}), Set<B2>({1}), Set<B2>({0}), true, EInvolution::Id, EInvolution::Id,
                          EInvolution::Id);
        CHECK(O.count == 1 && O.data[0] == 0.0);
        // O[k, i, j] at (k * |ASet| + i) * |BSet| + j: e1 ^ e2 lands on k = 1 (id 3), i = 1 (id 1), j = 0 (id 2).
        Qel::CArray<std::int64_t> P;
        EvalProductTensor(P, "op", Set<B2>({0, 1}), Set<B2>({2}), Set<B2>({0, 3}), true, EInvolution::Id,
                          EInvolution::Id, EInvolution::Id);
        // The offset (k * 2 + i) * 1 + j with k = 1, i = 1, j = 0 gives 3, the only non-zero slot.
        CHECK(P.count == 4 && (P.data == std::vector<std::int64_t>{0, 0, 0, 1}));
        // An empty operand set gives no elements and no dimensions, though the other sets are not
        // empty.
        EvalProductTensor(P, "ip", Set<B2>({}), Set<B2>({2}), Set<B2>({0}), true, EInvolution::Id, EInvolution::Id,
                          EInvolution::Id);
        CHECK(P.count == 0 && P.ndims == 0);
        // Product names are case-sensitive: "GP" is rejected where "gp" works.
        CHECK(ErrorText([&] {
                  EvalProductTensor(P, "GP", Set<B2>({1}), Set<B2>({1}), Set<B2>({0}), true, EInvolution::Id,
                                    EInvolution::Id, EInvolution::Id);
              }) == "Unknown product: GP");
    }
    return Verdict();
}
