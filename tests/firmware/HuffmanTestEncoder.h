// A small encoder of the library's Huffman image format, for tests, the
// benchmark and the fuzz seeds: the library itself only decodes. It builds the
// codes by joining the two least frequent nodes until one tree is left and
// writes header, code table and bit stream as the decoder reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <queue>
#include <string>
#include <vector>

namespace vek::firmware::test {

// One code table entry: the code's bits in the order they are taken from
// the root (bits[0] first).
struct HuffmanEntry {
    uint8_t symbol = 0;
    std::vector<bool> bits;
};

inline void PutBe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

// Packs bits least significant first, as the table and the stream hold them.
inline std::vector<uint8_t> PackBits(const std::vector<bool>& bits)
{
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) {
            out[i / 8] = static_cast<uint8_t>(out[i / 8] | (1u << (i % 8)));
        }
    }
    return out;
}

// Header, table and stream as given (entries may be malformed on purpose;
// the length byte is bits.size() cut to 8 bits).
inline std::vector<uint8_t> MakeHuffmanImage(const std::vector<HuffmanEntry>& entries, uint32_t declared,
                                             const std::vector<uint8_t>& stream, uint32_t magic = 0x61F61C56,
                                             uint32_t entryCount = UINT32_MAX)
{
    std::vector<uint8_t> out;
    PutBe32(out, magic);
    PutBe32(out, entryCount == UINT32_MAX ? static_cast<uint32_t>(entries.size()) : entryCount);
    PutBe32(out, declared);
    for (const HuffmanEntry& e : entries) {
        out.push_back(e.symbol);
        out.push_back(static_cast<uint8_t>(e.bits.size()));
        const std::vector<uint8_t> code = PackBits(e.bits);
        out.insert(out.end(), code.begin(), code.end());
    }
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// The codes of a Huffman tree over the byte frequencies of data (a lone
// symbol gets the one-bit code 0).
inline std::vector<HuffmanEntry> BuildHuffmanCodes(const std::vector<uint8_t>& data)
{
    uint64_t freq[256] = {};
    for (uint8_t b : data) {
        ++freq[b];
    }
    struct TreeNode {
        uint64_t weight;
        int symbol;
        int left;
        int right;
    };
    std::vector<TreeNode> nodes;
    using Item = std::pair<uint64_t, int>;  // weight, node (ties broken by node order)
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (int s = 0; s < 256; ++s) {
        if (freq[s] != 0) {
            nodes.push_back({freq[s], s, -1, -1});
            queue.push({freq[s], static_cast<int>(nodes.size() - 1)});
        }
    }
    std::vector<HuffmanEntry> entries;
    if (nodes.empty()) {
        return entries;
    }
    if (nodes.size() == 1) {
        entries.push_back({static_cast<uint8_t>(nodes[0].symbol), {false}});
        return entries;
    }
    while (queue.size() > 1) {
        const Item a = queue.top();
        queue.pop();
        const Item b = queue.top();
        queue.pop();
        nodes.push_back({a.first + b.first, -1, a.second, b.second});
        queue.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
    }
    std::vector<HuffmanEntry> bySymbol(256);
    std::vector<std::pair<int, std::vector<bool>>> stack{{queue.top().second, {}}};
    while (!stack.empty()) {
        auto [n, path] = stack.back();
        stack.pop_back();
        if (nodes[static_cast<size_t>(n)].symbol >= 0) {
            bySymbol[static_cast<size_t>(nodes[static_cast<size_t>(n)].symbol)] =
                {static_cast<uint8_t>(nodes[static_cast<size_t>(n)].symbol), path};
            continue;
        }
        std::vector<bool> left = path;
        left.push_back(false);
        path.push_back(true);
        stack.push_back({nodes[static_cast<size_t>(n)].left, left});
        stack.push_back({nodes[static_cast<size_t>(n)].right, path});
    }
    for (int s = 0; s < 256; ++s) {
        if (freq[s] != 0) {
            entries.push_back(bySymbol[static_cast<size_t>(s)]);
        }
    }
    return entries;
}

// The stream of data under the given codes.
inline std::vector<uint8_t> EncodeHuffmanStream(const std::vector<HuffmanEntry>& entries,
                                                const std::vector<uint8_t>& data)
{
    const std::vector<bool>* codeOf[256] = {};
    for (const HuffmanEntry& e : entries) {
        codeOf[e.symbol] = &e.bits;
    }
    std::vector<bool> bits;
    for (uint8_t b : data) {
        bits.insert(bits.end(), codeOf[b]->begin(), codeOf[b]->end());
    }
    return PackBits(bits);
}

// A whole image of data.
inline std::vector<uint8_t> HuffmanEncode(const std::vector<uint8_t>& data)
{
    const std::vector<HuffmanEntry> entries = BuildHuffmanCodes(data);
    return MakeHuffmanImage(entries, static_cast<uint32_t>(data.size()), EncodeHuffmanStream(entries, data));
}

}  // namespace vek::firmware::test
