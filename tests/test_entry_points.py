"""Every public library routine against the module function of the same build.

tests/cpp/entry_points_check.cpp instantiates each routine of ga/ (the modular
ones included) for every build of the modules and writes, per call, the build, the
routine, its inputs and its result (or error text) as one JSON line. Each line
is replayed here through the module: the routines no module calls directly
(the per-pair blade rules, the multivector's accumulators, the named
involuted products, the blade-set accumulators, the modular accumulators, the
product matrices on the library's own matrix type, ...) must give exactly what
the module functions give, bit for bit.
"""
import collections
import json
import math
import os

import pytest

from conftest import BUILDS
from cpp_checks import run_cpp_check


@pytest.fixture(scope="module")
def records(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("entry_points")
    path = tmp / "records.jsonl"
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("VORN_ENTRY_POINTS_OUT", str(path))
        # Eight builds of every routine take long to compile with the
        # sanitizers: they are added in the sanitizer run (scripts/sanitize.sh).
        # The builds to instantiate are the modules' own (N, S, coefficient type).
        builds = " ".join(f"X({'std::int64_t' if b.is_int else 'double'},{b.n},{b.s})" for b in BUILDS)
        run_cpp_check("entry_points_check", tmp, sanitize=bool(os.environ.get("VORN_SANITIZER")),
                      defines=[f"VORN_CHECK_BUILDS={builds}"])
    by_build = collections.defaultdict(list)
    with open(path) as f:
        for line in f:
            r = json.loads(line)
            by_build[(r["N"], r["S"], r["T"] == "int64")].append(r)
    return by_build


def same(x, y):
    """Equal as stored: floats bit for bit (signed zeros, NaN), ints exactly."""
    if isinstance(x, (list, tuple)) and isinstance(y, (list, tuple)):
        return len(x) == len(y) and all(same(a, b) for a, b in zip(x, y))
    if isinstance(x, float) or isinstance(y, float):
        if not (isinstance(x, float) and isinstance(y, float)):
            return False
        if math.isnan(x) or math.isnan(y):
            return math.isnan(x) and math.isnan(y)
        return x == y and math.copysign(1.0, x) == math.copysign(1.0, y)
    return type(x) is type(y) and x == y


class Replay:
    """Maps one record onto the module's functions."""

    def __init__(self, build):
        self.b = build
        self.m = build.mod
        self.one = 1 if build.is_int else 1.0

    def mv(self, pairs):
        return self.b.mv({i: v for i, v in pairs})

    @staticmethod
    def entries(x):
        return [[i, v] for i, v in x.to_dict().items()]

    def call(self, fn, *args):
        """The module's result as plain data, or {"error": text}."""
        try:
            r = fn(*args)
        except Exception as e:  # the text is what is compared
            return {"error": str(e)}
        return self.plain(r)

    def plain(self, r):
        if isinstance(r, self.m.DynMV):
            return self.entries(r)
        if isinstance(r, (list, tuple)):
            return [self.plain(x) for x in r]
        if hasattr(r, "tolist"):
            return r.tolist()
        return r

    def unit(self, blade_id, sign):
        return [[blade_id, -self.one if sign else self.one]]

    # -- the blade rules, pair by pair
    def pair(self, i, out):
        a, b = i["a"], i["b"]
        ea, eb = self.mv([[a, self.one]]), self.mv([[b, self.one]])
        for name, fn in (("gp", self.m.gp), ("op", self.m.op), ("ip", self.m.ip)):
            valid, result, sign = out[name]
            got = self.entries(fn(ea, eb))
            if valid:
                assert result == a ^ b and got == self.unit(a ^ b, sign), (name, a, b)
            else:
                assert got == [], (name, a, b)
                # a refused pair leaves sign untouched; the outer product clears result
                assert sign == 7 and result == (0 if name == "op" else 12345), (name, a, b)
        assert out["gp"][2] == out["reorder"] ^ out["metric"]
        if out["op"][0]:
            assert out["metric"] == 0 and out["op"][2] == out["reorder"]

    def blade_signs(self, i, out):
        e = self.mv([[i["id"], self.one]])
        rev_sign, conj_sign = out
        assert self.entries(self.m.rev(e)) == self.unit(i["id"], rev_sign)
        assert self.entries(self.m.conj(e)) == self.unit(i["id"], conj_sign)
        assert self.entries(self.m.gp(e, e)) == self.unit(0, conj_sign)  # e e = (-1)^ConjugateSign

    def pseudoscalar_square_sign(self, i, out):
        ps = self.mv([[self.m.PSEUDOSCALAR_ID, self.one]])
        assert self.entries(self.m.gp(ps, ps)) == self.unit(0, out)

    def mask(self, i, out):
        members = sorted(set(i["ids"]))
        assert out["members"] == members and out["count"] == len(members)
        assert self.m.blade_mask(self.mv([[k, self.one] for k in members]), False) == members
        for blade_id, (member, index) in enumerate(out["index"]):
            assert member == (blade_id in members)
            assert index == sum(1 for k in members if k < blade_id)
            if member:
                column = self.m.to_matrix(self.mv([[blade_id, self.one]]), i["ids"])[:, 0].tolist()
                assert column.index(self.one) == index

    # -- the multivector's members
    def SetValue(self, i, out):
        x = self.mv(i["a"])
        x.set(i["id"], i["v"])
        assert same(self.entries(x), out)

    def AddTerm(self, i, out):
        assert same(self.call(self.m.add, self.mv(i["a"]), self.mv([[i["id"], i["v"]]])), out)

    def Find(self, i, out):
        stored = dict((k, v) for k, v in i["a"])
        assert (out is None) == (i["id"] not in stored)
        assert same(self.mv(i["a"]).get(i["id"]), self.one * 0 if out is None else out)

    def GetValue(self, i, out):
        stored = dict((k, v) for k, v in i["a"])
        if i["id"] in stored:
            assert same(self.mv(i["a"]).get(i["id"]), out)
            return
        # The stacked product matrix reads blades through GetValue: its error
        # chain holds the same located text.
        blade = self.mv([[i["id"], self.one]])
        got = self.call(self.m.product_matrix_array_gp, [blade, self.mv(i["a"])], [0], [i["id"]])
        t = "__int64" if self.b.is_int else "double"
        expected = (f"Qel::GA::CDynamicMultivector<{t},class Qel::GA::CBlade<{self.b.n},{self.b.s}> >::GetValue, "
                    "line 266: Invalid blade index")
        assert out["error"] == expected and got["error"].startswith(expected + "\n")

    def IsZeroValue(self, i, out):
        assert self.m.is_zero(self.mv([[0, i["v"]]])) == out

    def SetZero(self, i, out):
        assert same(out, [[k, self.one * 0] for k, _ in i["a"]])

    def Reset(self, i, out):
        x = self.mv(i["a"])
        x.reset()
        assert out == [] and self.entries(x) == []

    def Prune(self, i, out):
        x = self.mv(i["a"])
        x.prune()
        assert same(self.entries(x), out)

    def IsZero(self, i, out):
        assert self.m.is_zero(self.mv(i["a"])) == out

    def binary(self, fn, i, out):
        assert same(self.call(fn, self.mv(i["a"]), self.mv(i["b"])), out)

    def GetBladeMask(self, i, out):
        assert self.m.blade_mask(self.mv(i["a"]), i["only_nonzero"]) == out

    def unary(self, fn, i, out):
        assert same(self.call(fn, self.mv(i["a"])), out)

    def GetGradeProjection(self, i, out):
        assert same(self.call(self.m.grade_proj, self.mv(i["a"]), i["k"]), out)

    def GetMagnitude(self, i, out):
        assert same(float(self.m.magnitude(self.mv(i["a"]))), out)

    def divide(self, i, out):
        s = i["s"]

        def quotient(v):
            if not self.b.is_int:
                return v / s
            q = abs(v) // abs(s)
            return q if (v < 0) == (s < 0) else -q

        assert same(out, [[k, quotient(v)] for k, v in i["a"]])

    def involuted(self, fn, i, out):
        assert same(self.call(fn, self.mv(i["a"]), i["fa"], self.mv(i["b"]), i["fb"]), out)

    def conjugate_right(self, fn, i, out):
        assert same(self.call(fn, self.mv(i["a"]), False, self.mv(i["b"]), True), out)

    # -- blade-set prediction
    def blade_mask_accumulate(self, fn, i, out):
        assert fn([i["b"]], i["x"], i["ltr"], False) == out

    def predict(self, fn, i, out):
        assert fn(self.mv(i["a"]), i["x"], i["ltr"], i["complete"]) == out

    def AccumulateInverseBladeMask(self, i, out):
        assert self.m.product_blade_mask_inv_ip([i["b"]], i["c"]) == out

    # -- matrices
    def plain_matrix(self, fn, i, out):
        got = self.call(fn, self.mv(i["a"]), i["cols"], i["rows"], i["ltr"], i["left"], i["right"])
        assert same(got, out)

    def masked_matrix(self, fn, i, out):
        got = self.call(fn, self.mv(i["a"]), i["aset"], i["cols"], i["rows"], i["ltr"], i["left"], i["right"])
        assert same(got, out)

    def stacked_matrix(self, fn, i, out):
        got = self.call(fn, [self.mv(x) for x in i["list"]], i["cols"], i["rows"], i["ltr"])
        assert same(got, out)

    def tensor(self, i, out):
        got = self.call(self.m.product_tensor_gp, i["a"], i["b"], i["c"], i["ltr"], i["left"], i["right"],
                        i["cinv"], i["product"])
        assert same(got, out)

    def ToMultivector(self, i, out):
        column = self.m.to_matrix(self.mv(i["a"]), i["ids"])
        assert same(self.call(self.m.from_matrix, column, sorted(set(i["ids"]))), out)

    # -- algorithms
    def Inverse(self, i, out):
        status, x = out
        got = self.call(self.m.inv, self.mv(i["a"]))
        assert (status == 0) == ("error" not in got)
        if status == 0:
            assert same(got, x)

    def FactorizeVersor(self, i, out):
        assert same(self.call(self.m.blade_factorize_versor, self.mv(i["a"])), out)

    def ProjectUnsafe(self, i, out):
        # Where the checked form accepts its operands it is the unchecked one.
        got = self.call(self.m.blade_project, self.mv(i["a"]), self.mv(i["n"]))
        if "error" not in got:
            assert same(got, out)

    def project_vec(self, fn, i, out):
        assert same(self.call(fn, [self.mv(x) for x in i["list"]], self.mv(i["n"])), out)

    # -- modular
    def gp_mod(self, i, out):
        assert same(self.call(self.m.gp_mod, self.mv(i["a"]), self.mv(i["b"]), i["m"]), out)

    def reduce(self, i, out):
        assert same(self.call(self.m.reduce, self.mv(i["a"]), i["m"]), out)

    def inverse_mod(self, i, out):
        status, x = out
        got = self.call(self.m.inv, self.mv(i["a"]), i["m"])
        if status == 0 and (x or i["m"] <= 1):
            assert same(got, x)
        else:
            assert "error" in got

    def handlers(self):
        m = self
        mod = self.m
        b = lambda fn: lambda i, out: m.binary(fn, i, out)  # noqa: E731
        u = lambda fn: lambda i, out: m.unary(fn, i, out)  # noqa: E731
        inv = lambda fn: lambda i, out: m.involuted(fn, i, out)  # noqa: E731
        table = {
            "pair": self.pair,
            "blade_signs": self.blade_signs,
            "pseudoscalar_square_sign": self.pseudoscalar_square_sign,
            "mask": self.mask,
            "SetValue": self.SetValue,
            "AddTerm": self.AddTerm,
            "Find": self.Find,
            "GetValue": self.GetValue,
            "IsZeroValue": self.IsZeroValue,
            "SetZero": self.SetZero,
            "Reset": self.Reset,
            "Prune": self.Prune,
            "IsZero": self.IsZero,
            "operator-=": b(mod.sub),
            "AddTerms": b(mod.add),
            "ApplyReverse": u(mod.rev),
            "ApplyConjugate": u(mod.conj),
            "GetBladeMask": self.GetBladeMask,
            "GetReverse": u(mod.rev),
            "GetConjugate": u(mod.conj),
            "GetGradeProjection": self.GetGradeProjection,
            "GetDual": u(mod.dual),
            "GetLeftDual": u(mod.ldual),
            "GetComplement": u(mod.complement),
            "GetScalar": u(mod.scalar),
            "GetMagnitudeSquared": u(mod.magnitude_sq),
            "GetMagnitude": self.GetMagnitude,
            "operator/": self.divide,
            "GeometricProduct": b(mod.gp),
            "OuterProduct": b(mod.op),
            "InnerProduct": b(mod.ip),
            "VersorProduct": b(mod.vp),
            "ScalarProduct": b(mod.sp),
            "GeometricProductRev": inv(mod.gp_rev),
            "InnerProductRev": inv(mod.ip_rev),
            "OuterProductRev": inv(mod.op_rev),
            "GeometricProductConj": inv(mod.gp_conj),
            "InnerProductConj": inv(mod.ip_conj),
            "OuterProductConj": inv(mod.op_conj),
            "InvolutedProductPruned<GP,RevSign>": inv(mod.gp_rev),
            "PredictBladeMask_GP": lambda i, out: m.predict(mod.product_blade_mask_gp, i, out),
            "PredictBladeMask_IP": lambda i, out: m.predict(mod.product_blade_mask_ip, i, out),
            "PredictBladeMask_OP": lambda i, out: m.predict(mod.product_blade_mask_op, i, out),
            "AccumulateInverseBladeMask<IP>": self.AccumulateInverseBladeMask,
            "EvalProductMatrix_Reverse": lambda i, out: m.expect(mod.product_matrix_rev(i["ids"]).tolist(), out),
            "EvalProductMatrix_Conjugate": lambda i, out: m.expect(mod.product_matrix_conj(i["ids"]).tolist(), out),
            "EvalProductTensor": self.tensor,
            "ToMatrix": lambda i, out: m.expect(mod.to_matrix(m.mv(i["a"]), i["ids"]).tolist(), out),
            "CopyStoredColumn": lambda i, out: m.expect(
                mod.to_matrix_batch([m.mv(x) for x in i["list"]], i["ids"]).tolist(), out),
            "ToMultivector": self.ToMultivector,
            "InverseBlade": u(mod.blade_inverse),
            "PseudoInverseBlade": u(mod.blade_pseudo_inverse),
            "FactorizeBlade": u(mod.blade_factorize),
            "FactorizeVersor": self.FactorizeVersor,
            "Join": b(mod.join),
            "Meet": b(mod.meet),
            "ProjectUnsafe": self.ProjectUnsafe,
            "Project": lambda i, out: m.expect(m.call(mod.blade_project, m.mv(i["a"]), m.mv(i["n"])), out),
            "Reject": lambda i, out: m.expect(m.call(mod.blade_reject, m.mv(i["a"]), m.mv(i["n"])), out),
            "Project_vec": lambda i, out: m.project_vec(mod.blade_project_vec, i, out),
            "Reject_vec": lambda i, out: m.project_vec(mod.blade_reject_vec, i, out),
        }
        for rule in ("GP", "IP", "OP"):
            low = rule.lower()
            table[f"AccumulateTerm{rule}"] = b(getattr(mod, low))
            table[f"AccumulateBlade{rule}"] = b(getattr(mod, low))
            table[f"Accumulate{rule}ConjugateRight"] = (
                lambda fn: lambda i, out: m.conjugate_right(fn, i, out))(getattr(mod, low + "_conj"))
            table[f"AccumulateBladeMask{rule}"] = (
                lambda fn: lambda i, out: m.blade_mask_accumulate(fn, i, out))(
                    getattr(mod, f"product_blade_mask_{low}_a"))
            table[f"EvalProductMatrix_{rule}"] = (
                lambda fn: lambda i, out: m.plain_matrix(fn, i, out))(getattr(mod, f"product_matrix_{low}"))
            table[f"EvalProductMatrix_{rule}_masked"] = (
                lambda fn: lambda i, out: m.masked_matrix(fn, i, out))(getattr(mod, f"product_matrix_{low}_masked"))
            table[f"EvalProductMatrixArray_{rule}"] = (
                lambda fn: lambda i, out: m.stacked_matrix(fn, i, out))(getattr(mod, f"product_matrix_array_{low}"))
        if not self.b.is_int:
            table["Inverse"] = self.Inverse
        if self.b.is_int:
            for name in ("GeometricProductMod", "AccumulateBladeGPMod", "AccumulateTermGPMod"):
                table[name] = self.gp_mod
            table["ReduceHalfRange"] = self.reduce
            table["Inverse_mod"] = self.inverse_mod
        return table

    @staticmethod
    def expect(got, out):
        assert same(got, out)


def test_entry_points_match_module(records, build):
    rows = records.get((build.n, build.s, build.is_int))
    assert rows, f"the check program has no build {build.name}"
    replay = Replay(build)
    table = replay.handlers()
    seen = set()
    for r in rows:
        handler = table[r["fn"]]
        try:
            handler(r["in"], r["out"])
        except AssertionError as e:
            raise AssertionError(f"{r['fn']}({json.dumps(r['in'])[:400]}) -> {json.dumps(r['out'])[:400]}") from e
        seen.add(r["fn"])
    # Every routine the replay knows was exercised in this build.
    assert seen == set(table)


def test_every_build_checked(records):
    # The check program ran exactly the modules' builds.
    assert set(records) == {(b.n, b.s, b.is_int) for b in BUILDS}
