// One module source for the eight algebra builds; CMake sets VORN_MODULE,
// VORN_N, VORN_S and VORN_T_<type>. The registration order below is part of
// the module's interface: keep every function in this one list.
#include <pybind11/pybind11.h>

#include "python/algebra.hpp"
#include "python/bind_arithmetic.hpp"
#include "python/bind_blades.hpp"
#include "python/bind_dynmv.hpp"
#include "python/bind_inverse.hpp"
#include "python/bind_matrices.hpp"
#include "python/bind_modular.hpp"
#include "python/bind_prediction.hpp"
#include "python/bind_products.hpp"
#include "python/bind_tensors.hpp"

namespace py = pybind11;
using namespace vorn;

// The Blade and MV types here come from python/algebra.hpp for the build chosen by the VORN_
// macros.
PYBIND11_MODULE(VORN_MODULE, m) {
    // These four constants let Python code size and check blade ids: ALGEBRA_DIM is the bound that
    // every id must stay below.
    m.attr("VECTOR_SPACE_DIM") = py::int_(Blade::dimension);
    m.attr("ALGEBRA_DIM") = py::int_(Blade::count);
    m.attr("SIGNATURE") = py::int_(Blade::signature);
    m.attr("PSEUDOSCALAR_ID") = py::int_(Blade::pseudoscalar);

    // The multivector type is registered before every function that takes or returns MV.
    def_dynmv<MV>(m);

    def_gp<MV>(m);
    // Each modular variant is registered right after its product, and only in integer builds. With
    // if constexpr, the double builds neither instantiate nor register it.
    if constexpr (kIntegerBuild<MV>) def_gp_mod<MV>(m);
    def_op<MV>(m);
    if constexpr (kIntegerBuild<MV>) def_op_mod<MV>(m);
    def_ip<MV>(m);
    if constexpr (kIntegerBuild<MV>) def_ip_mod<MV>(m);
    // inv(a) in the double builds, inv(a, mod) in the int64 builds
    if constexpr (!kIntegerBuild<MV>) def_inv<MV>(m);
    if constexpr (kIntegerBuild<MV>) def_inv_mod<MV>(m);
    def_add<MV>(m);
    def_sub<MV>(m);
    def_neg<MV>(m);
    def_scale<MV>(m);
    def_rev<MV>(m);
    def_vp<MV>(m);
    def_conj<MV>(m);
    def_grade_proj<MV>(m);
    def_scalar<MV>(m);
    def_complement<MV>(m);
    def_dual<MV>(m);
    def_ldual<MV>(m);
    def_magnitude_sq<MV>(m);
    def_magnitude<MV>(m);
    def_is_zero<MV>(m);
    def_is_scalar<MV>(m);
    def_grades<MV>(m);
    def_is_grade<MV>(m);
    def_sp<MV>(m);
    def_project_onto<MV>(m);
    def_project_onto_mask<MV>(m);
    def_gp_rev<MV>(m);
    def_gp_conj<MV>(m);
    def_ip_rev<MV>(m);
    def_ip_conj<MV>(m);
    def_op_rev<MV>(m);
    def_op_conj<MV>(m);

    // blade algorithms
    def_blade_inverse<MV>(m);
    def_blade_pseudo_inverse<MV>(m);
    def_blade_factorize<MV>(m);
    def_join<MV>(m);
    def_meet<MV>(m);
    def_blade_factorize_versor<MV>(m);
    def_blade_project<MV>(m);
    def_blade_project_vec<MV>(m);
    def_blade_reject<MV>(m);
    def_blade_reject_vec<MV>(m);

    // blade-set prediction from id lists
    def_product_blade_mask_gp_a<MV>(m);
    def_product_blade_mask_ip_a<MV>(m);
    def_product_blade_mask_op_a<MV>(m);
    def_product_blade_mask_inv_gp<MV>(m);
    def_product_blade_mask_inv_ip<MV>(m);
    def_product_blade_mask_inv_op<MV>(m);

    // reduce exists only in integer builds. Its slot between the two prediction groups is part of
    // the fixed order.
    if constexpr (kIntegerBuild<MV>) def_reduce<MV>(m);

    // blade-set prediction from a multivector
    def_blade_mask<MV>(m);
    // These read a multivector's stored blades, unlike the id-list functions registered above.
    def_product_blade_mask_gp<MV>(m);
    def_product_blade_mask_ip<MV>(m);
    def_product_blade_mask_op<MV>(m);

    // coefficient matrices
    def_to_matrix<MV>(m);
    // The batch forms sit right after their single forms, in the fixed registration order.
    def_to_matrix_batch<MV>(m);
    def_from_matrix<MV>(m);
    def_from_matrix_batch<MV>(m);

    // product and involution matrices
    def_product_matrix_gp<MV>(m);
    def_product_matrix_ip<MV>(m);
    def_product_matrix_op<MV>(m);
    // The masked and array product-matrix forms follow the three plain ones.
    def_product_matrix_gp_masked<MV>(m);
    def_product_matrix_ip_masked<MV>(m);
    def_product_matrix_op_masked<MV>(m);
    def_product_matrix_array_gp<MV>(m);
    def_product_matrix_array_ip<MV>(m);
    def_product_matrix_array_op<MV>(m);
    def_product_matrix_rev<MV>(m);
    def_product_matrix_conj<MV>(m);

    // solve_mod is registered only in integer builds, between the involution matrices and the
    // product tensors.
    if constexpr (kIntegerBuild<MV>) def_solve_mod<MV>(m);

    // product tensors
    def_product_tensor_gp<MV>(m);
    // The three tensor functions share one body and differ only in their default product name.
    def_product_tensor_ip<MV>(m);
    def_product_tensor_op<MV>(m);
}
