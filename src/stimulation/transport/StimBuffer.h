// The growable arrays the stimulus encoders build their outputs in: raw
// storage of trivially copyable entries from the global operator new
// (nothrow form), released to the caller as a plain pointer that
// StimGen_FreeBuffer gives back.
//
// Growth: the first append makes room for the array's first capacity
// (100,000 entries unless the owner says otherwise, never more than the
// array's limit), and whenever the count reaches the capacity the capacity
// doubles, the contents moving to the new storage. Sizes are 64-bit;
// an append past the limit or an allocation that fails returns false and
// leaves the array as it was, so its contents can still be released. Large
// storage is hinted for large pages (platform/LargeBuffers.h).
//
// Contract: one owner; no locking; never throws.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/LargeBuffers.h"

namespace vek::stimgen {

// Gives back storage a StimBuffer released (null does nothing).
inline void StimGen_FreeBuffer(void* storage) { ::operator delete(storage); }

template <class T>
class StimBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    static constexpr uint64_t kFirstCapacity = 100000;

    explicit StimBuffer(uint64_t limit = UINT64_MAX / sizeof(T), uint64_t firstCapacity = kFirstCapacity)
        : m_limit(limit), m_first(firstCapacity ? firstCapacity : 1)
    {
    }
    // The first capacity for an array expected to hold about n entries.
    void ExpectAbout(uint64_t n) { m_first = n ? n : 1; }
    ~StimBuffer() { StimGen_FreeBuffer(m_data); }
    StimBuffer(const StimBuffer&) = delete;
    StimBuffer& operator=(const StimBuffer&) = delete;
    StimBuffer(StimBuffer&& other) noexcept { Take(other); }
    StimBuffer& operator=(StimBuffer&& other) noexcept
    {
        if (this != &other) {
            StimGen_FreeBuffer(m_data);
            Take(other);
        }
        return *this;
    }

    uint64_t Size() const { return m_count; }
    uint64_t Limit() const { return m_limit; }
    bool Empty() const { return m_count == 0; }
    T* Data() { return m_data; }
    const T* Data() const { return m_data; }
    T& operator[](uint64_t i) { return m_data[i]; }
    const T& operator[](uint64_t i) const { return m_data[i]; }
    T& Back() { return m_data[m_count - 1]; }

    // Room for at least n entries, exactly n when the array is empty.
    bool Reserve(uint64_t n)
    {
        if (n <= m_capacity)
            return true;
        if (n > m_limit)
            return false;
        return MoveTo(n);
    }

    // Room for `more` entries past the count, growing by doubling.
    bool Ensure(uint64_t more)
    {
        if (more > m_limit - m_count)
            return false;
        const uint64_t need = m_count + more;
        if (need <= m_capacity)
            return true;
        uint64_t capacity = m_capacity ? m_capacity : m_first;
        while (capacity < need)
            capacity = capacity > m_limit / 2 ? m_limit : capacity * 2;
        if (capacity > m_limit)
            capacity = m_limit;
        return MoveTo(capacity);
    }

    bool Append(const T& value)
    {
        if (m_count == m_capacity && !Ensure(1))
            return false;
        m_data[m_count++] = value;
        return true;
    }

    // Appends entries [from, to) of this array once more.
    bool AppendOwnRange(uint64_t from, uint64_t to)
    {
        const uint64_t n = to - from;
        if (!Ensure(n))
            return false;
        if (n)
            std::memcpy(static_cast<void*>(m_data + m_count), m_data + from, n * sizeof(T));
        m_count += n;
        return true;
    }

    // Appends entries without room checks (after Reserve or Ensure).
    void AppendUnchecked(const T& value) { m_data[m_count++] = value; }

    void Truncate(uint64_t n)
    {
        if (n < m_count)
            m_count = n;
    }

    // Hands the storage over (null when nothing was ever stored); the array
    // is empty afterwards.
    T* Release()
    {
        T* data = m_data;
        m_data = nullptr;
        m_count = m_capacity = 0;
        return data;
    }

private:
    bool MoveTo(uint64_t capacity)
    {
        void* storage = ::operator new(static_cast<size_t>(capacity * sizeof(T)), std::nothrow);
        if (!storage)
            return false;
        platform::AdviseLargeBuffer(storage, static_cast<size_t>(capacity * sizeof(T)));
        if (m_count)
            std::memcpy(storage, m_data, m_count * sizeof(T));
        StimGen_FreeBuffer(m_data);
        m_data = static_cast<T*>(storage);
        m_capacity = capacity;
        return true;
    }
    void Take(StimBuffer& other)
    {
        m_data = other.m_data;
        m_count = other.m_count;
        m_capacity = other.m_capacity;
        m_limit = other.m_limit;
        m_first = other.m_first;
        other.m_data = nullptr;
        other.m_count = other.m_capacity = 0;
    }

    T* m_data = nullptr;
    uint64_t m_count = 0;
    uint64_t m_capacity = 0;
    uint64_t m_limit;
    uint64_t m_first;
};

// A small stack or list that grows from a few entries.
template <class T>
class SmallBuffer : public StimBuffer<T> {
public:
    SmallBuffer() : StimBuffer<T>(UINT64_MAX / sizeof(T), 16) {}
};

}  // namespace vek::stimgen
