// Out-of-line parts of the byte-stream interface (the destructor anchors its virtual table here).
#include "io/stream.h"

#include <algorithm>
#include <cstring>

Stream::~Stream() = default;

size_t Stream::serveHeld(char* buf, size_t n) {
    const size_t count = std::min(n, heldCount());
    if (count == 0) return 0;
    std::memcpy(buf, m_heldNext, count);
    m_heldNext += count;
    if (m_heldNext == m_heldEnd) m_heldNext = m_heldEnd = nullptr;
    return count;
}
