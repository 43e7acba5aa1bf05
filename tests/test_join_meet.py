"""Join and meet: worked examples, operand order, degenerate operands and
the error chains."""
import math

import pytest

GRADE200 = ("Qel::GA::FactorizeBlade::<lambda_aa9ba0c9eb73d4ce8e4f9498b307619c>::operator (), line 200: "
            "All non-zero components of the blade must be of the same grade")
FB481 = "Qel::GA::FactorizeBlade, line 481: Error factorizing blade"
J554 = "Qel::GA::Join, line 554: Join result has zero magnitude"
J624 = "Qel::GA::Join, line 624: Error computing blade join"
M682 = "Qel::GA::Meet, line 682: Error computing blade meet"
R2 = 1.0 / math.sqrt(2.0)  # what dividing by the magnitude gives


def join(b, x, y):
    return b.mod.join(b.mv(x), b.mv(y)).to_dict()


@pytest.mark.parametrize(
    "x, y, expected",
    [
        ({1: 1}, {2: 1}, {3: 1}),
        ({2: 1}, {1: 1}, {3: -1}),  # equal grades: the join starts from the first operand
        ({1: 1}, {1: 2}, {1: 1}),  # 2 e1 adds nothing to e1
        ({3: 1}, {1: 1, 4: 1}, {7: 1}),  # e12 v (e1 + e3) = e123
        ({}, {2: 1}, {2: 1}),
        ({0: 7}, {2: 1}, {2: 1}),
        ({2: 1}, {0: 7}, {2: 1}),
        ({0: 3}, {0: 5}, {0: 1}),  # neither has a non-scalar part: B normalised
    ],
)
def test_join_examples(build, x, y, expected):
    if build.n < 3 and any(k >= 4 for d in (x, y, expected) for k in d):
        pytest.skip("needs e3")
    conv = int if build.is_int else float
    x, y, expected = ({k: conv(v) for k, v in d.items()} for d in (x, y, expected))
    assert join(build, x, y) == expected


def test_join_factorizes_only_the_lower_grade_operand(float_build):
    b = float_build
    if b.n < 3:
        pytest.skip("needs e3")
    # e1 + e12 is kept as it is (grade 1 first, ties keep A) and e3 wedged on.
    assert join(b, {1: 1.0, 3: 1.0}, {4: 1.0}) == {5: R2, 7: R2}
    with pytest.raises(RuntimeError) as err:
        join(b, {4: 1.0}, {1: 1.0, 3: 1.0})
    assert str(err.value) == "\n".join([GRADE200, FB481, J624])


def test_join_keywords(build):
    one = 1 if build.is_int else 1.0
    e1, e2 = build.mv({1: one}), build.mv({2: one})
    assert build.mod.join(b=e1, a=e2).to_dict() == build.mod.join(e2, e1).to_dict() == {3: -one}


def test_join_of_nothing_fails(build):
    with pytest.raises(RuntimeError) as err:
        join(build, {}, {})
    assert str(err.value) == J554 + "\n" + J624


def test_int64_join_truncates(int_build):
    # 2 e1 v e2: J = 2 e12, |J| = 2, exact; 3e1 + 4e2 v nothing: 5 / 5.
    assert join(int_build, {1: 2}, {2: 1}) == {3: 1}
    assert join(int_build, {1: 3, 2: 4}, {}) == {}  # 3/5 and 4/5 truncate to stored zeros, pruned


def test_meet_of_a_blade_with_itself(build):
    """dual twice multiplies by I^2 = (-1)^(N(N-1)/2 + popcount(S))."""
    sign = (-1) ** ((build.n * (build.n - 1) // 2 + bin(build.s).count("1")) % 2)
    one = 1 if build.is_int else 1.0
    assert build.mod.meet(build.mv({1: one}), build.mv({1: one})).to_dict() == {1: sign * one}


def test_meet_examples(get_build):
    b2 = get_build(2, 0, "float64")
    assert b2.mod.meet(b2.mv({1: 1.0}), b2.mv({1: 1.0})).to_dict() == {1: -1.0}
    b4 = get_build(4, 0, "float64")
    assert b4.mod.meet(b4.mv({1: 1.0}), b4.mv({1: 1.0})).to_dict() == {1: 1.0}
    b3 = get_build(3, 0, "float64")
    # the planes e12 and e23 meet in the line of e2
    m = b3.mod.meet(b3.mv({3: 1.0}), b3.mv({6: 1.0})).to_dict()
    assert list(m) == [2] and abs(m[2]) == 1.0


def test_meet_whose_join_fails(build):
    with pytest.raises(RuntimeError) as err:
        build.mod.meet(build.mv({}), build.mv({}))
    assert str(err.value) == "\n".join([J554, J624, M682])
