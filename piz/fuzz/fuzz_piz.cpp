// libFuzzer target for the decoder's native core. Byte 0 chooses the mode
// (byte 0 % 4) and, in bit 7, a variant:
//
//   0, chunk: bytes 1..7 give width and n_lines (16 bits each, so claims
//      reach far past the input), a channel count (1..8, byte 5) and their
//      sizes (0..3 each, bytes 6..7); the rest is the chunk for piz_decode.
//      Variant: n_lines is chosen so that the rest, cut to 2 g bytes, is a
//      stored chunk, and the result is checked against a sample-by-sample
//      interleave.
//   1, block: bytes 1..4 give n_raw (16 bits, or 31 in the variant), the rest
//      is a Huffman block.
//   2, built block: n_raw as in mode 1; bytes 5..7 give min_symbol, byte 8 a
//      number of 2-byte pairs that follow, each giving a count (1 + the
//      first byte, times 256 when bit 7 of the second is set) of symbols that
//      get the length in the second byte's low bits (mod 59), from
//      min_symbol on (the last is the run symbol); the rest is the stream,
//      its last 0..7 bits (byte 0 bits 3..5) padding. The table is written in
//      the format's packed form, so tables of tens of thousands of long codes
//      under one prefix are one mutation away.
//   3, encoded block: a sound code built from weights in the input and a
//      stream that encodes symbols taken from the input, damaged now and
//      then, so that the fast reader gets whole blocks (layout given with
//      SoundParams below). Variant: aimed at the edges of the fast reader's
//      table: lengths capped about its lookup width or its longest plain
//      code, Fibonacci weights, so that codes of every length up to the cap
//      meet under shared prefixes, and a run symbol always coded.
//
// Modes 1 to 3 decode the block with the production decoder and with the
// byte-wise reference: both must produce the same words or fail with the
// same message. At exit, one line gives the share of those blocks that the
// decoder's exact reader settled (the fast reader gave up, or did not take
// the table):
//
//   restart: N of M blocks decoded by the exact reader (P%), K more ended by the header or table
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "chunk.hpp"
#include "huffman.hpp"
#include "reference_huffman.hpp"
#include "vector_output.hpp"

