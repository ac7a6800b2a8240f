/*
 * Decodes Huffman-compressed images with two decoders that differ only in their inner loop.
 * DecodeWith parses the header and code table into a tree held in one vector, sizes the output,
 * runs the decoder it is given and trims the output to what was written. One decoder follows the
 * tree bit by bit; the other turns the first 11 levels into a look-up table and returns to the
 * tree for longer codes and the last few bits. Both must treat the end of the stream and a dead
 * end alike.
 */
#include "firmware/HuffmanImage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace vek::firmware {
namespace {

constexpr int32_t kNone = -1;

// Links are indexes into the node vector, so they stay valid when it grows. A node with a symbol
// never gets children: AddCode refuses a code that would need them.
struct Node {
    int32_t child[2] = {kNone, kNone};
    int32_t symbol = kNone;  // >= 0 on a leaf
};

// The parsed header: the tree, the declared length and where the stream starts.
struct Image {
    std::vector<Node> nodes;  // nodes[0] is the root
    uint32_t declared = 0;
    size_t streamStart = 0;
};

// Checks the bounds before each read. m_pos never passes m_length, so m_length - m_pos cannot
// wrap, as a sum with a large n could.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t length) : m_data(data), m_length(length) {}
    bool ReadU32(uint32_t& value)
    {
        if (m_length - m_pos < 4) {
            return false;
        }
        value = (static_cast<uint32_t>(m_data[m_pos]) << 24) | (static_cast<uint32_t>(m_data[m_pos + 1]) << 16) |
                (static_cast<uint32_t>(m_data[m_pos + 2]) << 8) | m_data[m_pos + 3];
        m_pos += 4;
        return true;
    }
    bool ReadU8(uint8_t& value)
    {
        if (m_pos >= m_length) {
            return false;
        }
        value = m_data[m_pos++];
        return true;
    }
    const uint8_t* Take(size_t n)
    {
        if (m_length - m_pos < n) {
            return nullptr;
        }
        const uint8_t* p = m_data + m_pos;
        m_pos += n;
        return p;
    }
    size_t Position() const { return m_pos; }

private:
    const uint8_t* m_data;
    size_t m_length;
    size_t m_pos = 0;
};

// Hangs a leaf for symbol at the end of code; false for a malformed code.
bool AddCode(std::vector<Node>& nodes, uint8_t symbol, const uint8_t* code, unsigned bits)
{
    // Walks from the root and creates missing inner nodes. For 3 bits in the byte 0x06 the
    // branches are 0, 1, 1: left, right, right, with the leaf hung on the last. Nodes made before
    // a refusal stay in the vector, but ParseImage then gives up the whole image.
    int32_t node = 0;
    for (unsigned i = 0; i < bits; ++i) {
        if (nodes[static_cast<size_t>(node)].symbol != kNone) {
            return false;  // the code runs through a leaf
        }
        const unsigned bit = (code[i / 8] >> (i % 8)) & 1u;
        const int32_t next = nodes[static_cast<size_t>(node)].child[bit];
        if (i + 1 == bits) {
            if (next != kNone) {
                return false;  // a duplicate code, or a prefix of another code
            }
            Node leaf;
            leaf.symbol = symbol;
            nodes.push_back(leaf);
            // Linked through the index only after push_back, which may move the nodes.
            nodes[static_cast<size_t>(node)].child[bit] = static_cast<int32_t>(nodes.size() - 1);
            return true;
        }
        if (next == kNone) {
            nodes.push_back(Node{});
            const auto created = static_cast<int32_t>(nodes.size() - 1);
            nodes[static_cast<size_t>(node)].child[bit] = created;
            node = created;
        } else {
            node = next;
        }
    }
    return false;  // a code length of 0
}

bool ParseImage(const uint8_t* data, size_t length, Image& image)
{
    if (data == nullptr && length != 0) {
        return false;
    }
    Cursor cursor(data, length);
    uint32_t magic = 0;
    uint32_t entries = 0;
    // The limit on entries also bounds the tree: 256 codes of at most 255 bits make at most 1 +
    // 256 * 255 = 65281 nodes, so each index fits the 16 bits that a look-up entry has for it.
    if (!cursor.ReadU32(magic) || magic != kHuffmanMagic || !cursor.ReadU32(entries) ||
        entries > kHuffmanMaxTableEntries || !cursor.ReadU32(image.declared)) {
        return false;
    }
    image.nodes.assign(1, Node{});
    image.nodes.reserve(1 + static_cast<size_t>(entries) * 16);
    for (uint32_t e = 0; e < entries; ++e) {
        uint8_t symbol = 0;
        uint8_t bits = 0;
        if (!cursor.ReadU8(symbol) || !cursor.ReadU8(bits)) {
            return false;
        }
        const uint8_t* code = cursor.Take((bits + 7u) / 8u);
        if (code == nullptr || !AddCode(image.nodes, symbol, code, bits)) {
            return false;
        }
    }
    image.streamStart = cursor.Position();
    return true;
}

