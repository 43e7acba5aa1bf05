"""Every product function of every algebra build over a fixed set of operands,
recorded bit for bit: the stored entries of each result in their order, float
coefficients as their IEEE bits (signed zeros and NaN payloads included), and
each error's type and text.

The operands come from one seeded generator: every density from empty to full,
float coefficients whose products land on either side of the 1e-12 tolerance,
huge and wrapping int64 coefficients, infinities and NaNs of both signs and
with a payload, and stored zeros.

Two uses:
  python tests/product_outcomes.py --digests > FILE
      two SHA-256 per (module, function) of what this build gives, one exact
      and one with every NaN written alike, and how the build picks between
      two NaNs; the committed tests/product_digests.json was made this way
      from the reference build (GCC, x86-64), and test_product_outcomes.py
      compares with it.
  python tests/product_outcomes.py --compare OTHER_PYTHON [OTHER_BUILD_DIR]
      runs the same records under another interpreter (another build's
      .venv/bin/python, with a developer build tree if given) and prints the
      first records that differ.
Set VORN_BUILD_DIR to read a developer build tree instead of the installed modules.
"""
import hashlib
import importlib
import json
import os
import pkgutil
import random
import re
import struct
import subprocess
import sys

I64_MIN, I64_MAX = -(1 << 63), (1 << 63) - 1
BITS = {"nan": 0x7FF8000000000000, "-nan": 0xFFF8000000000000, "nan payload": 0x7FF800000000BEEF,
        "-nan payload": 0xFFF80000DEAD0001}
SPECIAL_FLOATS = [float("inf"), float("-inf"), 0.0, -0.0] + [struct.unpack("<d", struct.pack("<Q", b))[0]
                                                             for b in BITS.values()]
INT_EDGES = [0, 1, -1, I64_MIN, I64_MIN + 1, I64_MAX, I64_MAX - 1, 1 << 62, -(1 << 62), 1 << 32, -(1 << 32),
             (1 << 31) + 1, 3037000499, -3037000500]
MODULI = [0, 1, 2, 3, 7, 10, 1 << 16, (1 << 31) - 1, 1 << 31, 4294967291, (1 << 32) - 1]
FLAGS = [(False, False), (True, False), (False, True), (True, True)]
INVOLUTED = ["gp_rev", "gp_conj", "ip_rev", "ip_conj", "op_rev", "op_conj"]


def float_coefficient(rng, kind):
    if kind == "plain":
        return rng.uniform(-2.0, 2.0)
    if kind == "edge":
        # Pairs of these multiply to about 1e-12, so that terms fall on both
        # sides of the tolerance; some products round onto it.
        return rng.choice([1e-6, -1e-6, 1e-12, 1.0, -1.0, 1e-6 * (1 + rng.uniform(-1e-9, 1e-9)),
                           1.0000000000000002e-6, 9.999999999999999e-7, 2e-12, 5e-13, 1e-13])
    if kind == "wide":
        return rng.choice([1e300, -1e300, 1e-300, 1e155, -1e155, 3.0, 0.1])
    return rng.choice(SPECIAL_FLOATS + [1.0, -1.0, 1e-6])


def int_coefficient(rng, kind):
    if kind == "plain":
        return rng.randint(-100, 100)
    if kind == "edge":
        return rng.choice(INT_EDGES)
    return rng.randint(I64_MIN, I64_MAX)


KINDS = ["plain", "edge", "wide", "special"]


def operand(rng, count, is_int, density, kind):
    """{id: coefficient} with about density * count entries (all when density is 1)."""
    ids = range(count) if density >= 1 else [i for i in range(count) if rng.random() < density]
    coefficient = int_coefficient if is_int else float_coefficient
    out = {}
    for i in ids:
        # Mostly the case's kind, with plain values and stored zeros among them.
        r = rng.random()
        out[i] = (0 if is_int else 0.0) if r < 0.05 else coefficient(rng, kind if r < 0.8 else "plain")
    return out