namespace {

using vorn::piz::VectorOutput;

template <class F>
std::string outcome(F&& f) {
    try {
        f();
        return "";
    } catch (const std::runtime_error& e) {
        return std::string("runtime: ") + e.what();
    } catch (const std::invalid_argument& e) {
        return std::string("argument: ") + e.what();
    }
}

std::uint32_t le(const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

[[noreturn]] void mismatch(const std::string& a, const std::string& b) {
    std::fprintf(stderr, "mismatch: '%s' vs reference '%s'\n", a.c_str(), b.c_str());
    std::abort();
}

// Stored chunk, sample by sample: line y holds each channel's samples for
// the whole line in turn; the result puts the channels side by side.
std::vector<std::uint8_t> interleave_stored(const std::uint8_t* chunk, std::int32_t width, std::int32_t n_lines,
                                            const std::vector<std::int32_t>& sizes) {
    std::int64_t s = 0;
    for (std::int32_t size : sizes) s += size;
    std::vector<std::uint8_t> out;
    for (std::int64_t y = 0; y < n_lines; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            std::int64_t r = 0;
            for (std::int32_t size : sizes) {
                const std::uint8_t* sample = chunk + 2 * (y * width * s + r + x * size);
                out.insert(out.end(), sample, sample + 2 * size);
                r += std::int64_t(width) * size;
            }
        }
    return out;
}

void chunk_mode(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return;
    std::int32_t width = std::int32_t(le(data + 1, 2));
    std::int32_t n_lines = std::int32_t(le(data + 3, 2));
    std::vector<std::int32_t> sizes;
    const std::uint32_t size_bits = le(data + 6, 2);
    for (int c = 0; c < (data[5] & 7) + 1; ++c) sizes.push_back(std::int32_t(size_bits >> (2 * c)) & 3);
    const std::uint8_t* chunk = data + 8;
    std::size_t len = size - 8;
    const bool stored = data[0] & 0x80;
    if (stored) {
        std::int64_t line_words = 0;
        for (std::int32_t s : sizes) line_words += s;
        line_words *= width;
        if (line_words == 0) return;
        n_lines = std::int32_t(std::int64_t(len) / (2 * line_words));
        len = std::size_t(2 * line_words * n_lines);
    }
    // An exact-size heap copy so that the sanitizer sees any read past the chunk.
    const std::vector<std::uint8_t> copy(chunk, chunk + len);
    VectorOutput out;
    const std::string r = outcome([&] { vorn::piz::piz_decode(copy.data(), len, width, n_lines, sizes, out); });
    if (stored && (!r.empty() || out.bytes != interleave_stored(copy.data(), width, n_lines, sizes)))
        mismatch(r, "stored chunk");
}

// Blocks of modes 1 to 3 by the reader that settled them, printed at exit
// (after libFuzzer's final statistics) by this object's destructor.
struct ReaderCounts {
    using Reader = vorn::piz::HuffmanReader;
    std::array<std::uint64_t, 3> blocks{};  // indexed by Reader

    std::uint64_t& operator[](Reader reader) { return blocks[static_cast<std::size_t>(reader)]; }

    ~ReaderCounts() {
        const std::uint64_t exact = (*this)[Reader::exact], read = (*this)[Reader::fast] + exact;
        std::fprintf(stderr,
                     "restart: %llu of %llu blocks decoded by the exact reader (%.1f%%), %llu more ended by the "
                     "header or table\n",
                     static_cast<unsigned long long>(exact), static_cast<unsigned long long>(read),
                     read ? 100.0 * double(exact) / double(read) : 0.0,
                     static_cast<unsigned long long>((*this)[Reader::none]));
    }
};

ReaderCounts reader_counts;

// Both decoders on one block: the same words or the same fault.
void compare_decoders(const std::uint8_t* block, std::size_t size, std::int32_t n_raw) {
    const auto length = std::int32_t(size);
    const std::vector<std::uint8_t> copy(block, block + size);
    // The reference gets room for what any block of this length can give.
    const std::uint64_t bits = 8 * std::uint64_t(length);
    const auto room = std::int32_t(std::min<std::uint64_t>(255 * (bits / 9) + bits % 9, std::uint64_t(n_raw)));
    std::unique_ptr<std::uint16_t[]> a;
    const auto b = std::make_unique_for_overwrite<std::uint16_t[]>(std::size_t(room));
    auto reader = vorn::piz::HuffmanReader::none;
    const std::string ra = outcome([&] { a = vorn::piz::decode_huffman_block(copy.data(), length, n_raw, &reader); });
    ++reader_counts[reader];
    const std::string rb =
        outcome([&] { vorn::piz::reference::decode_huffman_block(copy.data(), length, b.get(), room, n_raw); });
    if (ra != rb || (ra.empty() && !std::equal(a.get(), a.get() + n_raw, b.get()))) mismatch(ra, rb);
}

// Packs fields most significant bit first.
struct BitWriter {
    std::vector<std::uint8_t> bytes;
    int used = 8;  // bits used in the last byte

    // Appends the low n bits of v (n <= 64).
    void put(std::uint64_t v, int n) {
        while (n > 0) {
            if (used == 8) bytes.push_back(0), used = 0;
            const int k = std::min(n, 8 - used);
            const auto part = std::uint8_t((v >> (n - k)) & ((1u << k) - 1));
            bytes.back() |= std::uint8_t(part << (8 - used - k));
            used += k, n -= k;
        }
    }
    std::int64_t bits() const { return 8 * std::int64_t(bytes.size()) - (8 - used); }
};

// Code lengths from min_symbol on in the format's packed form: each run of 2
// to 261 symbols without a code is one field (and a count).
std::vector<std::uint8_t> pack_lengths(const std::vector<std::uint8_t>& lengths) {
    BitWriter table;
    for (std::size_t i = 0; i < lengths.size();) {
        std::size_t zeros = 0;
        while (i + zeros < lengths.size() && lengths[i + zeros] == 0 && zeros < 261) ++zeros;
        if (zeros >= 6) {
            table.put(63, 6), table.put(zeros - 6, 8);
        } else if (zeros >= 2) {
            table.put(zeros + 57, 6);
        } else {
            table.put(lengths[i], 6), zeros = 1;
        }
        i += zeros;
    }
    return table.bytes;
}

// The header and the packed table of a block; the stream goes after them.
std::vector<std::uint8_t> block_start(std::uint32_t min_symbol, std::uint32_t max_symbol,
                                      const std::vector<std::uint8_t>& table, std::int64_t bit_count) {
    std::vector<std::uint8_t> block(20);
    const std::uint32_t header[5] = {min_symbol, max_symbol, std::uint32_t(table.size()), std::uint32_t(bit_count), 0};
    for (int f = 0; f < 5; ++f)
        for (int k = 0; k < 4; ++k) block[std::size_t(4 * f + k)] = std::uint8_t(header[f] >> (8 * k));
    block.insert(block.end(), table.begin(), table.end());
    return block;
}

void built_block_mode(const std::uint8_t* data, std::size_t size, std::int32_t n_raw) {
    if (size < 9) return;
    const std::uint32_t min_symbol = le(data + 5, 3) % 65537;
    const int n_pairs = data[8];
    std::size_t at = 9;
    std::vector<std::uint8_t> lengths;  // from min_symbol on
    for (int t = 0; t < n_pairs && at + 2 <= size; ++t, at += 2) {
        const std::uint32_t count = (data[at] + 1u) << (data[at + 1] & 0x80 ? 8 : 0);
        const auto l = std::uint8_t((data[at + 1] & 0x7F) % 59);
        const std::size_t n = std::min<std::size_t>(count, 65537 - min_symbol - lengths.size());
        lengths.insert(lengths.end(), n, l);
    }
    if (lengths.empty()) lengths.push_back(0);
    const std::uint32_t max_symbol = min_symbol + std::uint32_t(lengths.size()) - 1;
    const std::int64_t bit_count = std::max<std::int64_t>(0, 8 * std::int64_t(size - at) - ((data[0] >> 3) & 7));
    std::vector<std::uint8_t> block = block_start(min_symbol, max_symbol, pack_lengths(lengths), bit_count);
    block.insert(block.end(), data + at, data + size);
    compare_decoders(block.data(), block.size(), n_raw);
}

// ---------------------------------------------------------------------------
// Mode 3: a sound code (every code within its length, none starting another)
// and a stream an encoder could have written, now and then damaged. Random
// length tables are almost never sound, so without this mode the fast reader
// would rarely get a block to the end.
//
// Input layout:
//   bytes 1..2  min_symbol: bit 15 set, twice the low 15 bits (up to 65534);
//               else the low 6 bits
//   byte 3      spacing of the word slots: 1 below 160, else 2 + 3 (byte - 160)
//   bytes 4..5  word slots: bits 14 and 15 set, 1 + 4 times the low 14 bits;
//               else 1 + the low 10 bits; as many of them as lie below 65536
//   byte 6      max_symbol (the run symbol): 65536 from 224 on; else the last
//               slot + 1, plus 3 (byte - 128) from 128 on
//   byte 7      cap on code lengths: 58 below 16, 57 below 24, else
//               14 + byte % 27; in the variant kEdgeCaps[byte % 8] (either
//               raised to what the symbols need)
//   byte 8      the run symbol's weight byte (in the variant with bit 6 set)
//   byte 9      bit 0: symbols picked by 16-bit indexes, else by reading the
//               sequence as codes (each as often as its length says); bit 1:
//               weights flat, else spread over 2^0..2^41, or under a cap of
//               57 or 58 (or in the variant) Fibonacci numbers, so that
//               lengths reach it; bits
//               2..7: times the sequence is used, less one
//   byte 10     low 4 bits: the damage (0..8 none, see damage()); high 4 bits:
//               from 12 on, 1..4 bytes after the stream
//   byte 11     the damage's parameter
//   byte 12     number of weight bytes, less one
//   then the weight bytes, taken in turn by the word slots (0: no code), and
//   the sequence bytes (each further use of them xored with a new mask).
enum class Weights { spread, flat, fibonacci };

struct SoundParams {
    std::uint32_t min_symbol, max_symbol, stride, n_slots;
    int cap;
    std::uint8_t run_weight;
    bool uniform;
    Weights weights_from;
    int repeats;
    int damage, trailing;
    std::uint8_t param;
    const std::uint8_t* weights;
    std::size_t n_weights;
    const std::uint8_t* sequence;
    std::size_t n_sequence;
};

constexpr std::size_t kSoundHead = 13;
// About the fast table's 12-bit lookup and its longest plain code (26 bits).
constexpr std::array<int, 8> kEdgeCaps = {11, 12, 13, 14, 25, 26, 27, 28};

bool read_sound_params(const std::uint8_t* data, std::size_t size, SoundParams& p) {
    if (size <= kSoundHead) return false;
    const std::uint32_t at = le(data + 1, 2), slots = le(data + 4, 2);
    p.min_symbol = at & 0x8000 ? 2 * (at & 0x7FFF) : at & 0x3F;
    p.stride = data[3] < 160 ? 1 : 2 + 3 * (data[3] - 160u);
    p.n_slots = std::min((slots & 0xC000) == 0xC000 ? 1 + 4 * (slots & 0x3FFF) : 1 + (slots & 0x3FF),
                         (65535 - p.min_symbol) / p.stride + 1);
    const std::uint32_t last = p.min_symbol + (p.n_slots - 1) * p.stride;
    p.max_symbol = data[6] >= 224 ? 65536 : std::min(65536u, last + 1 + (data[6] >= 128 ? 3 * (data[6] - 128u) : 0));
    const bool edges = data[0] & 0x80;
    p.cap = edges ? kEdgeCaps[data[7] % 8] : data[7] < 16 ? 58 : data[7] < 24 ? 57 : 14 + data[7] % 27;
    p.run_weight = edges ? data[8] | 0x40 : data[8];
    p.uniform = data[9] & 1;
    p.weights_from = data[9] & 2 ? Weights::flat : edges || p.cap >= 57 ? Weights::fibonacci : Weights::spread;
    p.repeats = 1 + (data[9] >> 2);
    p.damage = data[10] & 15;
    p.trailing = std::max(0, (data[10] >> 4) - 11);
    p.param = data[11];
    p.weights = data + kSoundHead;
    p.n_weights = std::min<std::size_t>(data[12] + 1u, size - kSoundHead);
    p.sequence = p.weights + p.n_weights;
    p.n_sequence = size - kSoundHead - p.n_weights;
    return true;
}

// 0 for no code. Spread weights give deep Huffman trees, Fibonacci numbers
// the deepest; with at most 65537 symbols of at most 2^42 the sums stay
// below 2^59.
std::uint64_t weight_of(std::uint8_t b, Weights from) {
    if (from == Weights::flat || b == 0) return b;
    if (from == Weights::spread) return std::uint64_t(1 + (b & 15)) << ((b >> 4) * 5 / 2);
    std::uint64_t f = 1, g = 1;  // fib(1 + b % 62)
    for (int k = 0; k < b % 62; ++k) g += f, f = g - f;
    return f;
}

// The symbols that get a code, ascending, and their weight bytes.
void weighted_symbols(const SoundParams& p, std::vector<std::uint32_t>& symbols, std::vector<std::uint8_t>& weights) {
    for (std::uint32_t i = 0; i < p.n_slots; ++i) {
        const std::uint8_t w = p.weights[i % p.n_weights];
        if (w != 0) symbols.push_back(p.min_symbol + i * p.stride), weights.push_back(w);
    }
    if (p.run_weight != 0) symbols.push_back(p.max_symbol), weights.push_back(p.run_weight);
}

using WeightTable = std::array<std::uint64_t, 256>;  // by weight byte

WeightTable weight_table(Weights from) {
    WeightTable w;
    for (std::size_t b = 0; b < 256; ++b) w[b] = weight_of(std::uint8_t(b), from);
    return w;
}

// Indexes of the weight bytes by ascending weight, ties by ascending index:
// a counting sort, as there are only 256 weights (a comparison sort of tens
// of thousands of symbols, traced by the fuzzer, would cost most of a run).
std::vector<std::size_t> by_weight(const std::vector<std::uint8_t>& bytes, const WeightTable& w) {
    std::array<std::uint8_t, 256> values;
    std::iota(values.begin(), values.end(), std::uint8_t(0));
    std::stable_sort(values.begin(), values.end(), [&](std::uint8_t a, std::uint8_t b) { return w[a] < w[b]; });
    std::array<std::size_t, 257> start{};  // first place of each value's symbols, in weight order
    for (std::uint8_t b : bytes) ++start[std::size_t(b) + 1];
    std::array<std::size_t, 256> place{};
    for (std::size_t k = 0, at = 0; k < 256; ++k) place[values[k]] = at, at += start[std::size_t(values[k]) + 1];
    std::vector<std::size_t> order(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) order[place[bytes[i]]++] = i;
    return order;
}

// Number of leaves at each depth of a Huffman tree over ascending weights.
// Two queues replace the heap: merged nodes come out in ascending order, so
// the lighter of the two queues' fronts is the lightest node (ties take the
// leaf, so the tree depends on the input alone).
std::vector<std::uint64_t> huffman_depth_counts(const std::vector<std::uint64_t>& w) {
    const std::size_t n = w.size();
    if (n == 1) return {0, 1};  // a lone symbol still needs a 1-bit code
    std::vector<std::uint64_t> sum(n - 1);
    std::vector<std::size_t> parent(2 * n - 1);  // leaves 0..n-1, merged nodes n..2n-2
    std::size_t leaf = 0, node = 0, made = 0;
    auto lightest = [&] { return leaf < n && (node == made || w[leaf] <= sum[node]) ? leaf++ : n + node++; };
    auto weight = [&](std::size_t id) { return id < n ? w[id] : sum[id - n]; };
    for (; made < n - 1; ++made) {
        const std::size_t a = lightest(), b = lightest();
        parent[a] = parent[b] = n + made;
        sum[made] = weight(a) + weight(b);
    }
    // A node's parent comes after it; the root, last, has depth 0.
    std::vector<std::size_t> depth(2 * n - 1);
    std::vector<std::uint64_t> count(n);
    for (std::size_t i = 2 * n - 2; i-- > 0;) depth[i] = depth[parent[i]] + 1;
    for (std::size_t i = 0; i < n; ++i) ++count[depth[i]];
    return count;
}

constexpr int kLongest = 58;
using LengthCounts = std::array<std::uint64_t, kLongest + 1>;

// Kraft sum in units of 2^-cap, for lengths 1..cap.
std::uint64_t kraft_units(const LengthCounts& count, int cap) {
    std::uint64_t sum = 0;
    for (int l = 1; l <= cap; ++l) sum += count[std::size_t(l)] << (cap - l);
    return sum;
}

// Moves codes between lengths until the Kraft sum is at most 1 and then as
// close to 1 as one move at a time gets: the longest codes below the cap are
// lengthened while it is above, the longest ones shortened while room is
// left.
void rebalance(LengthCounts& count, int cap) {
    const std::uint64_t one = std::uint64_t(1) << cap;
    std::uint64_t kraft = kraft_units(count, cap);
    while (kraft > one) {
        int l = cap - 1;
        while (count[std::size_t(l)] == 0) --l;
        --count[std::size_t(l)], ++count[std::size_t(l + 1)];
        kraft -= std::uint64_t(1) << (cap - l - 1);
    }
    for (int l = cap; l > 1; --l)
        while (count[std::size_t(l)] != 0 && kraft + (std::uint64_t(1) << (cap - l)) <= one) {
            --count[std::size_t(l)], ++count[std::size_t(l - 1)];
            kraft += std::uint64_t(1) << (cap - l);
        }
}

// Codes of each length: the Huffman depths, cut to at most `cap` bits
// (raised until every symbol fits) and rebalanced where any was longer.
LengthCounts limit_lengths(const std::vector<std::uint64_t>& depth_count, int cap) {
    const std::size_t n = std::accumulate(depth_count.begin(), depth_count.end(), std::size_t(0));
    while ((std::size_t(1) << cap) < n) ++cap;
    LengthCounts count{};
    bool cut = false;
    for (std::size_t d = 0; d < depth_count.size(); ++d) {
        count[std::min(d, std::size_t(cap))] += depth_count[d];
        cut = cut || (d > std::size_t(cap) && depth_count[d] != 0);
    }
    if (cut) rebalance(count, cap);
    return count;
}

// Each symbol's length: the shortest to the heaviest.
std::vector<int> assign_lengths(const LengthCounts& count, const std::vector<std::size_t>& ascending) {
    std::vector<int> lengths(ascending.size());
    auto next = ascending.rbegin();
    for (int l = 1; l <= kLongest; ++l)
        for (std::uint64_t k = 0; k < count[std::size_t(l)]; ++k) lengths[*next++] = l;
    return lengths;
}

// Whether canonical numbering, from the longest length down, keeps every
// code within its length and no code the start of another. A Kraft sum of at
// most 1 is needed but not enough: numbering the next shorter length drops a
// bit, so each length's codes, counted with those the longer lengths pass up,
// must be even in number. The Kraft sum is checked last, as a cross-check
// (each term is at most 2^58 once the codes fit).
bool sound(const LengthCounts& count) {
    int shortest = 1;
    while (shortest < kLongest && count[std::size_t(shortest)] == 0) ++shortest;
    std::uint64_t c = 0;
    for (int l = kLongest; l >= 1; --l) {
        const std::uint64_t end = c + count[std::size_t(l)];
        if (count[std::size_t(l)] != 0 && (end - 1) >> l != 0) return false;
        if (l > shortest && end % 2 != 0) return false;
        c = end >> 1;
    }
    return kraft_units(count, kLongest) <= std::uint64_t(1) << kLongest;
}

struct Coded {
    std::uint32_t symbol;
    int length;
    std::uint64_t code;
};

// Canonical codes: the longest length's from 0, each length's consecutive
// in ascending symbol order.
std::vector<Coded> canonical_codes(const std::vector<std::uint32_t>& symbols, const LengthCounts& count,
                                   const std::vector<int>& lengths) {
    LengthCounts next{};
    std::uint64_t c = 0;
    for (int l = kLongest; l >= 1; --l) next[std::size_t(l)] = c, c = (c + count[std::size_t(l)]) >> 1;
    std::vector<Coded> coded;
    for (std::size_t i = 0; i < symbols.size(); ++i)
        coded.push_back({symbols[i], lengths[i], next[std::size_t(lengths[i])]++});
    return coded;
}

// Long enough for the fast reader's main loop; short enough that runs do not
// claim words by the ten million.
constexpr std::int64_t kMaxStreamBits = std::int64_t(1) << 17;
constexpr std::size_t kMaxSourceBytes = std::size_t(1) << 14;

// Bits of the input, most significant first, reading as 0 past the end.
struct BitSource {
    std::vector<std::uint8_t> bytes;
    std::uint64_t pos = 0;

    bool done() const { return pos >= 8 * std::uint64_t(bytes.size()); }
    std::uint8_t byte(std::uint64_t i) const { return i < bytes.size() ? bytes[i] : 0; }
    // The 64 bits from pos, the first at the top.
    std::uint64_t peek() const {
        const std::uint64_t at = pos >> 3;
        const int skip = int(pos & 7);
        std::uint64_t v = 0;
        for (std::uint64_t i = at; i < at + 8; ++i) v = v << 8 | byte(i);
        return skip == 0 ? v : v << skip | std::uint64_t(byte(at + 8) >> (8 - skip));
    }
    std::uint32_t take(int n) {  // 1 <= n <= 32
        const auto v = std::uint32_t(peek() >> (64 - n));
        pos += std::uint64_t(n);
        return v;
    }
};

// The sequence bytes, used `repeats` times (up to 16 KiB), each time under
// another mask so that long streams do not simply repeat.
BitSource sequence_source(const SoundParams& p) {
    BitSource source;
    for (int r = 0; r < p.repeats && source.bytes.size() < kMaxSourceBytes; ++r)
        for (std::size_t i = 0; i < p.n_sequence; ++i) source.bytes.push_back(std::uint8_t(p.sequence[i] ^ (r * 0x3B)));
    return source;
}

// Picks symbols from the source: by 16-bit indexes, or by reading it as codes,
// which picks each symbol about as often as its code length says.
class Picker {
public:
    // Canonical codes ascend from the longest length's to the shortest's, so
    // a counting sort by length puts them in order.
    Picker(const std::vector<Coded>& coded, bool uniform) : coded_(coded), uniform_(uniform), starts_(coded.size()) {
        std::array<std::size_t, kLongest + 1> at{};  // first place of each length's codes
        for (const Coded& c : coded) ++at[std::size_t(kLongest - c.length)];
        std::exclusive_scan(at.begin(), at.end(), at.begin(), std::size_t(0));
        for (std::size_t k = 0; k < coded.size(); ++k)
            starts_[at[std::size_t(kLongest - coded[k].length)]++] = {coded[k].code << (64 - coded[k].length), k};
    }

    const Coded& next(BitSource& source) const {
        if (uniform_) return coded_[source.take(16) % coded_.size()];
        const std::uint64_t bits = source.peek();
        // The longest codes start at 0, so a code starts at or below any bits;
        // bits above an incomplete code's last take that code.
        const auto above = std::upper_bound(starts_.begin(), starts_.end(), std::make_pair(bits, coded_.size()));
        const Coded& c = coded_[std::prev(above)->second];
        source.pos += std::uint64_t(c.length);
        return c;
    }

private:
    const std::vector<Coded>& coded_;
    bool uniform_;
    std::vector<std::pair<std::uint64_t, std::size_t>> starts_;  // left-aligned code, index; ascending
};

struct Encoded {
    BitWriter stream;
    std::int64_t n_raw = 0;
    std::int64_t last_start = 0;  // where the last code starts
    int last_length = 0;          // its length, without a run count
    int last_run = -1;            // the last run's count, -1 before any
};

// Encodes the picked symbols: runs (their counts from the source) only after
// a word, as an encoder writes them.
Encoded encode(const std::vector<Coded>& coded, std::uint32_t run_symbol, const SoundParams& p) {
    BitSource source = sequence_source(p);
    const Picker picker(coded, p.uniform);
    Encoded e;
    while (!source.done() && e.stream.bits() < kMaxStreamBits) {
        const Coded& c = picker.next(source);
        const bool run = c.symbol == run_symbol;
        const std::uint32_t r = run ? source.take(8) : 0;
        if (run && e.n_raw == 0) continue;
        e.last_start = e.stream.bits(), e.last_length = c.length;
        e.stream.put(c.code, c.length);
        if (run) e.stream.put(r, 8), e.last_run = int(r);
        e.n_raw += run ? r : 1;
    }
    return e;
}

struct Damaged {
    std::vector<std::uint8_t> bytes;  // the stream and any bytes after it
    std::int64_t bit_count;
    std::int64_t n_raw;
};

// The faults and near-faults at a stream's end that the fast reader must
// settle or leave: kinds 9 to 15 of the layout's damage field.
Damaged damage(const SoundParams& p, const Coded* run, Encoded e) {
    const std::uint8_t q = p.param;
    BitWriter& s = e.stream;
    std::int64_t bits = s.bits(), n_raw = e.n_raw;
    switch (p.damage) {
        case 9:  // one of the last 64 bits flipped
            if (bits > 0) {
                const std::int64_t at = bits - 1 - q % std::min<std::int64_t>(bits, 64);
                s.bytes[std::size_t(at >> 3)] ^= std::uint8_t(0x80 >> (at & 7));
            }
            break;
        case 10:  // the last code cut short, its rest left as padding
            if (e.last_length > 0) bits = e.last_start + e.last_length - 1 - q % e.last_length;
            break;
        case 11:  // garbage in the padding bits
            if (s.used < 8) s.bytes.back() |= std::uint8_t(q >> s.used);
            break;
        case 12:  // 1 to 24 garbage bits counted in
            s.put(q * 0x10101u, 1 + q % 24), bits = s.bits();
            break;
        case 13:  // a bit count off by up to 7
            bits += q % 15 - 7;
            break;
        case 14:  // a word count off by a few words or by the last run
            n_raw += q & 0x80 ? (q & 1 ? 1 : -1) * std::max(e.last_run, 1) : q % 9 - 4;
            break;
        case 15:  // a last run whose count lies partly past the stream
            if (run != nullptr && n_raw > 0)
                s.put(run->code, run->length), bits = s.bits() + q % 8, s.put(q, 8), n_raw += q;
            break;
    }
    // A bit count of -7 to -1 means no stream bytes.
    const auto stream_bytes = std::size_t(std::max<std::int64_t>(0, (bits + 7) / 8));
    if (s.bytes.size() < stream_bytes) s.bytes.resize(stream_bytes, q);
    for (int k = 0; k < p.trailing; ++k) s.bytes.push_back(std::uint8_t(q + 0x55 * k));
    return {std::move(s.bytes), bits, std::clamp<std::int64_t>(n_raw, 0, 0x7FFFFFFF)};
}

// The code-length field of each symbol from min_symbol to max_symbol.
std::vector<std::uint8_t> length_fields(const SoundParams& p, const std::vector<Coded>& coded) {
    std::vector<std::uint8_t> lengths(p.max_symbol - p.min_symbol + 1);
    for (const Coded& c : coded) lengths[c.symbol - p.min_symbol] = std::uint8_t(c.length);
    return lengths;
}

// A length-limited Huffman code for the symbols' weights, canonically
// numbered; none when it is not sound.
std::vector<Coded> sound_code(const SoundParams& p) {
    std::vector<std::uint32_t> symbols;
    std::vector<std::uint8_t> weight_bytes;
    weighted_symbols(p, symbols, weight_bytes);
    if (symbols.empty()) return {};
    const WeightTable table = weight_table(p.weights_from);
    const std::vector<std::size_t> ascending = by_weight(weight_bytes, table);
    std::vector<std::uint64_t> weights;
    for (std::size_t i : ascending) weights.push_back(table[weight_bytes[i]]);
    const LengthCounts count = limit_lengths(huffman_depth_counts(weights), p.cap);
    if (!sound(count)) return {};
    return canonical_codes(symbols, count, assign_lengths(count, ascending));
}

void sound_block_mode(const std::uint8_t* data, std::size_t size) {
    SoundParams p;
    if (!read_sound_params(data, size, p)) return;
    const std::vector<Coded> coded = sound_code(p);
    if (coded.empty()) return;
    const Coded* run = coded.back().symbol == p.max_symbol ? &coded.back() : nullptr;
    const Damaged d = damage(p, run, encode(coded, p.max_symbol, p));
    std::vector<std::uint8_t> block =
        block_start(p.min_symbol, p.max_symbol, pack_lengths(length_fields(p, coded)), d.bit_count);
    block.insert(block.end(), d.bytes.begin(), d.bytes.end());
    compare_decoders(block.data(), block.size(), std::int32_t(d.n_raw));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const int mode = data[0] % 4;
    if (mode == 0) {
        chunk_mode(data, size);
        return 0;
    }
    if (mode == 3) {
        sound_block_mode(data, size);
        return 0;
    }
    const auto n_raw = std::int32_t((data[0] & 0x80) ? le(data + 1, 4) & 0x7FFFFFFF : le(data + 1, 2));
    if (mode == 1)
        compare_decoders(data + 5, size - 5, n_raw);
    else
        built_block_mode(data, size, n_raw);
    return 0;
}