// Room for what the stream can encode at most: one bit per symbol.
size_t OutputBound(const Image& image, size_t length)
{
    const uint64_t streamBits = static_cast<uint64_t>(length - image.streamStart) * 8u;
    return static_cast<size_t>(std::min<uint64_t>(image.declared, streamBits));
}

int Fail(std::vector<uint8_t>& out)
{
    out.clear();
    return 1;
}

// Parses the image, sizes out by the bound, and lets decodeStream write the
// symbols: it returns false for a failed decode and sets written.
template <typename DecodeStream>
int DecodeWith(const uint8_t* data, size_t length, std::vector<uint8_t>& out, DecodeStream&& decodeStream)
{
    try {
        Image image;
        if (!ParseImage(data, length, image)) {
            return Fail(out);
        }
        // The size is the decoder's stop mark as well as its room: 10 stream bytes with a declared
        // length of 50 give 50, and decoding ends there although 80 bits are present.
        out.resize(OutputBound(image, length));
        size_t written = 0;
        if (!decodeStream(image, data + image.streamStart, data + length, out.data(), out.size(), written)) {
            return Fail(out);
        }
        out.resize(written);
        return 0;
    } catch (const std::bad_alloc&) {
        return Fail(out);
    }
}

}  // namespace

int HuffmanDecodeMemoryReference(const uint8_t* data, size_t length, std::vector<uint8_t>& out)
{
    return DecodeWith(data, length, out,
                      [](const Image& image, const uint8_t* in, const uint8_t* end, uint8_t* dst, size_t size,
                         size_t& written) {
                          // Kept from byte to byte, since a code may span them; only a leaf sends
                          // it back to the root.
                          int32_t node = 0;
                          for (; in < end && written < size; ++in) {
                              for (unsigned bit = 0; bit < 8; ++bit) {
                                  node = image.nodes[static_cast<size_t>(node)].child[(*in >> bit) & 1u];
                                  if (node == kNone) {
                                      return false;
                                  }
                                  const int32_t symbol = image.nodes[static_cast<size_t>(node)].symbol;
                                  if (symbol != kNone) {
                                      dst[written++] = static_cast<uint8_t>(symbol);
                                      node = 0;
                                      // Leaves the byte at once: the bits left in it may be
                                      // padding, and following them could reach a missing child
                                      // and fail a good decode.
                                      if (written == size) {
                                          break;
                                      }
                                  }
                              }
                          }
                          return true;
                      });
}

