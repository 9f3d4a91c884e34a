// The locked byte ring buffer: block copies in one or two pieces around the end of the storage.
#include "io/fifo.h"

#include <algorithm>
#include <cstring>

#include "numeric/assertion.h"

// Takes no lock, so it must finish before another thread uses the buffer.
void Fifo::init(size_t n) {
    m_size = n;
    m_head = 0;
    m_tail = 0;
    m_buffer = std::make_unique<char[]>(n);
}

// Callers hold the mutex, so both indexes belong to the same state. Once the tail has wrapped
// below the head, the size is added before subtracting: size 8, head 6, tail 2 gives 4.
size_t Fifo::held() const { return m_tail >= m_head ? m_tail - m_head : m_tail + m_size - m_head; }

// With a size of 0 the unsigned subtraction would wrap to a huge value, so both pushes check the
// size first.
size_t Fifo::capacityLeft() const { return m_size - 1 - held(); }

bool Fifo::push(char c) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    GNSS_ASSERT(m_size > 0, "m_size>0");
    if (capacityLeft() == 0) return false;
    m_buffer[m_tail] = c;
    m_tail = next(m_tail, 1);
    return true;
}

size_t Fifo::push(const char* data, size_t n) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    GNSS_ASSERT(m_size > 0, "m_size>0");
    if (n == 0 || n > capacityLeft()) return 0;
    // With size 8, tail 6 and n 5, two bytes fill slots 6 and 7 and the other three go to slots 0
    // to 2.
    const size_t first = std::min(n, m_size - m_tail);
    std::memcpy(&m_buffer[m_tail], data, first);
    if (first < n) std::memcpy(&m_buffer[0], data + first, n - first);
    m_tail = next(m_tail, n);
    return n;
}

char Fifo::pop() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    GNSS_ASSERT(m_size > 0, "m_size>0");
    if (m_head == m_tail) return 0;
    const char c = m_buffer[m_head];
    m_head = next(m_head, 1);
    return c;
}

size_t Fifo::pop(char* out, size_t n) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    GNSS_ASSERT(m_size > 0, "m_size>0");
    if (n == 0 || n > held()) return 0;
    if (n == 1) {
        out[0] = m_buffer[m_head];
    } else {
        const size_t first = std::min(n, m_size - m_head);
        std::memcpy(out, &m_buffer[m_head], first);
        if (first < n) std::memcpy(out + first, &m_buffer[0], n - first);
    }
    m_head = next(m_head, n);
    return n;
}

size_t Fifo::count() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    GNSS_ASSERT(m_size > 0, "m_size>0");
    return held();
}

// The result is a slot, not a distance from the oldest byte: with size 8 and head 6, a match in
// slot 1 is the fourth byte held.
size_t Fifo::find(char c) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    GNSS_ASSERT(m_size > 0, "m_size>0");
    for (size_t i = m_head; i != m_tail; i = next(i, 1)) {
        if (m_buffer[i] == c) return i;
    }
    return m_tail;
}

size_t Fifo::current(size_t i) const {
    GNSS_ASSERT(m_size > 0, "m_size>0");
    return i % m_size;
}

// Takes no lock, as it reads only the size, which init() alone sets.
size_t Fifo::next(size_t i, size_t n) const {
    GNSS_ASSERT(m_size > 0, "m_size>0");
    return (i + n) % m_size;
}
