"""Module attributes, registration order, signatures, docstrings and argument conversion."""
import importlib
import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import BUILD_NAMES, BUILDS

# Every public function in registration order; int64-only names marked.
INT_ONLY = {"gp_mod", "op_mod", "ip_mod", "reduce", "solve_mod"}
ORDER = """gp gp_mod op op_mod ip ip_mod inv add sub neg scale rev vp conj grade_proj scalar complement dual
ldual magnitude_sq magnitude is_zero is_scalar grades is_grade sp project_onto project_onto_mask gp_rev gp_conj
ip_rev ip_conj op_rev op_conj blade_inverse blade_pseudo_inverse blade_factorize join meet blade_factorize_versor
blade_project blade_project_vec blade_reject blade_reject_vec product_blade_mask_gp_a product_blade_mask_ip_a
product_blade_mask_op_a product_blade_mask_inv_gp product_blade_mask_inv_ip product_blade_mask_inv_op reduce
blade_mask product_blade_mask_gp product_blade_mask_ip product_blade_mask_op to_matrix to_matrix_batch from_matrix
from_matrix_batch product_matrix_gp product_matrix_ip product_matrix_op product_matrix_gp_masked
product_matrix_ip_masked product_matrix_op_masked product_matrix_array_gp product_matrix_array_ip
product_matrix_array_op product_matrix_rev product_matrix_conj solve_mod product_tensor_gp product_tensor_ip
product_tensor_op""".split()
ATTRS = ["VECTOR_SPACE_DIM", "ALGEBRA_DIM", "SIGNATURE", "PSEUDOSCALAR_ID", "DynMV"]


def registered(mod):
    return [k for k in vars(mod) if not k.startswith("__")]


def test_attributes(build):
    m = build.mod
    assert (m.VECTOR_SPACE_DIM, m.ALGEBRA_DIM, m.SIGNATURE, m.PSEUDOSCALAR_ID) == (
        build.n, 1 << build.n, build.s, (1 << build.n) - 1)
    assert all(type(getattr(m, a)) is int for a in ATTRS[:4])
    assert m.__doc__ is None


def test_registration_order(build):
    names = registered(build.mod)
    assert names[:5] == ATTRS
    expected = [n for n in ORDER if build.is_int or n not in INT_ONLY]
    assert names[5:] == expected
    assert len(expected) == (74 if build.is_int else 69)
    # pybind11 places its own _pybind11_conduit_v1_; ours follow in order.
    assert hasattr(build.mod.DynMV, "_pybind11_conduit_v1_")
    ours = ["__init__", "set", "get", "to_dict", "from_dict", "blade_count", "reset", "prune"]
    assert [k for k in vars(build.mod.DynMV) if k in ours] == ours


DOCS = {
    "gp": "Geometric product: a * b", "op": "Outer (wedge) product: a ^ b", "ip": "Inner product: a | b",
    "vp": "Versor product: versor * b * reverse(versor).", "sp": "Scalar product (scalar part of geometric product).",
    "gp_rev": "Geometric product with optional reverse on operands.",
    "op_conj": "Outer product with optional conjugate on operands.",
    "neg": "Unary negation: -a.",
    "complement": "Compute the unsigned complement: blade mask is bitwise XOR with pseudoscalar; "
                  "complement(complement(A))=A for all dimensions and signatures.  This is a purely combinatorial "
                  "operation, NOT the Clifford dual.  Use dual() for the geometrically correct dual.",
    "grades": "Return the list of grades present in this multivector (0..dim), sorted ascending.",
}


def test_docstrings(build):
    m = build.mod
    for name, doc in DOCS.items():
        if build.is_int and name in ("gp", "op", "ip"):
            doc += " (integer arithmetic)"
        text = getattr(m, name).__doc__
        assert text.startswith(name + "(") and text.endswith("\n\n" + doc + "\n"), name
    sig = m.gp.__doc__.splitlines()[0]
    assert sig == f"gp(a: {build.name}.DynMV, b: {build.name}.DynMV) -> {build.name}.DynMV"
    assert m.gp_rev.__doc__.splitlines()[0].startswith("gp_rev(a: ") and "rev_b: bool" in m.gp_rev.__doc__


def test_to_dict_signature_names_key_and_coefficient_types(build):
    coefficient = "int" if build.is_int else "float"
    sig = build.mod.DynMV.to_dict.__doc__.splitlines()[0]
    assert sig == f"to_dict(self: {build.name}.DynMV) -> dict[int, {coefficient}]"


def test_keywords_and_arity(build):
    m = build.mod
    x, y = build.mv({1: 1}), build.mv({2: 1})
    assert m.gp(b=x, a=y).to_dict() == m.gp(y, x).to_dict()
    for bad in ((x,), (x, y, x)):
        with pytest.raises(TypeError):
            m.gp(*bad)
    with pytest.raises(TypeError):
        m.gp(x, c=y)


def test_multivector_arguments_are_this_modules(build):
    other = next(b for b in BUILDS if b.name != build.name and not b.is_int)
    x = build.mv({1: 1})
    for bad in (None, 1, other.mv({1: 1.0})):
        with pytest.raises(TypeError):
            build.mod.gp(x, bad)


@pytest.mark.parametrize("flag,truth", [(None, False), (2, True), (0.5, True), (0, False), (np.bool_(True), True)])
def test_bool_flags(build, flag, truth):
    x, y = build.mv({1: 1, 3: 2}), build.mv({3: 1, 2: 5})
    assert build.mod.gp_rev(x, flag, y, False).to_dict() == build.mod.gp_rev(x, truth, y, False).to_dict()


def test_bool_flag_refuses_str(build):
    x = build.mv({1: 1})
    with pytest.raises(TypeError):
        build.mod.gp_rev(x, "yes", x, False)


def test_arguments_are_not_changed(build):
    a, b = build.mv({0: 0, 1: 2, 3: 5}), build.mv({1: 1, 2: 7})
    before = a.to_dict(), b.to_dict()
    m = build.mod
    for fn in (m.gp, m.op, m.ip, m.vp, m.add, m.sub, m.project_onto, m.sp):
        fn(a, b)
    for fn in (m.rev, m.conj, m.neg, m.dual, m.ldual, m.complement, m.magnitude):
        fn(a)
    assert (a.to_dict(), b.to_dict()) == before
    assert m.gp(a, a).to_dict() == m.gp(a, build.mv(a.to_dict())).to_dict()


def test_reimport_returns_cached_module(build):
    first = build.mod
    del sys.modules[build.name]
    again = importlib.import_module(build.name)
    assert again is first
    assert again.gp is first.gp


def test_import_does_not_load_numpy():
    code = f"import sys, {', '.join(BUILD_NAMES)}; print('numpy' in sys.modules)"
    env_path = ":".join(p for p in sys.path if p)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env={**os.environ, "PYTHONPATH": env_path}, check=True)
    assert out.stdout.strip() == "False"
