"""A short tour: vectors, the wedge, a rotor applied with vp, and the dual in G(3,0)."""
import math

import vorn_dim3_sig0_float64 as ga

E1, E2, E3 = 1, 2, 4  # basis vector ids: bit i set means e(i+1)


def vector(x: float, y: float, z: float) -> ga.DynMV:
    v = ga.DynMV()
    v.from_dict({E1: x, E2: y, E3: z})
    v.prune()
    return v


def show(label: str, mv: ga.DynMV) -> None:
    names = {0: "1", 1: "e1", 2: "e2", 3: "e12", 4: "e3", 5: "e13", 6: "e23", 7: "e123"}
    terms = " + ".join(f"{c:.6g}*{names[i]}" for i, c in mv.to_dict().items()) or "0"
    print(f"{label:<28} {terms}")


a = vector(1.0, 0.0, 0.0)
b = vector(0.0, 1.0, 0.0)
show("a", a)
show("b", b)
show("a ^ b (bivector)", ga.op(a, b))
show("a * b (geometric)", ga.gp(a, b))

# Rotor R = cos(t/2) - sin(t/2) e12 rotates by t in the e1e2 plane: R v ~R.
t = math.pi / 2
rotor = ga.DynMV()
rotor.from_dict({0: math.cos(t / 2), 3: -math.sin(t / 2)})
v = vector(1.0, 2.0, 3.0)
show("v", v)
show("R v ~R (90 deg about e3)", ga.vp(rotor, v))

# In G(3,0) the dual of a ^ b is the cross product a x b.
show("dual(a ^ b) = a x b", ga.dual(ga.op(a, b)))
print("|v| =", ga.magnitude(v))
