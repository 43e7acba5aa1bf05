// Runs the fuzz target (piz/fuzz/fuzz_piz.cpp) once on each file named, as
// libFuzzer would, without libFuzzer: every input is decoded by the decoder
// and by the byte-wise reference, which must agree (the target aborts with
// "mismatch" where they do not). Prints "ok" at the end; the target's own
// line, "restart: ...", follows on stderr at exit. scripts/platforms.sh runs
// it on each target over the fuzz seeds and regressions.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::FILE* f = std::fopen(argv[i], "rb");
        if (!f) {
            std::printf("cannot open %s\n", argv[i]);
            return 2;
        }
        std::vector<std::uint8_t> data;
        std::uint8_t buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
        std::fclose(f);
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    std::printf("ok\n");
    return 0;
}
