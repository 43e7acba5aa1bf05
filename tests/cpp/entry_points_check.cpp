// Every public routine of the algebra library, instantiated for each build of
// the modules (VORN_CHECK_BUILDS) and run on a table of inputs. Each call is written as one JSON
// line (build, routine, inputs, result or error text) to the file named by
// VORN_ENTRY_POINTS_OUT; tests/test_entry_points.py compares every line with
// the module function of the same build. Prints "ok" once all lines are out.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "ga/blade.hpp"
#include "ga/blade_factorization.hpp"
#include "ga/blade_inverse.hpp"
#include "ga/blade_mask.hpp"
#include "ga/duals.hpp"
#include "ga/inverse.hpp"
#include "ga/involution_matrix.hpp"
#include "ga/involutions.hpp"
#include "ga/join_meet.hpp"
#include "ga/matrix_conversion.hpp"
#include "ga/modular_products.hpp"
#include "ga/norms.hpp"
#include "ga/prediction.hpp"
#include "ga/product_matrix.hpp"
#include "ga/product_tensor.hpp"
#include "ga/products.hpp"
#include "ga/projection.hpp"
#include "ga/versor_factorization.hpp"
#include "linalg/modular.hpp"

#include "check.hpp"

using namespace Qel::GA;
using Ids = std::vector<std::uint32_t>;

// Shared by every record: main opens it before any build runs, WriteRecord appends one line per
// call, and main closes it before the verdict.
static std::FILE* out = nullptr;

// Deterministic inputs, the same on every target: a 64-bit linear
// congruential sequence, drawn from one statement at a time.
struct Rng {
    // The whole state of the sequence. RunBuild seeds it once per build, and every draw in Build
    // advances it, so the inputs of each record depend on all the draws made before it.
    std::uint64_t s;
    std::uint32_t Next() {
        // Advances the state, then keeps its top 31 bits (s >> 33), so each result is below 2^31
        // and the modulo reductions taken from it by callers stay small and unsigned.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(s >> 33);
    }
};

