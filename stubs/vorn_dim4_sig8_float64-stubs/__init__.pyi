# Made from the built module by scripts/make_stubs.py (pybind11-stubgen): do not edit.
from __future__ import annotations
import collections.abc
import numpy
import numpy.typing
import typing
class DynMV:
    def __init__(self) -> None:
        ...
    def blade_count(self) -> int:
        ...
    def from_dict(self, coeffs: collections.abc.Mapping[typing.SupportsInt | typing.SupportsIndex, typing.SupportsFloat | typing.SupportsIndex]) -> None:
        ...
    def get(self, blade_id: typing.SupportsInt | typing.SupportsIndex) -> float:
        ...
    def prune(self) -> None:
        ...
    def reset(self) -> None:
        ...
    def set(self, blade_id: typing.SupportsInt | typing.SupportsIndex, value: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    def to_dict(self) -> dict[int, float]:
        ...
def add(a: DynMV, b: DynMV) -> DynMV:
    """
    Component-wise addition: a + b.
    """
def blade_factorize(a: DynMV) -> list[DynMV]:
    """
    Factorize a blade into k normalized grade-1 vectors. Returns a list of DynMV.
    """
def blade_factorize_versor(a: DynMV, eps: typing.SupportsFloat | typing.SupportsIndex = 1e-06, max_iterations: typing.SupportsInt | typing.SupportsIndex = 64) -> tuple[DynMV, list[DynMV]]:
    """
    Factorize a versor into (scale, [factor_vectors]). Raises RuntimeError for a degenerate versor (a factor's magnitude <= eps, or max_iterations exceeded).
    """
def blade_inverse(a: DynMV) -> DynMV:
    """
    Compute the inverse of a blade: A^{-1} = reverse(A) / IP(A, reverse(A)).
    """
def blade_mask(a: DynMV, only_nonzero: bool = True) -> list[int]:
    """
    Return sorted list of blade ids present in a.
    """
def blade_project(a: DynMV, n: DynMV) -> DynMV:
    """
    Project a multivector onto a blade N_l: proj_N(A) = (A . N) N^-1, where N^-1 = conj(N) / IP(N, conj(N)).
    """
def blade_project_vec(vec_a: collections.abc.Sequence[DynMV], n: DynMV) -> list[DynMV]:
    """
    Project each multivector in vec_a onto blade n.
    """
def blade_pseudo_inverse(a: DynMV) -> DynMV:
    """
    Compute the pseudo-inverse of a blade: A^{-1} = conjugate(A) / IP(A, conjugate(A)).
    """
def blade_reject(a: DynMV, n: DynMV) -> DynMV:
    """
    Compute the rejection from a blade N_l: rej_N(A) = A - proj_N(A).
    """
def blade_reject_vec(vec_a: collections.abc.Sequence[DynMV], n: DynMV) -> list[DynMV]:
    """
    Compute the rejection of each multivector in vec_a from blade n.
    """
def complement(a: DynMV) -> DynMV:
    """
    Compute the unsigned complement: blade mask is bitwise XOR with pseudoscalar; complement(complement(A))=A for all dimensions and signatures.  This is a purely combinatorial operation, NOT the Clifford dual.  Use dual() for the geometrically correct dual.
    """
def conj(a: DynMV) -> DynMV:
    """
    Clifford conjugate: rev(a) * (-1)^r, where r is the number of negative-metric basis vectors in each blade.
    """
def dual(a: DynMV) -> DynMV:
    """
    Compute the signed dual *A = A . I^{-1}. The dual-of-dual may introduce a sign depending on dimension and signature.  In G(3,0): *(a^b) = a x b (cross product).
    """
def from_matrix(arr: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], blade_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex]) -> DynMV:
    """
    Reconstruct a DynMV from a (n,1) numpy array and blade_ids.
    """
def from_matrix_batch(arr: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], blade_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex]) -> list[DynMV]:
    """
    Reconstruct a list of DynMV from an (n_blades, n_mvs) array.
    """
def gp(a: DynMV, b: DynMV) -> DynMV:
    """
    Geometric product: a * b
    """
def gp_conj(a: DynMV, conj_a: bool, b: DynMV, conj_b: bool) -> DynMV:
    """
    Geometric product with optional conjugate on operands.
    """
def gp_rev(a: DynMV, rev_a: bool, b: DynMV, rev_b: bool) -> DynMV:
    """
    Geometric product with optional reverse on operands.
    """
def grade_proj(a: DynMV, grade: typing.SupportsInt | typing.SupportsIndex) -> DynMV:
    """
    Extract grade-k part <A>_k.
    """