def operand_pairs(count, is_int, seed):
    """The (a, b) dicts of one build, from every density and coefficient kind."""
    rng = random.Random(seed)
    densities = [0.0, 1 / count, 3 / count, 0.1, 0.3, 0.6, 0.9, 1.0]
    pairs = [({}, {}), ({0: 1}, {}), ({}, {count - 1: 1})]
    for da in densities:
        for db in densities:
            # The largest build's full products take milliseconds each: fewer of them.
            rounds = 1 if count > 256 and da * db > 0.2 else 3
            for r in range(rounds):
                kind = KINDS[(r + int(da * 10) + int(db * 7)) % len(KINDS)]
                pairs.append((operand(rng, count, is_int, da, kind), operand(rng, count, is_int, db, kind)))
    # NaNs of many payloads meeting in one slot, with finite and NaN factors on either side.
    if not is_int:
        def nans(d):
            return {i: struct.unpack("<d", struct.pack("<Q", (0xFFF8 if rng.random() < 0.5 else 0x7FF8) << 48
                                                       | rng.randrange(1 << 40)))[0] if rng.random() < d
                    else rng.uniform(-1, 1) for i in range(count)}
        for da, db in [(0.0, 0.5), (0.5, 0.0), (0.2, 1.0), (1.0, 1.0)]:
            pairs.append((nans(da), nans(db)))
    # Tolerance-edge pairs where every term is near 1e-12.
    if not is_int:
        for _ in range(20):
            pairs.append((operand(rng, count, False, 0.5, "edge"), operand(rng, count, False, 0.5, "edge")))
    return pairs


def encode(value):
    if isinstance(value, float):
        return "f%016x" % struct.unpack("<Q", struct.pack("<d", value))[0]
    if isinstance(value, dict):  # a result's entries in the order they are stored
        return "{" + ",".join(f"{k}:{encode(v)}" for k, v in value.items()) + "}"
    return repr(value)


def outcome(fn, *args):
    try:
        result = fn(*args)
    except Exception as err:  # the type and text are part of the record
        # One line, without the addresses the binding library prints for objects.
        return repr(f"{type(err).__name__}: {re.sub(' at 0x[0-9a-f]+', '', str(err))}")
    return encode(result.to_dict() if hasattr(result, "to_dict") else result)


def records(mod, other):
    """(function, record) for every product call of module mod; other is another algebra module."""
    count, is_int = mod.ALGEBRA_DIM, isinstance(mod.DynMV().get(0), int)

    def mv(d):
        x = mod.DynMV()
        x.from_dict(d)
        return x

    pairs = operand_pairs(count, is_int, seed=count * 1000 + mod.SIGNATURE)
    stranger = other.DynMV()
    stranger.from_dict({0: 1})
    for n, (da, db) in enumerate(pairs):
        a, b = mv(da), mv(db)
        for name in ["gp", "op", "ip", "vp", "sp"]:
            yield name, f"{n} {outcome(getattr(mod, name), a, b)}"
        for name in INVOLUTED:
            for fa, fb in FLAGS:
                yield name, f"{n} {fa} {fb} {outcome(getattr(mod, name), a, fa, b, fb)}"
        if is_int:
            for name in ["gp_mod", "op_mod", "ip_mod"]:
                for m in MODULI[n % 3::3] if n > 8 else MODULI:
                    yield name, f"{n} {m} {outcome(getattr(mod, name), a, b, m)}"
        # The same operand on both sides.
        if n % 7 == 0:
            yield "gp", f"{n} self {outcome(mod.gp, a, a)}"
    # Arguments the functions refuse.
    x = mv({1: 1})
    for bad in [None, 3, stranger]:
        for name in ["gp", "op", "ip", "vp", "sp"]:
            yield name, f"bad {outcome(getattr(mod, name), x, bad)} {outcome(getattr(mod, name), bad, x)}"
        for name in INVOLUTED:
            yield name, f"bad {outcome(getattr(mod, name), x, True, bad, False)}"
        if is_int:
            for name in ["gp_mod", "op_mod", "ip_mod"]:
                yield name, f"bad {outcome(getattr(mod, name), x, bad, 5)} {outcome(getattr(mod, name), x, x, -1)}"


