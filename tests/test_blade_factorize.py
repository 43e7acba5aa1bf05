"""Blade factorization: worked examples (candidate search, null-space
fallback, null-vector partner), int64 truncation, and the error chains."""
import math

import pytest

GRADE200 = ("Qel::GA::FactorizeBlade::<lambda_aa9ba0c9eb73d4ce8e4f9498b307619c>::operator (), line 200: "
            "All non-zero components of the blade must be of the same grade")
FB208 = "Qel::GA::FactorizeBlade, line 208: Blade must have grade >= 1"
FB481 = "Qel::GA::FactorizeBlade, line 481: Error factorizing blade"
R2 = 1.0 / math.sqrt(2.0)  # what dividing by the magnitude gives


def factors(build, coeffs):
    return [f.to_dict() for f in build.mod.blade_factorize(build.mv(coeffs))]


@pytest.mark.parametrize(
    "coeffs, expected",
    [
        ({3: 2.0}, [{2: 1.0}, {1: -1.0}]),  # c = e1 . 2e12 = 2e2, d = -e1
        ({3: 1e-7}, [{1: 1.0}, {2: 1.0}]),  # no candidate: null-space fallback
        ({1: 3.0, 2: 4.0}, [{1: 0.6, 2: 0.8}]),
        ({1: 1.0, 3: 1e-13}, None),  # negligible entry of another grade is kept
    ],
)
def test_worked_examples(float_build, coeffs, expected):
    if expected is None:
        mag = math.sqrt(1.0 + 1e-26)
        expected = [{1: 1.0 / mag, 3: 1e-13 / mag}]
    assert factors(float_build, coeffs) == expected


def test_fallback_for_a_tiny_trivector(float_build):
    b = float_build
    if b.n < 3:
        pytest.skip("needs three basis vectors")
    # every candidate is negligible: each pass takes the null space of x -> x ^ d
    assert factors(b, {7: 1e-7}) == [{1: 1.0}, {2: 1.0}, {4: 1.0}]


def test_null_vector_takes_a_partner(get_build):
    b = get_build(5, 16, "float64")
    # c = e1 . A = e2 + e5 squares to 1 - 1 = 0: the partner is e2, d = -e1 - e5.
    assert factors(b, {3: 1.0, 17: 1.0, 18: -1.0}) == [{2: R2 * 1.0, 16: R2 * 1.0}, {1: -R2, 16: -R2}]


def test_int64_truncates_the_unit_scaling(int_build):
    assert factors(int_build, {1: 3, 2: 4}) == [{1: 0, 2: 0}]
    assert factors(int_build, {3: 2}) == [{2: 1}, {1: -1}]


def test_factors_keep_stored_zeros(float_build):
    """Not pruned: a zero entry of A survives into the single factor."""
    assert factors(float_build, {1: 2.0, 2: 0.0}) == [{1: 1.0, 2: 0.0}]


@pytest.mark.parametrize(
    "coeffs, chain",
    [
        ({1: 1, 3: 1}, [GRADE200, FB481]),
        ({0: 5}, [FB208, FB481]),
        ({}, [FB208, FB481]),
        ({0: 5, 1: 1}, [GRADE200, FB481]),  # the scalar fixes grade 0, e1 then differs
        ({0: 0, 3: 1, 1: 0}, None),  # zeros of other grades are ignored
    ],
)
def test_grade_checks(build, coeffs, chain):
    if not build.is_int:
        coeffs = {k: float(v) for k, v in coeffs.items()}
    if chain is None:
        assert len(build.mod.blade_factorize(build.mv(coeffs))) == 2
        return
    with pytest.raises(RuntimeError) as err:
        build.mod.blade_factorize(build.mv(coeffs))
    assert str(err.value) == "\n".join(chain)


def test_negligible_only_is_grade_zero(float_build):
    with pytest.raises(RuntimeError) as err:
        float_build.mod.blade_factorize(float_build.mv({1: 1e-13}))
    assert str(err.value) == FB208 + "\n" + FB481


def test_pseudoscalar_of_each_build(build):
    """Top grade: the last pass's fallback matrix has no rows at all."""
    one = 1 if build.is_int else 1.0
    fs = build.mod.blade_factorize(build.mv({build.count - 1: one}))
    assert len(fs) == build.n
    w = fs[0]
    for f in fs[1:]:
        w = build.mod.op(w, f)
    assert w.to_dict() == {build.count - 1: one}
