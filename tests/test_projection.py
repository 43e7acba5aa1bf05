"""Projection onto and rejection from a blade, single and list forms:
worked examples, grade checks, pruning, and the error chains."""
import pytest

CHECK_N = ("Qel::GA::Project::<lambda_59c0edbaf0c95ffa1a86d23c43032ccc>::operator (), line 999: "
           "N_l must have components of only one grade")
CHECK_A = ("Qel::GA::Project::<lambda_5098f5a94369b055ae1cf5f28d8bb051>::operator (), line 1025: "
           "A_k contains a component whose grade is not in [1, grade(N_l)]")
P1035 = "Qel::GA::Project, line 1035: Error computing blade projection"
P1069 = "Qel::GA::Project, line 1069: Error computing blade projection"
PU910 = "Qel::GA::ProjectUnsafe, line 910: Error computing blade projection"
R1171 = "Qel::GA::Reject, line 1171: Error computing blade rejection"
R1203 = "Qel::GA::Reject, line 1203: Error computing blade rejection"
PINV = ("Qel::GA::PseudoInverseBlade, line 130: Blade is not pseudo-invertible: IP(A, conjugate(A)) is zero\n"
        "Qel::GA::PseudoInverseBlade, line 139: Error computing blade pseudo-inverse")


def conv(build, d):
    c = int if build.is_int else float
    return {k: c(v) for k, v in d.items()}


def needs(build, *ds):
    if any(k >= build.count for d in ds for k in d):
        pytest.skip("blade not in this algebra")


@pytest.mark.parametrize(
    "a, n, projected, rejected",
    [
        ({1: 1, 2: 1}, {1: 1}, {1: 1}, {2: 1}),
        ({1: 1, 4: 1}, {3: 1}, {1: 1}, {4: 1}),  # e12^-1 = -e12, A . N = e2, e2 (-e12) = e1
        ({1: 5, 2: 7}, {3: 1}, {1: 5, 2: 7}, {}),
        ({1: 1, 2: 1}, {}, {}, {1: 1, 2: 1}),  # empty N: empty projection
        ({}, {2: 1}, {}, {}),
    ],
)
def test_examples(build, a, n, projected, rejected):
    needs(build, a, n)
    a, n = build.mv(conv(build, a)), build.mv(conv(build, n))
    assert build.mod.blade_project(a, n).to_dict() == conv(build, projected)
    assert build.mod.blade_reject(a, n).to_dict() == conv(build, rejected)


def test_negligible_n_projects_to_nothing(float_build):
    b = float_build
    a = b.mv({1: 1.0, 2: 2.0})
    n = b.mv({1: 1e-13, 3: -1e-13})  # mixed grades, but all negligible: no check
    assert b.mod.blade_project(a, n).to_dict() == {}
    assert b.mod.blade_reject(a, n).to_dict() == {1: 1.0, 2: 2.0}


def test_null_blade_uses_the_pseudo_inverse(get_build):
    b = get_build(5, 16, "float64")
    assert b.mod.blade_project(b.mv({1: 1.0}), b.mv({1: 1.0, 16: 1.0})).to_dict() == {1: 0.5, 16: -0.5}


def test_int64_inverse_truncates_to_nothing(int_build):
    # (2 e1)^-1 = 2 e1 / 4 stores 0: every product term with it is dropped
    b = int_build
    assert b.mod.blade_project(b.mv({1: 3}), b.mv({1: 2})).to_dict() == {}
    assert b.mod.blade_reject(b.mv({1: 3}), b.mv({1: 2})).to_dict() == {1: 3}


@pytest.mark.parametrize(
    "a, n, chain",
    [
        ({3: 1}, {1: 1}, [CHECK_A, P1035]),  # grade 2 above grade(N) = 1
        ({0: 1, 1: 1}, {1: 1}, [CHECK_A, P1035]),  # scalar component
        ({1: 1}, {1: 1, 3: 1}, [CHECK_N, P1035]),
        ({1: 1}, {0: 5}, [CHECK_A, P1035]),  # N a scalar: nothing of A fits
        ({}, {0: 5}, [PINV, PU910, P1035]),  # both checks pass, the scalar has no pseudo-inverse
    ],
)
def test_error_chains(build, a, n, chain):
    a, n = build.mv(conv(build, a)), build.mv(conv(build, n))
    with pytest.raises(RuntimeError) as err:
        build.mod.blade_project(a, n)
    assert str(err.value) == "\n".join(chain)
    with pytest.raises(RuntimeError) as err:
        build.mod.blade_reject(a, n)
    assert str(err.value) == "\n".join(chain + [R1171])
    with pytest.raises(RuntimeError) as err:
        build.mod.blade_project_vec([a, a], n)
    assert str(err.value) == "\n".join(chain + [P1069])
    with pytest.raises(RuntimeError) as err:
        build.mod.blade_reject_vec([a], n)
    assert str(err.value) == "\n".join(chain + [R1171, R1203])


def test_list_forms_are_not_pruned(build):
    one = 1 if build.is_int else 1.0
    a, n = build.mv({1: one, 2: one}), build.mv({1: one})
    assert [r.to_dict() for r in build.mod.blade_reject_vec([a], n)] == [{1: 0 * one, 2: one}]
    assert build.mod.blade_reject(a, n).to_dict() == {2: one}


def test_list_forms_follow_the_list(build):
    one = 1 if build.is_int else 1.0
    n = build.mv({3: one})
    items = [{1: one, 2: 2 * one}, {}, {2: 3 * one}, {1: one, 2: 2 * one}]
    vec = [build.mv(d) for d in items]
    proj = build.mod.blade_project_vec(vec, n)
    rej = build.mod.blade_reject_vec(tuple(vec), n=n)
    assert [p.to_dict() for p in proj] == [build.mod.blade_project(v, n).to_dict() for v in vec]
    # the list form keeps what blade_reject prunes: compare the significant entries
    eps = 0 if build.is_int else 1e-12
    significant = [{k: v for k, v in r.to_dict().items() if abs(v) > eps} for r in rej]
    assert significant == [build.mod.blade_reject(v, n).to_dict() for v in vec]


def test_empty_lists_do_not_look_at_n(build):
    one = 1 if build.is_int else 1.0
    bad_n = build.mv({1: one, 3: one})
    assert build.mod.blade_project_vec([], bad_n) == []
    assert build.mod.blade_reject_vec([], bad_n) == []


def test_list_arguments(build):
    with pytest.raises(TypeError):
        build.mod.blade_project_vec([None], build.mv({}))
    with pytest.raises(TypeError):
        build.mod.blade_reject_vec(build.mv({}), build.mv({}))