// JSON text of values: doubles round-trip exactly (17 digits, -0.0 kept).
static std::string Json(double v) {
    // NaN and the infinities become the bare tokens NaN, Infinity and -Infinity. These are outside
    // strict JSON, so whatever reads the file must accept them.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char buf[40];
    // With %.17g every finite double prints with enough digits to read back as the same value.
    // -0.0 prints as "-0", so its sign survives.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s(buf);
    // An integer-valued double such as 3.0 prints as "3", and -0.0 as "-0". Appending ".0" gives
    // "3.0" and "-0.0", which keeps them apart from the integer overloads' output. Text such as
    // "1e+300" already holds an 'e' and stays as it is.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}
// The integer overloads are chosen by exact type: int64 coefficients, uint32 blade ids and
// indices, int signs and statuses. Each prints plain decimal.
static std::string Json(std::int64_t v) { return std::to_string(v); }
static std::string Json(std::uint32_t v) { return std::to_string(v); }
static std::string Json(int v) { return std::to_string(v); }
// A bool gets its own overload, so a flag prints as true or false and never as 1 or 0.
static std::string Json(bool v) { return v ? "true" : "false"; }
// Quotes and backslashes get a backslash in front, and a newline becomes the two characters \n.
// Every other character, control characters included, is copied as it is.
static std::string Json(const char* s) {
    std::string r = "\"";
    for (const char* p = s; *p; ++p) {
        if (*p == '"' || *p == '\\') r += '\\';
        if (*p == '\n')
            r += "\\n";
        else
            r += *p;
    }
    return r + "\"";
}
template <class T, class Blade>
static std::string Json(const CDynamicMultivector<T, Blade>& A) {
    // A multivector becomes a list of [id, value] pairs in its stored coefficient order. The
    // r.size() > 1 test tells whether a pair has already been written, since r holds only "["
    // before the first one. Two terms give [[3,1.0],[5,-2.0]].
    std::string r = "[";
    for (const auto& e : A.coefficients) r += (r.size() > 1 ? ",[" : "[") + Json(e.id) + "," + Json(e.value) + "]";
    return r + "]";
}
template <class Blade>
static std::string Json(const CBladeMask<Blade>& m) {
    std::string r = "[";
    // Members appear in the order ForEach visits them. An empty mask gives [].
    m.ForEach([&](std::uint32_t id) { r += (r.size() > 1 ? "," : "") + Json(id); });
    return r + "]";
}
template <class T>
static std::string Json(const Qel::CMatrix<T>& M) {
    std::string r = "[";
    // The matrix is written one list per row, row by row. A matrix with no rows gives [].
    for (std::uint64_t i = 0; i < M.Rows(); ++i) {
        r += i ? ",[" : "[";
        for (std::uint64_t j = 0; j < M.Cols(); ++j) r += (j ? "," : "") + Json(M(i, j));
        r += "]";
    }
    return r + "]";
}
// A 3-D array as nested lists, outermost extent first.
template <class T>
static std::string Json(const Qel::CArray<T>& O) {
    // Any array that is not 3-D is written as an empty list.
    if (O.ndims != 3) return "[]";
    const auto& e = O.extents;
    std::string r = "[";
    // k walks data in storage order, so the last extent varies fastest. Extents 2, 1, 3 read
    // data[0..2] into the first row of the first block and data[3..5] into the first row of the
    // second.
    std::uint64_t k = 0;
    for (std::uint64_t i = 0; i < e[0]; ++i) {
        r += i ? ",[" : "[";
        for (std::uint64_t j = 0; j < e[1]; ++j) {
            r += j ? ",[" : "[";
            for (std::uint64_t l = 0; l < e[2]; ++l) r += (l ? "," : "") + Json(O.data[k++]);
            r += "]";
        }
        r += "]";
    }
    return r + "]";
}
template <class V>
static std::string Json(const std::vector<V>& v) {
    // The element overload is picked by element type. Ids use the uint32 overload, and a vector of
    // multivectors nests the pair lists.
    std::string r = "[";
    for (const auto& x : v) r += (r.size() > 1 ? "," : "") + Json(x);
    return r + "]";
}

// One line: the build, the routine, its inputs (a JSON object body) and the
// result of call(body), or {"error": text} when it throws.
static void WriteRecord(int n, unsigned s, bool integer, const char* routine, const std::string& inputs,
                        std::string (*call)(const void*), const void* body) {
    // The routine runs behind a plain function pointer with a void* argument, so one non-template
    // function writes the record for every lambda type.
    std::string result;
    try {
        result = call(body);
    } catch (const std::exception& e) {
        // A routine that throws a std::exception is recorded as an object holding its message.
        // Anything not derived from std::exception is not caught here and ends the program.
        result = "{\"error\":" + Json(e.what()) + "}";
    }
    // Each line holds N and S from the blade type and T as "int64" for integral coefficients, else
    // "float64". The inputs are spliced in as an object body and the result as raw JSON text.
    std::fprintf(out, "{\"N\":%d,\"S\":%u,\"T\":\"%s\",\"fn\":\"%s\",\"in\":{%s},\"out\":%s}\n", n, s,
                 integer ? "int64" : "float64", routine, inputs.c_str(), result.c_str());
}
template <class T, class Blade, class Body>
static void Record(const char* routine, const std::string& inputs, const Body& body) {
    // The captureless lambda converts to the function pointer and casts the void* back to the
    // caller's Body. This is sound because WriteRecord calls it before Record returns, while body
    // is still alive.
    WriteRecord(
        Blade::dimension, Blade::signature, std::is_integral_v<T>, routine, inputs,
        [](const void* b) -> std::string { return (*static_cast<const Body*>(b))(); }, &body);
}

// One build of the library for a coefficient type and blade type. Its single rng feeds every
// input, so the call order in Run fixes which inputs each record sees.
template <class T, class Blade>
struct Build {
    using MV = CDynamicMultivector<T, Blade>;
    using Mask = CBladeMask<Blade>;
    // Picks integer or floating inputs at compile time. It also keeps the double-only Inverse out
    // of the int64 builds.
    static constexpr bool kInt = std::is_integral_v<T>;
    // Blade ids are drawn modulo this count, so every drawn id lies in 0..kCount-1.
    static constexpr std::uint32_t kCount = Blade::count;
    Rng rng;

    // Integers come out in -9..9, 19 values. Doubles come out in -10.000..10.000 in steps of
    // 0.001: a draw of 20000 gives (20000 - 10000) / 1000 = 10.0.
    T Value() {
        if constexpr (kInt)
            return T(rng.Next() % 19) - 9;
        else
            return (double(rng.Next() % 20001) - 10000.0) / 1000.0;
    }
    // Sets k drawn ids. Ids can repeat, and a repeat is passed to SetValue again, so the result
    // can hold fewer than k distinct ids.
    MV Random(std::uint32_t k) {
        MV A;
        for (std::uint32_t i = 0; i < k; ++i) {
            // Two draws in one call's arguments would come in the order the
            // compiler picks, which differs between targets: draw in statements.
            const std::uint32_t id = rng.Next() % kCount;
            A.SetValue(Value(), id);
        }
        return A;
    }
    MV Vector() {
        MV v;
        // Sets id 1 << i for each i below the dimension, giving one drawn value per basis vector.
        // An N = 3 build sets ids 1, 2 and 4.
        for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(Blade::dimension); ++i) v.SetValue(Value(), 1u << i);
        return v;
    }
    static MV Single(std::uint32_t id, T v) {
        MV x;
        x.SetValue(v, id);
        return x;
    }
    static Mask MaskOf(const Ids& ids) {
        Mask m;
        // The mask is cleared first, and repeated ids in the list are inserted again.
        m.Clear();
        for (auto i : ids) m.Insert(i);
        return m;
    }
    Ids RandomIds(std::uint32_t k) {
        Ids ids;
        // Ids are drawn independently, so the list may repeat an id. The caller records the list
        // as drawn, repeats included.
        for (std::uint32_t i = 0; i < k; ++i) ids.push_back(rng.Next() % kCount);
        return ids;
    }
    // Takes its argument by value, so pruning never touches the caller's multivector.
    static MV Pruned(MV x) {
        x.Prune();
        return x;
    }

    // The blade rules, pair by pair: every pair for N <= 6, a sample above.
    void Pairs() {
        // Small builds are checked on every ordered pair. Above dimension 6 the check uses 1500
        // random pairs, whose ids are drawn from the shared sequence.
        const bool all = Blade::dimension <= 6;
        const std::uint32_t n = all ? kCount * kCount : 1500;
        for (std::uint32_t i = 0; i < n; ++i) {
            // In the exhaustive case i walks the pairs row by row: a = i / kCount, b = i % kCount.
            const std::uint32_t a = all ? i / kCount : rng.Next() % kCount, b = all ? i % kCount : rng.Next() % kCount;
            Record<T, Blade>("pair", "\"a\":" + Json(a) + ",\"b\":" + Json(b), [&] {
                std::string r = "{";
                const auto rule = [&](const char* name, auto pair, auto policy) {
                    using Rule = decltype(policy);
                    // Sentinel values, so an output a routine never writes shows up in the record
                    // or fails the agreement checks below.
                    int sign = 7, term_sign = 7;
                    std::uint32_t result = 12345;
                    // The per-pair function is the reference. Term, PairProduct and the sign-mask
                    // parity are three other forms of the same rule, each compared against it.
                    const bool valid = pair(sign, result, a, b);
                    // Term takes a's reorder mask precomputed, in the same way the accumulation
                    // loops can pass it.
                    const bool term = Rule::template Term<Blade>(a, Blade::ReorderMask(a), b, term_sign);
                    int pair_sign = 7;
                    std::uint32_t pair_result = 12345;
                    const bool generic = Blade::template PairProduct<Rule>(pair_sign, pair_result, a, b);
                    // The sign as the parity of b's bits selected by the rule's mask for a.
                    const int mask_sign = Blade::Parity(b & Rule::template SignMask<Blade>(a));
                    // Every form of the rule agrees with the per-pair function.
                    CHECK(term == valid && Rule::Valid(a, b) == valid && generic == valid);
                    // Signs are compared only for valid pairs. For an invalid pair, the sign and
                    // result are still written as the per-pair function left them.
                    if (valid) CHECK(term_sign == sign && pair_sign == sign && mask_sign == sign);
                    r += std::string(r.size() > 1 ? "," : "") + "\"" + name + "\":[" + Json(valid) + "," +
                         Json(result) + "," + Json(sign) + "]";
                };
                rule("gp", Blade::GeometricProduct, GP{});
                rule("op", Blade::OuterProduct, OP{});
                rule("ip", Blade::InnerProduct, IP{});
                // BladeParity and Parity must agree on the common bits of a and b.
                CHECK(Blade::BladeParity(a & b) == Blade::Parity(a & b));
                return r + ",\"reorder\":" + Json(Blade::ReorderSign(a, b)) +
                       ",\"metric\":" + Json(Blade::MetricSign(a, b)) + "}";
            });
        }
        for (std::uint32_t id = 0; id < kCount; ++id)
            Record<T, Blade>("blade_signs", "\"id\":" + Json(id), [&] {
                // Reverse and conjugation signs are written for every id, independent of the pairs
                // drawn above.
                return "[" + Json(Blade::ReverseSign(id)) + "," + Json(Blade::ConjugateSign(id)) + "]";
            });
        // Takes no inputs, so the record's "in" object is empty.
        Record<T, Blade>("pseudoscalar_square_sign", "", [] { return Json(PseudoscalarSquareSign<Blade>()); });
    }

    void Masks() {
        for (int round = 0; round < 3; ++round) {
            // Rounds draw 0, 5 and 10 ids, so the first round checks the empty mask.
            const Ids ids = RandomIds(round * 5);
            const Mask m = MaskOf(ids);
            Record<T, Blade>("mask", "\"ids\":" + Json(ids), [&] {
                std::string r = "{\"count\":" + Json(m.Count()) + ",\"members\":" + Json(m) + ",\"index\":[";
                for (std::uint32_t id = 0; id < kCount; ++id) {
                    // A non-member's index is written as GetIndex left it, the sentinel if it was
                    // not written, so the module's value for that case is compared too.
                    std::uint32_t index = 12345;
                    const bool member = m.GetIndex(index, id);
                    // GetIndex's membership answer must match Contains for every id.
                    CHECK(member == m.Contains(id));
                    r += (id ? ",[" : "[") + Json(member) + "," + Json(index) + "]";
                }
                return r + "]}";
            });
        }
    }

    // The multivector's own members, each against the module function that
    // does the same thing (or, where none exists, the rule stated in the test).
    void Members(const MV& A, const MV& B) {
        const std::string ab = "\"a\":" + Json(A) + ",\"b\":" + Json(B);
        // One id and one value per call, shared by the SetValue, AddTerm, Find, GetValue and
        // IsZeroValue records.
        const std::uint32_t id = rng.Next() % kCount;
        const T v = Value();
        const std::string idv = "\"a\":" + Json(A) + ",\"id\":" + Json(id) + ",\"v\":" + Json(v);
        Record<T, Blade>("SetValue", idv, [&] {
            MV x(A);
            // SetValue is required to report success for any id in range.
            CHECK(x.SetValue(v, id));
            return Json(x);
        });
        Record<T, Blade>("AddTerm", idv, [&] {
            MV x(A);
            CHECK(x.AddTerm(v, id));
            return Json(Pruned(x));
        });
        Record<T, Blade>("Find", idv, [&] {
            const T* p = A.Find(id);
            // An id A does not store is written as JSON null.
            return p ? Json(*p) : std::string("null");
        });
        Record<T, Blade>("GetValue", idv, [&] { return Json(A.GetValue(id)); });
        Record<T, Blade>("IsZeroValue", idv, [&] { return Json(A.IsZeroValue(v)); });
        Record<T, Blade>("SetZero", "\"a\":" + Json(A), [&] {
            MV x(A);
            x.SetZero();
            return Json(x);
        });
        Record<T, Blade>("Reset", "\"a\":" + Json(A), [&] {
            MV x(A);
            x.Reset();
            return Json(x);
        });
        Record<T, Blade>("Prune", "\"a\":" + Json(A), [&] { return Json(Pruned(A)); });
        Record<T, Blade>("IsZero", "\"a\":" + Json(A), [&] { return Json(A.IsZero()); });
        Record<T, Blade>("operator-=", ab, [&] {
            MV x(A);
            x -= B;
            return Json(Pruned(x));
        });
        Record<T, Blade>("AddTerms", ab, [&] {
            MV x(A);
            x.AddTerms(B);
            return Json(Pruned(x));
        });
        Record<T, Blade>("ApplyReverse", "\"a\":" + Json(A), [&] {
            MV x(A);
            x.ApplyReverse();
            return Json(Pruned(x));
        });
        Record<T, Blade>("ApplyConjugate", "\"a\":" + Json(A), [&] {
            MV x(A);
            x.ApplyConjugate();
            return Json(Pruned(x));
        });
        // Recorded both with stored zeros included and with them left out.
        for (bool only_nonzero : {false, true})
            Record<T, Blade>("GetBladeMask", "\"a\":" + Json(A) + ",\"only_nonzero\":" + Json(only_nonzero), [&] {
                Mask m;
                GetBladeMask(m, A, only_nonzero);
                return Json(m);
            });

        // The term and blade accumulators, driven in the products' loop
        // order (A outer, B inner), give the products bit for bit.
        const auto by_terms = [&](auto term) {
            MV r;
            for (const auto& x : A.coefficients)
                for (const auto& y : B.coefficients) (r.*term)(x.value, x.id, y.value, y.id);
            return Json(Pruned(r));
        };
        Record<T, Blade>("AccumulateTermGP", ab, [&] { return by_terms(&MV::AccumulateTermGP); });
        Record<T, Blade>("AccumulateTermOP", ab, [&] { return by_terms(&MV::AccumulateTermOP); });
        Record<T, Blade>("AccumulateTermIP", ab, [&] { return by_terms(&MV::AccumulateTermIP); });
        const auto by_blades = [&](auto blade) {
            MV r;
            // Adds one term of A against all of B at a time, in A's stored order.
            for (const auto& x : A.coefficients) (r.*blade)(x.value, x.id, B);
            return Json(Pruned(r));
        };
        Record<T, Blade>("AccumulateBladeGP", ab, [&] { return by_blades(&MV::AccumulateBladeGP); });
        Record<T, Blade>("AccumulateBladeOP", ab, [&] { return by_blades(&MV::AccumulateBladeOP); });
        Record<T, Blade>("AccumulateBladeIP", ab, [&] { return by_blades(&MV::AccumulateBladeIP); });
        const auto conj_right = [&](auto member) {
            MV r;
            (B.*member)(r, A);
            return Json(Pruned(r));
        };
        Record<T, Blade>("AccumulateGPConjugateRight", ab, [&] { return conj_right(&MV::AccumulateGPConjugateRight); });
        Record<T, Blade>("AccumulateIPConjugateRight", ab, [&] { return conj_right(&MV::AccumulateIPConjugateRight); });
        Record<T, Blade>("AccumulateOPConjugateRight", ab, [&] { return conj_right(&MV::AccumulateOPConjugateRight); });
    }

    void Unary(const MV& A) {
        const std::string a = "\"a\":" + Json(A);
        Record<T, Blade>("GetReverse", a, [&] { return Json(Pruned(GetReverse(A))); });
        Record<T, Blade>("GetConjugate", a, [&] { return Json(Pruned(GetConjugate(A))); });
        // k runs one past the top grade, so the record also shows a projection onto a grade no
        // blade has.
        for (std::uint32_t k = 0; k <= static_cast<std::uint32_t>(Blade::dimension) + 1; ++k)
            Record<T, Blade>("GetGradeProjection", a + ",\"k\":" + Json(k),
                             [&] { return Json(Pruned(GetGradeProjection(A, k))); });
        Record<T, Blade>("GetDual", a, [&] {
            // The draw happens inside the recorded body. It still advances the shared sequence for
            // every record that follows.
            MV r = Random(2);  // previous entries are dropped
            GetDual(r, A);
            return Json(Pruned(r));
        });
        Record<T, Blade>("GetLeftDual", a, [&] { return Json(Pruned(GetLeftDual(A))); });
        Record<T, Blade>("GetComplement", a, [&] { return Json(Pruned(GetComplement(A))); });
        Record<T, Blade>("GetScalar", a, [&] { return Json(GetScalar(A)); });
        Record<T, Blade>("GetMagnitudeSquared", a, [&] { return Json(GetMagnitudeSquared(A)); });
        Record<T, Blade>("GetMagnitude", a, [&] { return Json(static_cast<double>(GetMagnitude(A))); });
        // The divisor is 3 or -3, chosen by a draw, and never zero.
        const T s = Value() == T(0) ? T(3) : T(-3);
        Record<T, Blade>("operator/", a + ",\"s\":" + Json(s), [&] { return Json(A / s); });
    }

    void Products(const MV& A, const MV& B) {
        const std::string ab = "\"a\":" + Json(A) + ",\"b\":" + Json(B);
        const auto product = [&](auto routine) {
            // Each product draws three fresh terms for r before writing into it, so every product
            // record shows that old entries do not leak into the result.
            MV r = Random(3);  // a result that held entries is zeroed first
            routine(r, A, B);
            return Json(Pruned(r));
        };
        Record<T, Blade>("GeometricProduct", ab, [&] { return product([](auto&... x) { GeometricProduct(x...); }); });
        Record<T, Blade>("OuterProduct", ab, [&] { return product([](auto&... x) { OuterProduct(x...); }); });
        Record<T, Blade>("InnerProduct", ab, [&] { return product([](auto&... x) { InnerProduct(x...); }); });
        Record<T, Blade>("VersorProduct", ab, [&] { return product([](auto&... x) { VersorProduct(x...); }); });
        Record<T, Blade>("ScalarProduct", ab, [&] {
            T s;
            ScalarProduct(s, A, B);
            return Json(s);
        });
        // All four combinations of the two operand flags are recorded for each involuted product.
        for (bool fa : {false, true})
            for (bool fb : {false, true}) {
                const std::string in = ab + ",\"fa\":" + Json(fa) + ",\"fb\":" + Json(fb);
                const auto involuted = [&](auto routine) {
                    MV r = Random(3);
                    routine(r, A, fa, B, fb);
                    return Json(Pruned(r));
                };
// The routine's name, stringized, is also the record's routine field.
#define QEL_CHECK_INVOLUTED(NAME) \
    Record<T, Blade>(#NAME, in, [&] { return involuted([](auto&... x) { NAME(x...); }); });
                QEL_CHECK_INVOLUTED(GeometricProductRev)
                QEL_CHECK_INVOLUTED(InnerProductRev)
                QEL_CHECK_INVOLUTED(OuterProductRev)
                QEL_CHECK_INVOLUTED(GeometricProductConj)
                QEL_CHECK_INVOLUTED(InnerProductConj)
                QEL_CHECK_INVOLUTED(OuterProductConj)
#undef QEL_CHECK_INVOLUTED
                // The pruning form, into a fresh result, matches the module's path.
                Record<T, Blade>("InvolutedProductPruned<GP,RevSign>", in, [&] {
                    // Unlike the other products, this result starts empty with no drawn terms, the
                    // way the module calls it.
                    MV r;
                    InvolutedProductPruned<GP, RevSign>(r, A, fa, B, fb);
                    return Json(r);
                });
            }
    }

    void Prediction(const MV& A) {
        // One set of three ids serves as the mask X for every prediction record below.
        const Ids xids = RandomIds(3);
        const Mask X = MaskOf(xids);
        for (bool ltr : {true, false}) {
            const std::string in = "\"a\":" + Json(A) + ",\"x\":" + Json(xids) + ",\"ltr\":" + Json(ltr);
            // The single-blade accumulators run once for each blade A stores, in its stored order.
            for (const auto& e : A.coefficients) {
                const std::string bin = "\"b\":" + Json(e.id) + ",\"x\":" + Json(xids) + ",\"ltr\":" + Json(ltr);
                const auto one = [&](auto accumulate) {
                    Mask m;
                    m.Clear();
                    accumulate(m, e.id, X, ltr);
                    return Json(m);
                };
                Record<T, Blade>("AccumulateBladeMaskGP", bin,
                                 [&] { return one([](auto&... x) { AccumulateBladeMaskGP(x...); }); });
                Record<T, Blade>("AccumulateBladeMaskIP", bin,
                                 [&] { return one([](auto&... x) { AccumulateBladeMaskIP(x...); }); });
                Record<T, Blade>("AccumulateBladeMaskOP", bin,
                                 [&] { return one([](auto&... x) { AccumulateBladeMaskOP(x...); }); });
            }
            // Each prediction is recorded with and without the complete flag, for each direction.
            for (bool complete : {false, true}) {
                const std::string cin = in + ",\"complete\":" + Json(complete);
                const auto predict = [&](auto routine) {
                    Mask m;
                    routine(m, A, X, ltr, complete);
                    return Json(m);
                };
                Record<T, Blade>("PredictBladeMask_GP", cin,
                                 [&] { return predict([](auto&... x) { PredictBladeMask_GP(x...); }); });
                Record<T, Blade>("PredictBladeMask_IP", cin,
                                 [&] { return predict([](auto&... x) { PredictBladeMask_IP(x...); }); });
                Record<T, Blade>("PredictBladeMask_OP", cin,
                                 [&] { return predict([](auto&... x) { PredictBladeMask_OP(x...); }); });
            }
        }
        for (const auto& e : A.coefficients) {
            const std::string in = "\"b\":" + Json(e.id) + ",\"c\":" + Json(xids);
            // Records the inverse mask for each stored blade of A against the same three ids.
            Record<T, Blade>("AccumulateInverseBladeMask<IP>", in, [&] {
                Mask m;
                m.Clear();
                AccumulateInverseBladeMask<IP>(m, e.id, X);
                return Json(m);
            });
        }
    }

    void Matrices(const MV& A, const MV& B) {
        // Three id lists, drawn in this order: the columns, the rows and the set passed to the
        // masked forms.
        const Ids cols = RandomIds(4), rows = RandomIds(4), aset = RandomIds(3);
        const Mask C = MaskOf(cols), R = MaskOf(rows), S = MaskOf(aset);
        const std::string sets = "\"cols\":" + Json(cols) + ",\"rows\":" + Json(rows);
        const char* names[] = {"id", "rev", "conj"};
        for (bool ltr : {true, false})
            for (int li = 0; li < 3; ++li)
                for (int ri = 0; ri < 3; ++ri) {
                    // Indices 0, 1 and 2 are cast to EInvolution, and names[li] labels the value
                    // li casts to. The records name the involutions by those labels.
                    const auto L = static_cast<EInvolution>(li), Rt = static_cast<EInvolution>(ri);
                    const std::string in = "\"a\":" + Json(A) + "," + sets + ",\"ltr\":" + Json(ltr) +
                                           ",\"left\":" + Json(names[li]) + ",\"right\":" + Json(names[ri]);
                    const std::string masked = in + ",\"aset\":" + Json(aset);
                    const auto plain = [&](auto build) {
                        Qel::CMatrix<T> M;
                        build(M, A, C, R, ltr, L, Rt);
                        return Json(M);
                    };
                    const auto with_set = [&](auto build) {
                        Qel::CMatrix<T> M;
                        build(M, A, S, C, R, ltr, L, Rt);
                        return Json(M);
                    };
                    Record<T, Blade>("EvalProductMatrix_GP", in,
                                     [&] { return plain([](auto&... x) { EvalProductMatrix_GP(x...); }); });
                    Record<T, Blade>("EvalProductMatrix_IP", in,
                                     [&] { return plain([](auto&... x) { EvalProductMatrix_IP(x...); }); });
                    Record<T, Blade>("EvalProductMatrix_OP", in,
                                     [&] { return plain([](auto&... x) { EvalProductMatrix_OP(x...); }); });
                    Record<T, Blade>("EvalProductMatrix_GP_masked", masked,
                                     [&] { return with_set([](auto&... x) { EvalProductMatrix_GP(x...); }); });
                    Record<T, Blade>("EvalProductMatrix_IP_masked", masked,
                                     [&] { return with_set([](auto&... x) { EvalProductMatrix_IP(x...); }); });
                    Record<T, Blade>("EvalProductMatrix_OP_masked", masked,
                                     [&] { return with_set([](auto&... x) { EvalProductMatrix_OP(x...); }); });
                }
        // The stacked form: B shares A's blades (a blade A stores but B lacks is refused).
        MV B2(A);
        // B2 keeps A's ids and gets fresh values in A's stored order.
        for (auto& e : B2.coefficients) e.value = Value();
        const std::vector<MV> list = {A, B2, B};
        for (bool ltr : {true, false}) {
            const std::string in = "\"list\":" + Json(list) + "," + sets + ",\"ltr\":" + Json(ltr);
            const auto stacked = [&](auto build) {
                Qel::CMatrix<T> M;
                build(M, list, C, R, ltr);
                return Json(M);
            };
            Record<T, Blade>("EvalProductMatrixArray_GP", in,
                             [&] { return stacked([](auto&... x) { EvalProductMatrixArray_GP(x...); }); });
            Record<T, Blade>("EvalProductMatrixArray_IP", in,
                             [&] { return stacked([](auto&... x) { EvalProductMatrixArray_IP(x...); }); });
            Record<T, Blade>("EvalProductMatrixArray_OP", in,
                             [&] { return stacked([](auto&... x) { EvalProductMatrixArray_OP(x...); }); });
        }
        // The product tensor by product name (an unknown name is refused), with
        // each involution on each operand in turn.
        const Ids bids = RandomIds(3);
        const Mask TB = MaskOf(bids);
        // "xp" is the unknown name, so its records hold the refusal's error text.
        for (const char* product : {"gp", "ip", "op", "xp"})
            for (bool ltr : {true, false})
                for (int k = 0; k < 3; ++k) {
                    // The involutions rotate over k: k = 0 gives left id, right rev, column conj;
                    // k = 1 gives rev, conj, id; k = 2 gives conj, id, rev. Each involution sits
                    // on each operand once.
                    const int kr = (k + 1) % 3, kc = (k + 2) % 3;
                    const std::string in = "\"product\":" + Json(product) + ",\"a\":" + Json(aset) +
                                           ",\"b\":" + Json(bids) + ",\"c\":" + Json(cols) + ",\"ltr\":" + Json(ltr) +
                                           ",\"left\":" + Json(names[k]) + ",\"right\":" + Json(names[kr]) +
                                           ",\"cinv\":" + Json(names[kc]);
                    Record<T, Blade>("EvalProductTensor", in, [&] {
                        Qel::CArray<T> O;
                        EvalProductTensor(O, product, S, TB, C, ltr, static_cast<EInvolution>(k),
                                          static_cast<EInvolution>(kr), static_cast<EInvolution>(kc));
                        return Json(O);
                    });
                }
        Record<T, Blade>("EvalProductMatrix_Reverse", "\"ids\":" + Json(cols), [&] {
            Qel::CMatrix<T> M;
            EvalProductMatrix_Reverse(M, C);
            return Json(M);
        });
        Record<T, Blade>("EvalProductMatrix_Conjugate", "\"ids\":" + Json(cols), [&] {
            Qel::CMatrix<T> M;
            EvalProductMatrix_Conjugate(M, C);
            return Json(M);
        });
        Record<T, Blade>("ToMatrix", "\"a\":" + Json(A) + ",\"ids\":" + Json(cols), [&] {
            Qel::CMatrix<T> M;
            ToMatrix(M, A, C);
            return Json(M);
        });
        Record<T, Blade>("CopyStoredColumn", "\"list\":" + Json(std::vector<MV>{A, B}) + ",\"ids\":" + Json(cols), [&] {
            Qel::CMatrix<T> M;
            M.SetSize(cols.size(), 2);  // as the module sizes it: repeated ids leave zero rows
            // Every entry starts at 0, so rows no stored coefficient reaches read 0 in the record.
            std::fill(M.data.begin(), M.data.end(), T(0));
            CopyStoredColumn(M, 0, A, C);
            CopyStoredColumn(M, 1, B, C);
            return Json(M);
        });
        Record<T, Blade>("ToMultivector", "\"a\":" + Json(A) + ",\"ids\":" + Json(cols), [&] {
            // A round trip: A to a matrix over cols and back to a multivector. It shows what
            // survives when cols lacks some of A's ids.
            Qel::CMatrix<T> M;
            ToMatrix(M, A, C);
            MV X;
            ToMultivector(X, M, C);
            return Json(Pruned(X));
        });
    }

    void Algorithms(const MV& blade, const MV& versor, const MV& A) {
        // Each routine is recorded on a 2-blade, on a product of two vectors, and on a random
        // multivector.
        for (const MV* x : std::initializer_list<const MV*>{&blade, &versor, &A}) {
            const std::string in = "\"a\":" + Json(*x);
            // The general Inverse is recorded for double builds only. The int64 builds record the
            // modular Inverse in Modular.
            if constexpr (!kInt)
                Record<T, Blade>("Inverse", in, [&] {
                    MV X;
                    const std::int32_t status = Inverse(X, *x);
                    return "[" + Json(status) + "," + Json(Pruned(X)) + "]";
                });
            Record<T, Blade>("InverseBlade", in, [&] { return Json(Pruned(InverseBlade(*x))); });
            Record<T, Blade>("PseudoInverseBlade", in, [&] { return Json(Pruned(PseudoInverseBlade(*x))); });
            Record<T, Blade>("FactorizeBlade", in, [&] { return Json(FactorizeBlade(*x)); });
            Record<T, Blade>("FactorizeVersor", in, [&] {
                // The tolerance is 0 for integer coefficients and 1e-06 for doubles.
                const auto f = FactorizeVersor(*x, kInt ? T(0) : T(1e-06), 64u);
                return "[" + Json(f.first) + "," + Json(f.second) + "]";
            });
        }
        // A fresh random vector to join and meet with the blade.
        const MV v = Vector();
        const std::string ab = "\"a\":" + Json(blade) + ",\"b\":" + Json(v);
        Record<T, Blade>("Join", ab, [&] { return Json(Pruned(Join(blade, v))); });
        Record<T, Blade>("Meet", ab, [&] { return Json(Pruned(Meet(blade, v))); });
        const std::string an = "\"a\":" + Json(A) + ",\"n\":" + Json(blade);
        Record<T, Blade>("ProjectUnsafe", an, [&] { return Json(Pruned(ProjectUnsafe(A, blade))); });
        Record<T, Blade>("Project", an, [&] { return Json(Pruned(Project(A, blade))); });
        Record<T, Blade>("Reject", an, [&] { return Json(Pruned(Reject(A, blade))); });
        const std::vector<MV> list = {A, v};
        const std::string ln = "\"list\":" + Json(list) + ",\"n\":" + Json(blade);
        Record<T, Blade>("Project_vec", ln, [&] {
            std::vector<MV> r;
            Project(r, blade, list);
            return Json(r);
        });
        Record<T, Blade>("Reject_vec", ln, [&] {
            std::vector<MV> r;
            Reject(r, blade, list);
            return Json(r);
        });
    }

    // The int64 builds' modular routines.
    void Modular(const MV& A, const MV& B) {
        if constexpr (kInt) {
            MV wide(B);  // coefficients beyond 2^32 take the reduced-operand path
            // With values of magnitude at most 9, the product stays below about 9.0e14, far inside
            // int64.
            for (auto& e : wide.coefficients) e.value = e.value * T(1000000007) * T(99991);
            // A small modulus and one just below 2^32, each used with B and with the wide copy.
            for (std::int64_t m : {std::int64_t(7), std::int64_t(4294967291)})
                for (const MV* b : std::initializer_list<const MV*>{&B, &wide}) {
                    const std::string in = "\"a\":" + Json(A) + ",\"b\":" + Json(*b) + ",\"m\":" + Json(m);
                    Record<T, Blade>("GeometricProductMod", in, [&] {
                        MV r = Random(2);
                        GeometricProductMod(r, A, *b, m);
                        return Json(Pruned(r));
                    });
                    // Built once per modulus and operand pair, and shared by both accumulator
                    // records.
                    const Qel::CHalfRangeModulus h(m);
                    Record<T, Blade>("AccumulateBladeGPMod", in, [&] {
                        MV r;
                        {
                            // The accumulator is scoped to the block, so it is stored into r and
                            // destroyed before r is written out.
                            DenseAccumulator<T, Blade> acc(r);
                            for (const auto& e : A.coefficients) AccumulateBladeGPMod(acc, e.value, e.id, *b, h);
                            acc.Store(r);
                        }
                        return Json(Pruned(r));
                    });
                    Record<T, Blade>("AccumulateTermGPMod", in, [&] {
                        MV r;
                        {
                            DenseAccumulator<T, Blade> acc(r);
                            for (const auto& x : A.coefficients)
                                for (const auto& y : b->coefficients)
                                    AccumulateTermGPMod(acc, x.value, x.id, y.value, y.id, h);
                            acc.Store(r);
                        }
                        return Json(Pruned(r));
                    });
                    Record<T, Blade>("ReduceHalfRange", "\"a\":" + Json(*b) + ",\"m\":" + Json(m), [&] {
                        MV r(*b);
                        ReduceHalfRange(r, m);
                        return Json(Pruned(r));
                    });
                    Record<T, Blade>("Inverse_mod", "\"a\":" + Json(*b) + ",\"m\":" + Json(m), [&] {
                        MV X;
                        const std::int32_t status = Inverse(X, *b, m);
                        return "[" + Json(status) + "," + Json(Pruned(X)) + "]";
                    });
                }
        } else {
            (void)A;
            (void)B;
        }
    }

    void Run() {
        Pairs();
        Masks();
        // At most eight draws per operand, fewer when the build has fewer blades.
        const std::uint32_t k = kCount < 8 ? kCount : 8;
        MV A = Random(k), B = Random(k), Z = Random(k);
        // Stored zeros and, in the double builds, values within the tolerance.
        Z.SetValue(T(0), rng.Next() % kCount);
        if constexpr (!kInt) Z.SetValue(4e-13, rng.Next() % kCount);
        // Twice kCount draws, so most blades are likely present, with repeats.
        const MV dense = Random(kCount * 2);
        // Member checks run on A and on the multivector with stored zeros, each against B.
        for (const MV* x : std::initializer_list<const MV*>{&A, &Z}) Members(*x, B);
        for (const MV* x : std::initializer_list<const MV*>{&A, &Z, &dense}) Unary(*x);
        Products(A, B);
        // Products run on both orders of Z and dense, so stored zeros appear on each side.
        Products(Z, dense);
        Products(dense, Z);
        Prediction(A);
        Matrices(A, B);
        Matrices(Z, dense);
        const MV v1 = Vector(), v2 = Vector();
        MV blade, versor;
        // blade is the outer product of two vectors; versor is their geometric product.
        OuterProduct(blade, v1, v2);
        GeometricProduct(versor, v1, v2);
        Algorithms(blade, versor, A);
        // A second pass with a vector as the blade and the random A in the versor slot.
        Algorithms(v1, A, dense);
        Modular(A, B);
        Modular(dense, Z);
    }
};

template <class T, int N, unsigned S>
static void RunBuild(std::uint64_t seed) {
    // Aggregate initialization sets rng.s to the seed.
    Build<T, CBlade<N, S>> build{{seed}};
    build.Run();
}

int main() {
    const char* path = std::getenv("VORN_ENTRY_POINTS_OUT");
    // Missing or unwritable output ends the run with status 1 before any build runs.
    if (!path || !(out = std::fopen(path, "w"))) {
        std::printf("set VORN_ENTRY_POINTS_OUT to a writable file\n");
        return 1;
    }
    // The modules' builds, X(T, N, S) each, as the test that compiles this
    // program found them; each build's inputs are seeded from its N and S.
#define X(T, N, S) RunBuild<T, N, S>(1000 * (N) + (S) + (std::is_integral_v<T> ? 500 : 0));
    // Expands to one RunBuild call per build, in the order the list gives them.
    VORN_CHECK_BUILDS
#undef X
    std::fclose(out);
    // The file is closed before the verdict. "ok" is printed only when every CHECK in every build
    // held.
    return Verdict();
}
