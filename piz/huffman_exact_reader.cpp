#include "huffman_exact_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bytes.hpp"
#include "common/compiler.hpp"

namespace vorn::piz {
namespace {

using huffman_block::BitBuffer;
using namespace exact_entry;

constexpr std::uint64_t low_bits(int n) { return (std::uint64_t(1) << n) - 1; }  // n < 64

// What the reader holds as it tries a group's long codes: the bits it has,
// and every bit it can come to hold from the stream, up to the group's
// longest code.
struct HeldBits {
    int held;           // bits the reader holds now
    int most;           // bits it can come to hold
    std::uint64_t top;  // the first 64 of those, from the code's first bit on
};

HeldBits held_bits(const BitBuffer& bits, const std::uint8_t* in, const std::uint8_t* stream_end, int longest) {
    const int held = bits.count;  // at most 50: a long code leaves that much of 65 bits
    // Filled from the top: bits past the first 64 (the last byte's lowest, at
    // most) fall off.
    std::uint64_t top = held ? (bits.contents & low_bits(held)) << (64 - held) : 0;
    int most = held;
    for (const std::uint8_t* at = in; most < longest && at < stream_end; most += 8) {
        const std::uint64_t byte = *at++;
        top |= most <= 56 ? byte << (56 - most) : byte >> (most - 56);
    }
    return {held, most, top};
}

// The bits the reader holds once it has tried every code of its group up to
// one whose group reaches `reach` bits: bytes are taken a whole one at a
// time while the stream lasts.
int held_at(const HeldBits& h, int reach) {
    return h.held >= reach ? h.held : std::min(h.most, h.held + (reach - h.held + 7) / 8 * 8);
}

// The group's code, if any, that the reader takes: consider() offers it the
// code of bucket `b` that it reads as `code_read` from the bucket's length of
// `first_bits`; the lowest symbol so far wins.
struct LongMatch {
    std::uint32_t code = 0;  // long_code entry, 0 for none
    int held = 0;            // bits held once it is found

    void consider(const ExactTable& table, const HeldBits& h, const LongBucket& b, std::uint64_t first_bits,
                  std::uint64_t code_read) {
        const int length = int(b.length);
        if (length > h.most) return;  // passed over: it lacks bits at the stream's end
        const std::uint32_t candidate = table.long_codes[b.base + (code_read - b.lo)];
        if (code != 0 && long_code::symbol(candidate) >= long_code::symbol(code)) return;
        const int at = held_at(h, long_code::reach(candidate));
        if ((at > 64 ? first_bits & low_bits(length - (at - 64)) : first_bits) != code_read) return;
        code = candidate;
        held = at;
    }
};

// The byte-wise reader at a prefix of long codes: it tries the group's codes
// in symbol order, first taking the bytes each needs while the stream lasts
// (a code that still lacks bits is passed over), and takes the first that
// its buffer starts with. The buffer keeps 64 bits, so with 65 held the top
// bit of a 58-bit code reads as 0. Returns the code taken, leaving the
// reader as that search would.
std::uint32_t read_long_code(const ExactTable& table, std::uint32_t group, BitBuffer& bits, const std::uint8_t*& in,
                             const std::uint8_t* stream_end) {
    const LongBucket* const begin = table.buckets.data() + table.bucket_begin[group];
    const LongBucket* end = table.buckets.data() + table.bucket_begin[group + 1];
    const HeldBits h = held_bits(bits, in, stream_end, table.group_longest[group]);
    LongMatch match;
    // Of the buckets no other overlaps, only the last to start at or below
    // the bits can hold them.
    const LongBucket* const split = begin + table.bucket_split[group];
    const LongBucket* const after =
        std::partition_point(begin, split, [&](const LongBucket& b) { return b.lo << b.shift <= h.top; });
    if (after != begin) {
        const LongBucket& b = after[-1];
        const std::uint64_t first_bits = h.top >> b.shift;
        if (first_bits - b.lo <= b.span) match.consider(table, h, b, first_bits, first_bits);
    }
    // The others by their lowest symbol: those above the best found cannot win.
    for (const LongBucket* b = split; b < end; ++b) {
        const std::uint64_t first_bits = h.top >> b->shift;
        if (first_bits - b->lo > b->span) continue;
        match.consider(table, h, *b, first_bits, first_bits);
        if (match.code != 0)
            end = std::partition_point(
                b + 1, end, [&](const LongBucket& next) { return next.min_symbol < long_code::symbol(match.code); });
    }
    // With 65 bits held the code read is first_bits less its top bit.
    if (h.most > 64) {
        for (const LongBucket* b = begin; b != end; ++b) {
            const std::uint64_t first_bits = h.top >> b->shift;
            const std::uint64_t lost = first_bits & low_bits(int(b->length) - 1);
            if (lost != first_bits && lost - b->lo <= b->span) match.consider(table, h, *b, first_bits, lost);
        }
    }
    if (match.code == 0) fail("invalid Huffman code");
    while (bits.count < match.held) bits.take_byte(in);
    bits.count -= long_code::length(match.code);
    return long_code::symbol(match.code);
}

}  // namespace

// Compiled twice (VORN_READER_COPIES), as the fast reader is.
VORN_READER_COPIES void read_exact(const ExactTable& table, const huffman_block::Stream& stream,
                                   const huffman_block::Words& words) {
    const std::uint8_t* in = stream.begin;
    const std::uint8_t* const stream_end = stream.begin + stream.n_bytes();
    std::uint16_t* out_at = words.begin;
    std::uint16_t* const out_end = words.begin + words.room;
    BitBuffer bits;
    auto emit = [&](std::uint32_t symbol) {
        huffman_block::emit_symbol(symbol, stream.run_symbol, bits, in, stream.block_end, words.begin, out_at, out_end);
    };
    auto emit_entry = [&](std::uint32_t entry) {
        bits.count -= short_length(entry);
        emit((entry & kRunEntry) ? stream.run_symbol : entry >> 6);
    };

    // A byte at a time; codes while 14 bits are held.
    while (in < stream_end) {
        bits.take_byte(in);
        while (bits.count >= kIndexBits) {
            const std::uint32_t entry =
                table.entries[(bits.contents >> (bits.count - kIndexBits)) & (ExactTable::kSize - 1)];
            if (entry & kShortOrRun) {
                emit_entry(entry);
            } else {
                if (entry == 0) fail("invalid Huffman code");
                emit(read_long_code(table, (entry >> 6) - 1, bits, in, stream_end));
            }
        }
    }

    // Drop the padding bits of the last byte, then decode what is held, each
    // lookup filled with zero bits.
    bits.drop_padding(stream.bit_count);
    while (bits.count > 0) {
        const std::uint32_t entry =
            table.entries[(bits.contents << (kIndexBits - bits.count)) & (ExactTable::kSize - 1)];
        if ((entry & kShortOrRun) == 0 || short_length(entry) > bits.count) fail("invalid Huffman code");
        emit_entry(entry);
    }

    if (out_at - words.begin < words.n_raw) fail("Huffman data too short");
}

}  // namespace vorn::piz