def grades(a: DynMV) -> list[int]:
    """
    Return the list of grades present in this multivector (0..dim), sorted ascending.
    """
def inv(a: DynMV) -> DynMV:
    """
    Multiplicative inverse
    """
def ip(a: DynMV, b: DynMV) -> DynMV:
    """
    Inner product: a | b
    """
def ip_conj(a: DynMV, conj_a: bool, b: DynMV, conj_b: bool) -> DynMV:
    """
    Inner product with optional conjugate on operands.
    """
def ip_rev(a: DynMV, rev_a: bool, b: DynMV, rev_b: bool) -> DynMV:
    """
    Inner product with optional reverse on operands.
    """
def is_grade(a: DynMV, grade: typing.SupportsInt | typing.SupportsIndex) -> bool:
    """
    Return True if all non-zero blades of the multivector are of the given grade.
    """
def is_scalar(a: DynMV) -> bool:
    """
    Return True if only the scalar blade is non-zero.
    """
def is_zero(a: DynMV) -> bool:
    """
    Return True if all blades are zero.
    """
def join(a: DynMV, b: DynMV) -> DynMV:
    """
    Compute the join of two blades: the smallest-grade blade that contains both A and B.
    """
def ldual(a: DynMV) -> DynMV:
    """
    Compute the left dual I . A (left multiplication by the pseudoscalar, no inverse needed).  In G(3,0): I.(a^b) = -(a x b).
    """
def magnitude(a: DynMV) -> float:
    """
    Return sqrt(sum of squared coefficients).
    """
def magnitude_sq(a: DynMV) -> float:
    """
    Return sum of squared coefficients.
    """
def meet(a: DynMV, b: DynMV) -> DynMV:
    """
    Compute the meet of two blades: the largest-grade blade contained in both A and B.
    """
def neg(a: DynMV) -> DynMV:
    """
    Unary negation: -a.
    """
def op(a: DynMV, b: DynMV) -> DynMV:
    """
    Outer (wedge) product: a ^ b
    """
def op_conj(a: DynMV, conj_a: bool, b: DynMV, conj_b: bool) -> DynMV:
    """
    Outer product with optional conjugate on operands.
    """
def op_rev(a: DynMV, rev_a: bool, b: DynMV, rev_b: bool) -> DynMV:
    """
    Outer product with optional reverse on operands.
    """
def product_blade_mask_gp(a: DynMV, col_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True, complete: bool = False) -> list[int]:
    """
    Predict output blade ids of geometric product A*X (or X*A).
    """
def product_blade_mask_gp_a(a_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], col_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True, complete: bool = False) -> list[int]:
    """
    Predict output blade ids of GP from A-mask and B-mask.
    """
def product_blade_mask_inv_gp(a_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], c_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True) -> list[int]:
    """
    Predict maximal B-mask blade ids for A*X=C from A-mask and C-mask.
    """
def product_blade_mask_inv_ip(a_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], c_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True) -> list[int]:
    """
    Predict maximal B-mask blade ids for A|X=C from A-mask and C-mask.
    """
def product_blade_mask_inv_op(a_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], c_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True) -> list[int]:
    """
    Predict maximal B-mask blade ids for A^X=C from A-mask and C-mask.
    """
def product_blade_mask_ip(a: DynMV, col_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True, complete: bool = False) -> list[int]:
    """
    Predict output blade ids of inner product A|X (or X|A).
    """
def product_blade_mask_ip_a(a_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], col_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True, complete: bool = False) -> list[int]:
    """
    Predict output blade ids of IP from A-mask and B-mask.
    """
def product_blade_mask_op(a: DynMV, col_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True, complete: bool = False) -> list[int]:
    """
    Predict output blade ids of outer product A^X (or X^A).
    """
def product_blade_mask_op_a(a_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], col_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True, complete: bool = False) -> list[int]:
    """
    Predict output blade ids of OP from A-mask and B-mask.
    """
def product_matrix_array_gp(mvs: collections.abc.Sequence[DynMV], col_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], row_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True) -> numpy.typing.NDArray[numpy.float64]:
    """
    Build stacked geometric product matrix from list of MVs.
    """
def product_matrix_array_ip(mvs: collections.abc.Sequence[DynMV], col_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], row_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True) -> numpy.typing.NDArray[numpy.float64]:
    """
    Build stacked inner product matrix from list of MVs.
    """
def product_matrix_array_op(mvs: collections.abc.Sequence[DynMV], col_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], row_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True) -> numpy.typing.NDArray[numpy.float64]:
    """
    Build stacked outer product matrix from list of MVs.
    """
