// Times Qel::GA::Inverse of double multivectors in dimension 10, which no
// double module offers, for bench/bench_inverse.py. For each case it writes
// the system matrix and the computed inverse (over the closure, in ascending
// id order) so that the script can time numpy.linalg.solve on the same matrix
// and compare the solutions.
// Usage: inverse_large OUT_DIR ID_BITS [ID_BITS...]: one case per ID_BITS,
// a random multivector on every id below 2^ID_BITS (closure of that size).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "ga/inverse.hpp"

using Blade = Qel::GA::CBlade<10, 0>;
using MV = Qel::GA::CDynamicMultivector<double, Blade>;

static void Write(const std::string& path, const double* data, std::size_t count) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, sizeof(double), count, f) != count) std::perror(path.c_str());
    if (f) std::fclose(f);
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string out = argv[1];
    std::mt19937_64 rng(12345);
    std::normal_distribution<double> normal;
    for (int i = 2; i < argc; ++i) {
        const unsigned bits = static_cast<unsigned>(std::stoul(argv[i]));
        MV a;
        for (std::uint32_t id = 0; id < (1u << bits); ++id) a.SetValue(normal(rng), id);

        Qel::GA::CBladeMask<Blade> start, K;
        Qel::GA::GetBladeMask(start, a, true);
        Qel::GA::PredictBladeMask_GP(K, a, start, true, true);
        Qel::CMatrix<double> M;
        Qel::GA::EvalProductMatrix_GP(M, a, K, K, K, true, Qel::GA::EInvolution::Id, Qel::GA::EInvolution::Id);

        double best = 1e300;
        MV x;
        int status = 0;
        for (int r = 0; r < 3; ++r) {
            MV result;
            const auto t0 = std::chrono::steady_clock::now();
            status = Qel::GA::Inverse(result, a);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (s < best) best = s;
            x = result;
        }
        std::vector<double> column;
        K.ForEach([&](std::uint32_t id) { column.push_back(x.Find(id) ? *x.Find(id) : 0.0); });
        Write(out + "/M" + argv[i] + ".bin", M.data.data(), M.data.size());
        Write(out + "/X" + argv[i] + ".bin", column.data(), column.size());
        std::printf("%u %llu %d %.9f\n", bits, static_cast<unsigned long long>(M.Rows()), status, best);
    }
    return 0;
}
