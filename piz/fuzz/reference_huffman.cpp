#include "reference_huffman.hpp"

#include "huffman_block.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::piz::reference {
namespace {

constexpr int kDecodeBits = 14;
constexpr std::uint32_t kDecodeSize = 1u << kDecodeBits;
constexpr std::uint32_t kDecodeMask = kDecodeSize - 1;
using huffman_block::BitBuffer;
using huffman_block::kMaxCodeLength;

// Code of every symbol from min_symbol to max_symbol, stored as
// (code << 6) | length; symbols without a code hold 0. Only the symbols that
// the table can name are stored: all others have no code by construction.
struct CodeTable {
    std::uint32_t min_symbol = 0;
    std::vector<std::uint64_t> slots;

    std::uint64_t operator[](std::uint32_t symbol) const { return slots[symbol - min_symbol]; }
    std::uint64_t& operator[](std::uint32_t symbol) { return slots[symbol - min_symbol]; }
};

// One entry per 14-bit prefix. A short code (length 1..14) owns every entry
// its code prefixes; a prefix shared by longer codes has length 0 and counts
// them in `symbol` (long_count), their symbols listed in ascending order at
// long_symbols[long_begin[prefix] ...]. Only the flat list is heap storage, so
// every exit path frees it.
struct HuffmanDecodeEntry {
    std::int32_t length;
    std::int32_t symbol;  // long_count when length is 0
};

struct DecodeTable {
    std::vector<HuffmanDecodeEntry> entries = std::vector<HuffmanDecodeEntry>(kDecodeSize);
    std::vector<std::uint32_t> long_begin;
    std::vector<std::int32_t> long_symbols;
};

void read_code_lengths(const std::uint8_t*& pos, std::int32_t available, std::uint32_t min_symbol,
                       std::uint32_t max_symbol, CodeTable& codes) {
    const std::uint8_t* const end = pos + available;
    BitBuffer bits;
    // A table that needs a byte past the block is refused rather than read on.
    auto take = [&](int n) -> std::uint32_t {
        while (bits.count < n) {
            if (pos >= end) fail("unexpected end of Huffman table");
            bits.take_byte(pos);
        }
        bits.count -= n;
        return std::uint32_t(bits.contents >> bits.count) & ((1u << n) - 1);
    };

    std::fill(codes.slots.begin(), codes.slots.end(), 0);
    const std::int64_t last = max_symbol;
    for (std::int64_t i = min_symbol; i <= last;) {
        const std::uint32_t v = take(6);
        codes[std::uint32_t(i)] = v;
        if (v >= 59) {
            const std::int64_t run = v == 63 ? std::int64_t(take(8)) + 6 : std::int64_t(v) - 57;
            if (i + run > last + 1) fail("Huffman table too long");
            for (std::int64_t k = i; k < i + run; ++k) codes[std::uint32_t(k)] = 0;
            i += run;
        } else {
            ++i;
        }
    }

    // Canonical codes, numbered from the longest length down; within one
    // length the symbols take consecutive codes in ascending order.
    std::array<std::uint64_t, kMaxCodeLength + 1> count{};
    for (std::uint64_t slot : codes.slots) ++count[slot];
    std::array<std::uint64_t, kMaxCodeLength + 1> first{};
    std::uint64_t c = 0;
    for (int l = kMaxCodeLength; l > 0; --l) {
        const std::uint64_t next = (c + count[l]) >> 1;
        first[l] = c;
        c = next;
    }
    for (std::uint64_t& slot : codes.slots) {
        const std::uint64_t l = slot;
        if (l > 0) slot = (first[l]++ << 6) | l;
    }
}

void build_decode_table(const CodeTable& codes, std::uint32_t min_symbol, std::uint32_t max_symbol,
                        DecodeTable& table) {
    // Long codes are gathered as (prefix, symbol) in ascending symbol order and
    // grouped by prefix afterwards; the conflict checks only need the counts.
    std::vector<std::pair<std::uint32_t, std::int32_t>> longs;
    for (std::uint64_t i = min_symbol; i <= max_symbol; ++i) {
        const std::uint64_t slot = codes[std::uint32_t(i)];
        const std::uint64_t code = slot >> 6;
        const int l = int(slot & 63);
        if ((code >> l) != 0) fail("invalid Huffman code");
        if (l > kDecodeBits) {
            const std::uint32_t prefix = std::uint32_t(code >> (l - kDecodeBits));
            HuffmanDecodeEntry& e = table.entries[prefix];
            if (e.length != 0) fail("invalid Huffman table");
            ++e.symbol;
            longs.emplace_back(prefix, std::int32_t(i));
        } else if (l > 0) {
            const std::uint32_t start = std::uint32_t(code << (kDecodeBits - l));
            const std::uint32_t n = 1u << (kDecodeBits - l);
            for (std::uint32_t k = start; k < start + n; ++k) {
                const HuffmanDecodeEntry& e = table.entries[k];
                if (e.length != 0 || e.symbol != 0) fail("invalid Huffman table");
            }
            for (std::uint32_t k = start; k < start + n; ++k) table.entries[k] = {l, std::int32_t(i)};
        }
    }
    if (longs.empty()) return;
    table.long_begin.resize(kDecodeSize);
    std::uint32_t offset = 0;
    for (std::uint32_t k = 0; k < kDecodeSize; ++k) {
        table.long_begin[k] = offset;
        if (table.entries[k].length == 0) offset += std::uint32_t(table.entries[k].symbol);
    }
    table.long_symbols.resize(longs.size());
    std::vector<std::uint32_t> fill = table.long_begin;
    for (const auto& [prefix, symbol] : longs) table.long_symbols[fill[prefix]++] = symbol;
}

void decode_huffman_bits(const CodeTable& codes, const DecodeTable& table, const std::uint8_t* stream,
                         std::int32_t bit_count, const std::uint8_t* block_end, std::uint32_t run_symbol,
                         std::int32_t room, std::int32_t n_raw, std::uint16_t* out) {
    const std::uint8_t* p = stream;
    const std::uint8_t* const stream_end = stream + (std::int64_t(bit_count) + 7) / 8;
    std::uint16_t* o = out;
    std::uint16_t* const out_end = out + room;
    BitBuffer bits;

    auto emit = [&](std::uint32_t symbol) {
        huffman_block::emit_symbol(symbol, run_symbol, bits, p, block_end, out, o, out_end);
    };

    while (p < stream_end) {
        bits.take_byte(p);
        while (bits.count >= kDecodeBits) {
            const std::size_t index = (bits.contents >> (bits.count - kDecodeBits)) & kDecodeMask;
            const HuffmanDecodeEntry e = table.entries[index];
            if (e.length > 0) {
                bits.count -= e.length;
                emit(std::uint32_t(e.symbol));
                continue;
            }
            if (e.symbol == 0) fail("invalid Huffman code");
            const std::int32_t* cand = table.long_symbols.data() + table.long_begin[index];
            const std::int32_t* const cand_end = cand + e.symbol;
            for (; cand != cand_end; ++cand) {
                const std::uint64_t slot = codes[std::uint32_t(*cand)];
                const int l = int(slot & 63);
                while (bits.count < l && p < stream_end) bits.take_byte(p);
                if (bits.count < l) continue;
                if (((bits.contents >> (bits.count - l)) & ((std::uint64_t(1) << l) - 1)) == (slot >> 6)) {
                    bits.count -= l;
                    emit(std::uint32_t(*cand));
                    break;
                }
            }
            if (cand == cand_end) fail("invalid Huffman code");
        }
    }

    // Drop the padding bits of the last byte, then decode what is buffered.
    bits.drop_padding(bit_count);
    while (bits.count > 0) {
        const HuffmanDecodeEntry e = table.entries[(bits.contents << (kDecodeBits - bits.count)) & kDecodeMask];
        if (e.length == 0) fail("invalid Huffman code");
        bits.count -= e.length;
        if (bits.count < 0) fail("invalid Huffman code");
        emit(std::uint32_t(e.symbol));
    }

    if (o - out < n_raw) fail("Huffman data too short");
}

}  // namespace

void decode_huffman_block(const std::uint8_t* block, std::int32_t length, std::uint16_t* out, std::int32_t room,
                          std::int32_t n_raw) {
    huffman_block::Header header;
    if (!huffman_block::read_header(block, length, n_raw, header)) return;
    const auto [min_symbol, max_symbol, bit_count] = header;

    CodeTable codes;
    codes.min_symbol = min_symbol;
    if (min_symbol <= max_symbol) codes.slots.resize(max_symbol - min_symbol + 1);
    DecodeTable table;

    const std::uint8_t* const table_start = block + huffman_block::kHeaderSize;
    const std::uint8_t* pos = table_start;
    read_code_lengths(pos, length - huffman_block::kHeaderSize, min_symbol, max_symbol, codes);
    huffman_block::check_bit_count(header, length, pos - table_start);
    build_decode_table(codes, min_symbol, max_symbol, table);
    decode_huffman_bits(codes, table, pos, bit_count, block + length, max_symbol, room, n_raw, out);
}

}  // namespace vorn::piz::reference