def product_matrix_conj(mask_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex]) -> numpy.typing.NDArray[numpy.float64]:
    """
    Build diagonal conjugate product matrix: M[i,i] = +-1 by grade and signature.
    """
def product_matrix_gp(a: DynMV, col_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], row_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True, left_inv: str = 'id', right_inv: str = 'id') -> numpy.typing.NDArray[numpy.float64]:
    """
    Build geometric product matrix M: M*vec(X)=vec(A*X) (or X*A).
    """
def product_matrix_gp_masked(a: DynMV, a_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], col_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], row_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True, left_inv: str = 'id', right_inv: str = 'id') -> numpy.typing.NDArray[numpy.float64]:
    """
    Build geometric product matrix restricting which blades of A participate.
    """
def product_matrix_ip(a: DynMV, col_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], row_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True, left_inv: str = 'id', right_inv: str = 'id') -> numpy.typing.NDArray[numpy.float64]:
    """
    Build inner product matrix M: M*vec(X)=vec(A|X) (or X|A).
    """
def product_matrix_ip_masked(a: DynMV, a_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], col_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], row_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True, left_inv: str = 'id', right_inv: str = 'id') -> numpy.typing.NDArray[numpy.float64]:
    """
    Build inner product matrix restricting which blades of A participate.
    """
def product_matrix_op(a: DynMV, col_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], row_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True, left_inv: str = 'id', right_inv: str = 'id') -> numpy.typing.NDArray[numpy.float64]:
    """
    Build outer product matrix M: M*vec(X)=vec(A^X) (or X^A).
    """
def product_matrix_op_masked(a: DynMV, a_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], col_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], row_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True, left_inv: str = 'id', right_inv: str = 'id') -> numpy.typing.NDArray[numpy.float64]:
    """
    Build outer product matrix restricting which blades of A participate.
    """
def product_matrix_rev(mask_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex]) -> numpy.typing.NDArray[numpy.float64]:
    """
    Build diagonal reverse product matrix: M[i,i] = +-1 by grade.
    """
def product_tensor_gp(a_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], b_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], c_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True, left_inv: str = 'id', right_inv: str = 'id', c_inv: str = 'id', _product: str = 'gp') -> numpy.typing.NDArray[numpy.float64]:
    """
    Build the 3D geometric-product tensor O[k,i,j] from blade masks.
    """
def product_tensor_ip(a_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], b_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], c_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True, left_inv: str = 'id', right_inv: str = 'id', c_inv: str = 'id', _product: str = 'ip') -> numpy.typing.NDArray[numpy.float64]:
    """
    Build the 3D inner-product tensor O[k,i,j] from blade masks.
    """
def product_tensor_op(a_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], b_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], c_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], left_to_right: bool = True, left_inv: str = 'id', right_inv: str = 'id', c_inv: str = 'id', _product: str = 'op') -> numpy.typing.NDArray[numpy.float64]:
    """
    Build the 3D outer-product tensor O[k,i,j] from blade masks.
    """
def project_onto(a: DynMV, b: DynMV) -> DynMV:
    """
    Restrict a to the blade set of b (retain a's blades that are non-zero in b).
    """
def project_onto_mask(a: DynMV, ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex]) -> DynMV:
    """
    Restrict a to the given blade ids (exact membership).
    """
def rev(a: DynMV) -> DynMV:
    """
    Reverse of a: reverses the order of basis vectors in each blade (negates grades 2, 3 mod 4).
    """
def scalar(a: DynMV) -> float:
    """
    Return the scalar coefficient of a.
    """
def scale(a: DynMV, s: typing.SupportsFloat | typing.SupportsIndex) -> DynMV:
    """
    Scalar scaling: s * a.
    """
def sp(a: DynMV, b: DynMV) -> float:
    """
    Scalar product (scalar part of geometric product).
    """
def sub(a: DynMV, b: DynMV) -> DynMV:
    """
    Component-wise subtraction: a - b.
    """
def to_matrix(a: DynMV, blade_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex]) -> numpy.typing.NDArray[numpy.float64]:
    """
    Extract coefficient column of a as a (n,1) numpy array.
    """
def to_matrix_batch(mvs: collections.abc.Sequence[DynMV], blade_ids: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex]) -> numpy.typing.NDArray[numpy.float64]:
    """
    Extract coefficients of a list of MVs into an (n_blades, n_mvs) array.
    """
def vp(versor: DynMV, b: DynMV) -> DynMV:
    """
    Versor product: versor * b * reverse(versor).
    """
ALGEBRA_DIM: int = 16
PSEUDOSCALAR_ID: int = 15
SIGNATURE: int = 8
VECTOR_SPACE_DIM: int = 4
