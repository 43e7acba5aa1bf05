// Decodes every chunk of a corpus file (written by make_corpus.py) with
// piz_decode and prints one line per chunk: its name and either the number
// of result bytes with a hash of them, or the kind and text of the error.
// scripts/platforms.sh runs it on each target and compares the lines with a
// native run's, so the words and every message must be the same everywhere.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "piz/chunk.hpp"
#include "piz/vector_output.hpp"

namespace {

using vorn::piz::VectorOutput;

// Reads the corpus's little-endian fields byte by byte, whatever the target's order.
struct Reader {
    const std::vector<std::uint8_t>& data;
    std::size_t at = 0;

    bool has(std::uint64_t n) const { return n <= data.size() - at; }
    std::uint64_t field(int n) {
        if (!has(std::uint64_t(n))) throw std::length_error("corpus file cut short");
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | data[at + std::size_t(i)];
        at += std::size_t(n);
        return v;
    }
    std::int32_t i32() { return std::int32_t(std::uint32_t(field(4))); }
    std::vector<std::uint8_t> bytes(std::uint64_t n) {
        if (!has(n)) throw std::length_error("corpus file cut short");
        std::vector<std::uint8_t> r(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
        at += std::size_t(n);
        return r;
    }
};

// 64-bit FNV-1a of the bytes, as 16 hex digits.
std::string hash_hex(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    std::string r(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4) r[std::size_t(i)] = "0123456789abcdef"[h & 15];
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: piz_corpus CORPUS_FILE\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    std::vector<std::uint8_t> data;
    std::uint8_t buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
    std::fclose(f);

    Reader in{data};
    std::size_t count = 0;
    try {
        while (in.has(1)) {
            const std::vector<std::uint8_t> name_bytes = in.bytes(in.field(4));
            const std::string name(name_bytes.begin(), name_bytes.end());
            const std::int32_t width = in.i32(), n_lines = in.i32();
            std::vector<std::int32_t> sizes(std::size_t(in.field(4)));
            for (auto& s : sizes) s = in.i32();
            // An exact-size copy of its own, as a caller would hand it over.
            const std::vector<std::uint8_t> chunk = in.bytes(in.field(8));
            VectorOutput out;
            std::string result;
            try {
                vorn::piz::piz_decode(chunk.data(), chunk.size(), width, n_lines, sizes, out);
                result = std::to_string(out.bytes.size()) + " bytes " + hash_hex(out.bytes);
            } catch (const std::invalid_argument& e) {
                result = std::string("invalid_argument: ") + e.what();
            } catch (const std::runtime_error& e) {
                result = std::string("runtime_error: ") + e.what();
            } catch (const std::bad_alloc&) {
                result = "bad_alloc";
            }
            std::printf("%s: %s\n", name.c_str(), result.c_str());
            ++count;
        }
    } catch (const std::length_error& e) {
        std::fprintf(stderr, "%s after %zu chunks\n", e.what(), count);
        return 2;
    }
    std::fprintf(stderr, "%zu chunks decoded\n", count);
    return 0;
}
