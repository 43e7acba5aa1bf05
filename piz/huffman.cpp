#include "huffman.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/compiler.hpp"
#include "huffman_block.hpp"
#include "huffman_code_lengths.hpp"
#include "huffman_exact_reader.hpp"
#include "huffman_fast_reader.hpp"
#include "huffman_table.hpp"

namespace vorn::piz {
namespace {

// Kept by each thread from block to block, contents rebuilt for each: fresh
// memory of this size would be claimed from the system, and faulted in,
// again for every block.
struct Working {
    CodeLengths codes;
    FastTable fast;
    ExactTable exact;
    LaneScratch scratch;
};

// Out of line, so that the thread's copy is looked up once per block, not at
// every use.
VORN_NOINLINE Working& thread_working() {
    thread_local Working working;
    return working;
}

// Every symbol takes at least one bit and a run at least nine (its code and
// count) for at most 255 words, all from the bytes left in the block: no
// more words are claimed than those bits can give.
std::int32_t words_room(std::uint64_t bytes_left, std::int32_t n_raw) {
    const std::uint64_t bits = 8 * bytes_left;
    const std::uint64_t most = 255 * (bits / 9) + bits % 9;
    return std::int32_t(std::min<std::uint64_t>(most, std::uint64_t(n_raw)));
}

}  // namespace

std::unique_ptr<std::uint16_t[]> decode_huffman_block(const std::uint8_t* block, std::int32_t length,
                                                      std::int32_t n_raw, HuffmanReader* reader) {
    if (reader) *reader = HuffmanReader::none;
    huffman_block::Header header;
    if (!huffman_block::read_header(block, length, n_raw, header))
        return std::make_unique_for_overwrite<std::uint16_t[]>(0);

    Working& working = thread_working();
    const std::uint8_t* const table_start = block + huffman_block::kHeaderSize;
    const std::uint8_t* stream_start = table_start;
    read_code_lengths(stream_start, length - huffman_block::kHeaderSize, header.min_symbol, header.max_symbol,
                      working.codes);
    huffman_block::check_bit_count(header, length, stream_start - table_start);
    const FirstCodes first = first_codes(working.codes);

    const huffman_block::Stream stream{stream_start, header.bit_count, block + length, header.max_symbol};
    const std::int32_t room = words_room(std::uint64_t(block + length - stream_start), n_raw);
    // Fully written by a successful decode, so left uninitialised; the fast
    // reader may write one word past the room before it checks, so one slot
    // more.
    auto out = std::make_unique_for_overwrite<std::uint16_t[]>(std::size_t(room) + 1);
    const huffman_block::Words words{out.get(), room, n_raw};

    // The fast reader only ever finishes a block on which the exact reader
    // gives the same words. Whatever it cannot settle, it leaves, and the
    // exact reader decodes the block again from its first bit, over what the
    // fast one wrote: nothing else passes between them.
    const bool settled = build_fast_table(working.codes, first, header.max_symbol, working.fast) &&
                         read_fast(working.fast, stream, words, working.scratch);
    working.scratch.trim();
    if (settled) {
        if (reader) *reader = HuffmanReader::fast;
        return out;
    }
    build_exact_table(working.codes, first, header.max_symbol, working.exact);
    if (reader) *reader = HuffmanReader::exact;
    read_exact(working.exact, stream, words);
    return out;
}

}  // namespace vorn::piz
