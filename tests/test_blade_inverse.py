"""Blade inverse and pseudo-inverse: worked values, the divisor's tolerance
filtering, and the error chains."""
import math

import pytest

INV70 = "Qel::GA::InverseBlade, line 70: Blade is not invertible: IP(A, reverse(A)) is zero"
INV79 = "Qel::GA::InverseBlade, line 79: Error computing blade inverse"
PINV130 = "Qel::GA::PseudoInverseBlade, line 130: Blade is not pseudo-invertible: IP(A, conjugate(A)) is zero"
PINV139 = "Qel::GA::PseudoInverseBlade, line 139: Error computing blade pseudo-inverse"


def test_inverse_of_2e1(build):
    a = build.mv({1: 2 if build.is_int else 2.0})
    # int64: 2 / 4 truncates to 0 and the pruned result is empty.
    expected = {} if build.is_int else {1: 0.5}
    assert build.mod.blade_inverse(a).to_dict() == expected
    assert build.mod.blade_pseudo_inverse(a).to_dict() == expected


def test_unit_blades_invert_by_their_metric_sign(build):
    # e_m rev(e_m) = (-1)^neg and e_m conj(e_m) = +1, so both inverses are
    # (-1)^(rev + neg) e_m, neg counting the negative-square factors.
    one = 1 if build.is_int else 1.0
    for m in range(1, build.count):
        rev = (bin(m).count("1") // 2) % 2
        neg = bin(m & build.s).count("1")
        expected = {m: one * (-1) ** (rev + neg)}
        assert build.mod.blade_inverse(build.mv({m: one})).to_dict() == expected, m
        assert build.mod.blade_pseudo_inverse(build.mv({m: one})).to_dict() == expected, m


def test_signature_16_examples(get_build):
    b = get_build(5, 16, "float64")
    assert b.mod.blade_inverse(b.mv({16: 1.0})).to_dict() == {16: -1.0}
    with pytest.raises(RuntimeError) as err:
        b.mod.blade_inverse(b.mv({1: 1.0, 16: 1.0}))
    assert str(err.value) == INV70 + "\n" + INV79
    assert b.mod.blade_pseudo_inverse(b.mv({1: 1.0, 16: 1.0})).to_dict() == {1: 0.5, 16: -0.5}


@pytest.mark.parametrize("coeffs", [{}, {0: 5}, {0: 5, 1: 0}, "tiny"])
def test_no_inverse_chains(build, coeffs):
    """Empty, scalar-only, or a divisor whose only term is within the tolerance."""
    if coeffs == "tiny":
        if build.is_int:
            pytest.skip("int64 tolerance is 0")
        coeffs = {2: 1e-7}
    elif not build.is_int:
        coeffs = {k: float(v) for k, v in coeffs.items()}
    a = build.mv(coeffs)
    with pytest.raises(RuntimeError) as err:
        build.mod.blade_inverse(a)
    assert str(err.value) == INV70 + "\n" + INV79
    with pytest.raises(RuntimeError) as err:
        build.mod.blade_pseudo_inverse(a)
    assert str(err.value) == PINV130 + "\n" + PINV139


def test_divisor_drops_negligible_terms(float_build):
    # 1e-7 squared is within 1e-12: the divisor is exactly 1, not 1 + 1e-14.
    b = float_build
    assert b.mod.blade_inverse(b.mv({1: 1e-7, 2: 1.0})).to_dict() == {1: 1e-7, 2: 1.0}


def test_nan_divisor_passes(float_build):
    b = float_build
    out = b.mod.blade_inverse(b.mv({1: math.nan})).to_dict()
    assert list(out) == [1] and math.isnan(out[1])


def test_divisor_matches_the_full_inner_product(float_build):
    """Any multivector: the result is J(a) / <a . J(a)>_0, the divisor read from ip_rev / ip_conj."""
    import random

    b = float_build
    rng = random.Random(7)
    for _ in range(40):
        coeffs = {i: rng.uniform(-2, 2) for i in rng.sample(range(b.count), rng.randint(1, b.count))}
        a = b.mv(coeffs)
        for fn, prod, involution in [
            (b.mod.blade_inverse, b.mod.ip_rev, b.mod.rev),
            (b.mod.blade_pseudo_inverse, b.mod.ip_conj, b.mod.conj),
        ]:
            s = b.mod.scalar(prod(a, False, a, True))
            if s == 0:
                continue
            expected = {k: v / s for k, v in involution(a).to_dict().items()}
            expected = {k: v for k, v in expected.items() if abs(v) > 1e-12}
            assert fn(a).to_dict() == expected


def test_arguments_are_multivectors(build):
    with pytest.raises(TypeError):
        build.mod.blade_inverse(None)
    with pytest.raises(TypeError):
        build.mod.blade_pseudo_inverse(1.0)
