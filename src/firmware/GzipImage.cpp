#include "firmware/GzipImage.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

namespace vek::firmware {
namespace {

// Deflate expands by at most about 1032 to 1: no stream can need more.
constexpr uint64_t kMaxExpansion = 1032;

// A first output size: the last member's trailer holds its length modulo
// 2^32, right for the usual single-member file; the buffer grows when it is
// not. A trailer that claims more than the input can hold is not believed,
// so that a few crafted bytes cannot make the buffer large.
size_t InitialOutputSize(const uint8_t* data, size_t length)
{
    const uint64_t possible = static_cast<uint64_t>(length) * kMaxExpansion + 1024;
    uint64_t guess = static_cast<uint64_t>(length) * 4;
    if (length >= 18) {  // the smallest gzip member
        const uint8_t* t = data + length - 4;
        const uint32_t isize = t[0] | (static_cast<uint32_t>(t[1]) << 8) | (static_cast<uint32_t>(t[2]) << 16) |
                               (static_cast<uint32_t>(t[3]) << 24);
        guess = static_cast<uint64_t>(isize) + 1;  // one byte more tells the end without a further call
    }
    return static_cast<size_t>(std::clamp<uint64_t>(std::min(guess, possible), 1024, kGunzipMaxOutput + 1));
}

class Inflater {
public:
    Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater()
    {
        if (m_ready) {
            inflateEnd(&m_stream);
        }
    }
    int Init()
    {
        // Window bits 16 + 0: the gzip wrapper only, the window size from the header.
        const int rc = inflateInit2(&m_stream, 16);
        m_ready = rc == Z_OK;
        return rc;
    }
    z_stream& Stream() { return m_stream; }

private:
    z_stream m_stream{};
    bool m_ready = false;
};

int Fail(std::vector<uint8_t>& out, int status)
{
    out.clear();
    out.shrink_to_fit();
    return status;
}

}  // namespace

int GunzipImage(const uint8_t* data, size_t length, std::vector<uint8_t>& out)
{
    out.clear();
    if (data == nullptr || length == 0) {
        return Fail(out, Z_BUF_ERROR);
    }
    try {
        Inflater inflater;
        if (const int rc = inflater.Init(); rc != Z_OK) {
            return Fail(out, rc);
        }
        z_stream& zs = inflater.Stream();
        out.resize(InitialOutputSize(data, length));
        size_t inPos = 0;
        size_t produced = 0;
        constexpr size_t kMaxChunk = std::numeric_limits<uInt>::max();
        for (;;) {
            if (produced == out.size()) {
                if (out.size() > kGunzipMaxOutput) {
                    return Fail(out, Z_BUF_ERROR);  // more than the largest image
                }
                out.resize(std::min(out.size() * 2, kGunzipMaxOutput + 1));
            }
            if (zs.avail_in == 0 && inPos < length) {
                zs.next_in = const_cast<Bytef*>(data + inPos);
                zs.avail_in = static_cast<uInt>(std::min(length - inPos, kMaxChunk));
                inPos += zs.avail_in;
            }
            zs.next_out = out.data() + produced;
            zs.avail_out = static_cast<uInt>(std::min(out.size() - produced, kMaxChunk));
            const uInt before = zs.avail_out;
            const int rc = inflate(&zs, Z_NO_FLUSH);
            produced += before - zs.avail_out;
            if (produced > kGunzipMaxOutput) {
                return Fail(out, Z_BUF_ERROR);
            }
            if (rc == Z_STREAM_END) {
                if (zs.avail_in == 0 && inPos == length) {
                    break;  // the last member is complete
                }
                if (const int reset = inflateReset(&zs); reset != Z_OK) {
                    return Fail(out, reset);
                }
                continue;  // the next member
            }
            if (rc == Z_NEED_DICT) {
                return Fail(out, Z_DATA_ERROR);
            }
            if (rc == Z_BUF_ERROR) {
                if (zs.avail_out != 0 && zs.avail_in == 0 && inPos == length) {
                    return Fail(out, Z_BUF_ERROR);  // the stream ends early
                }
                continue;
            }
            if (rc != Z_OK) {
                return Fail(out, rc);
            }
            if (zs.avail_in == 0 && inPos == length && zs.avail_out != 0) {
                return Fail(out, Z_BUF_ERROR);  // all input taken, no end reached
            }
        }
        out.resize(produced);
        return Z_OK;
    } catch (const std::bad_alloc&) {
        return Fail(out, Z_MEM_ERROR);
    }
}

}  // namespace vek::firmware