def algebra_modules():
    if os.environ.get("VORN_BUILD_DIR"):
        sys.path.insert(0, os.path.abspath(os.environ["VORN_BUILD_DIR"]))
    names = sorted({m.name for m in pkgutil.iter_modules() if m.name.startswith("vorn_")})
    mods = [importlib.import_module(n) for n in names]
    return [m for m in mods if hasattr(m, "VECTOR_SPACE_DIM")]


def all_records():
    mods = algebra_modules()
    for i, mod in enumerate(mods):
        for name, rec in records(mod, mods[(i + 1) % len(mods)]):
            yield mod.__name__, name, rec


# Where two NaNs meet in one multiply or add, which one the result carries is
# the processor's rule and the instruction's operand order, which compilers
# choose: builds by other compilers or for other processors may differ there
# alone. NAN_BITS matches every NaN's bits in a record.
NAN_BITS = re.compile(r"f[7f]ff[0-9a-f]{13}")


def canonical(rec):
    """The record with every NaN written alike (finite values and infinities as they were)."""
    return NAN_BITS.sub(lambda m: m.group(0) if m.group(0)[4:] == "0" * 13 else "fNaN", rec)


def digests():
    """{module: {function: {"exact": digest, "nan_alike": digest}}}."""
    out = {}
    for module, name, rec in all_records():
        pair = out.setdefault(module, {}).setdefault(name, (hashlib.sha256(), hashlib.sha256()))
        pair[0].update(rec.encode() + b"\n")
        pair[1].update(canonical(rec).encode() + b"\n")
    return {m: {f: {"exact": e.hexdigest(), "nan_alike": c.hexdigest()} for f, (e, c) in fs.items()}
            for m, fs in out.items()}


def nan_probe(mod):
    """How a build picks between two NaNs: every product function of NaN-valued operands ("" for an int64 build)."""
    if isinstance(mod.DynMV().get(0), int):
        return ""
    p = struct.unpack("<d", struct.pack("<Q", 0x7FF800000000BEEF))[0]
    q = struct.unpack("<d", struct.pack("<Q", 0xFFF80000DEAD0001))[0]
    x, y = mod.DynMV(), mod.DynMV()
    x.from_dict({0: p, 1: q, 2: q, 3: p})
    y.from_dict({0: q, 1: p, 2: p, 3: q})
    out = []
    for u, v in [(x, y), (y, x)]:
        out += [outcome(getattr(mod, name), u, v) for name in ["gp", "op", "ip", "vp", "sp"]]
        out += [outcome(getattr(mod, name), u, fa, v, fb) for name in INVOLUTED for fa, fb in FLAGS]
    return " ".join(out)


def main(argv):
    if argv[:1] == ["--digests"]:
        json.dump({"digests": digests(), "nan_probe": {m.__name__: nan_probe(m) for m in algebra_modules()}},
                  sys.stdout, indent=1, sort_keys=True)
        print()
    elif argv[:1] == ["--records"]:
        for module, name, rec in all_records():
            print(module, name, rec)
    elif len(argv) in (2, 3) and argv[0] == "--compare":
        env = dict(os.environ)
        env.pop("VORN_BUILD_DIR", None)
        if len(argv) == 3:
            env["VORN_BUILD_DIR"] = os.path.abspath(argv[2])
        theirs = subprocess.run([argv[1], __file__, "--records"], check=True, capture_output=True, text=True,
                                env=env).stdout.splitlines()
        ours = [" ".join(r) for r in all_records()]
        diffs = [(i, o, t) for i, (o, t) in enumerate(zip(ours, theirs)) if o != t]
        for i, o, t in diffs[:10]:
            print(f"record {i} differs:\n  this build:  {o[:400]}\n  other build: {t[:400]}")
        print(f"{len(ours)} records here, {len(theirs)} there, {len(diffs)} differ")
        return 1 if diffs or len(ours) != len(theirs) else 0
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