namespace {

// The table-driven decoder: one look-up of kTableBits stream bits gives the
// symbol of every code that short, the node reached after kTableBits bits for
// longer codes (walked on bit by bit from there), or the failure of a path
// that leads nowhere.
constexpr unsigned kTableBits = 11;
constexpr uint32_t kTableSize = 1u << kTableBits;
constexpr uint32_t kKindLeaf = 0;
constexpr uint32_t kKindContinue = 1;
constexpr uint32_t kKindFail = 2;

// entry: bits 0-7 symbol, 8-9 kind, 10-15 bits consumed, 16-31 node
constexpr uint32_t MakeEntry(uint32_t kind, uint32_t symbol, uint32_t bits, uint32_t node)
{
    // A 2-bit code for symbol 0x41 gives 0x41 | (2 << 10) = 0x841; a cast to uint8_t takes the
    // symbol out again.
    return symbol | (kind << 8) | (bits << 10) | (node << 16);
}

// Walks the tree for each 11-bit value, lowest bit first as in the stream. A short code fills
// every slot that begins with it: a 2-bit code takes 2^9 = 512 slots, whatever the other 9 bits
// are. A code of exactly 11 bits still ends as a leaf, in the last step.
std::vector<uint32_t> BuildTable(const std::vector<Node>& nodes)
{
    std::vector<uint32_t> table(kTableSize);
    for (uint32_t v = 0; v < kTableSize; ++v) {
        int32_t node = 0;
        uint32_t entry = 0;
        unsigned step = 0;
        for (; step < kTableBits; ++step) {
            node = nodes[static_cast<size_t>(node)].child[(v >> step) & 1u];
            if (node == kNone) {
                entry = MakeEntry(kKindFail, 0, step + 1, 0);
                break;
            }
            const int32_t symbol = nodes[static_cast<size_t>(node)].symbol;
            if (symbol != kNone) {
                entry = MakeEntry(kKindLeaf, static_cast<uint32_t>(symbol), step + 1, 0);
                break;
            }
        }
        if (step == kTableBits) {
            entry = MakeEntry(kKindContinue, 0, kTableBits, static_cast<uint32_t>(node));
        }
        table[v] = entry;
    }
    return table;
}

// Holds the coming stream bits with the next one at bit 0. m_count tells how many may be used;
// above it the start of the next byte may already be present, and a later refill ORs the same
// values in again, which changes nothing.
class BitReader {
public:
    BitReader(const uint8_t* begin, const uint8_t* end) : m_in(begin), m_end(end) {}
    // Tops the buffer up to at least 56 bits while the input lasts.
    void Refill()
    {
        // With 8 bytes left a whole word is read at once. For m_count = 5 the pointer moves (63 -
        // 5) >> 3 = 7 bytes and the count becomes 5 | 56 = 61, which is 5 + 7 * 8. The bits of the
        // eighth byte that also got in are not counted.
        if (m_end - m_in >= 8) {
            uint64_t word;
            std::memcpy(&word, m_in, 8);
            if constexpr (std::endian::native == std::endian::big) {
                word = __builtin_bswap64(word);
            }
            m_bits |= word << m_count;
            m_in += (63u - m_count) >> 3;
            m_count |= 56u;
        } else {
            while (m_count <= 56 && m_in < m_end) {
                m_bits |= static_cast<uint64_t>(*m_in++) << m_count;
                m_count += 8;
            }
        }
    }
    unsigned Count() const { return m_count; }
    uint64_t Peek() const { return m_bits; }
    // n must not exceed m_count, or the count wraps.
    void Drop(unsigned n)
    {
        m_bits >>= n;
        m_count -= n;
    }
    // One bit, false when the stream has ended.
    bool Next(unsigned& bit)
    {
        if (m_count == 0) {
            Refill();
            if (m_count == 0) {
                return false;
            }
        }
        bit = static_cast<unsigned>(m_bits & 1u);
        Drop(1);
        return true;
    }

private:
    const uint8_t* m_in;
    const uint8_t* m_end;
    uint64_t m_bits = 0;
    unsigned m_count = 0;
};

bool DecodeByTable(const Image& image, const uint8_t* in, const uint8_t* end, uint8_t* dst, size_t size,
                   size_t& written)
{
    if (size == 0) {
        return true;
    }
    const std::vector<uint32_t> table = BuildTable(image.nodes);
    const Node* nodes = image.nodes.data();
    BitReader bits(in, end);
    while (written < size) {
        bits.Refill();
        // Refill leaves fewer than 56 bits only at the end of the input, so no more bytes will
        // come.
        if (bits.Count() < kTableBits) {
            break;  // the last bits: walked one by one below
        }
        // At least 56 bits are buffered: take symbols while they last.
        while (bits.Count() >= kTableBits && written < size) {
            const uint32_t entry = table[bits.Peek() & (kTableSize - 1)];
            const uint32_t kind = (entry >> 8) & 3u;
            if (kind == kKindLeaf) {
                dst[written++] = static_cast<uint8_t>(entry);
                bits.Drop((entry >> 10) & 63u);
                continue;
            }
            if (kind == kKindFail) {
                // All 11 bits looked up are real stream bits here, so the bit-by-bit walk would
                // meet the same dead end.
                return false;
            }
            bits.Drop(kTableBits);
            int32_t node = static_cast<int32_t>(entry >> 16);
            for (;;) {
                unsigned bit = 0;
                if (!bits.Next(bit)) {
                    // An unfinished code is dropped and the symbols so far count as success, as in
                    // the reference.
                    return true;  // the stream ends inside a code
                }
                node = nodes[node].child[bit];
                if (node == kNone) {
                    return false;
                }
                if (nodes[node].symbol != kNone) {
                    dst[written++] = static_cast<uint8_t>(nodes[node].symbol);
                    break;
                }
            }
        }
    }
    // Fewer bits left than one table look-up takes.
    int32_t node = 0;
    // The loop above leaves no symbol half read, so this walk can start at the root.
    unsigned bit = 0;
    while (written < size && bits.Next(bit)) {
        node = nodes[node].child[bit];
        if (node == kNone) {
            return false;
        }
        if (nodes[node].symbol != kNone) {
            dst[written++] = static_cast<uint8_t>(nodes[node].symbol);
            node = 0;
        }
    }
    return true;
}

}  // namespace

int HuffmanDecodeMemory(const uint8_t* data, size_t length, std::vector<uint8_t>& out)
{
    return DecodeWith(data, length, out, DecodeByTable);
}

}  // namespace vek::firmware
