// Console output kept back during a solve step's frames and written after them.
#include "app/console_hold.h"

// The initializers save the present buffers before the body replaces them; in the other order the
// targets would be this object's own buffers. Both streams must outlive the object, as the
// destructor uses them.
ConsoleHold::ConsoleHold(std::ostream& out, std::ostream& err)
    : m_streams{&out, &err}, m_targets{out.rdbuf(), err.rdbuf()} {
    out.rdbuf(&m_out);
    err.rdbuf(&m_err);
}

// Kept text is written out first, since it would otherwise be lost with m_pieces.
ConsoleHold::~ConsoleHold() {
    release();
    m_streams[0]->rdbuf(m_targets[0]);
    m_streams[1]->rdbuf(m_targets[1]);
}

void ConsoleHold::hold() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = true;
}

// The lock is held until the last piece is out, so a write from another thread waits and cannot
// overtake the kept text.
void ConsoleHold::release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_held) return;
    m_held = false;
    // The flushes of a run of pieces of one stream become one; a stream's text is flushed before the
    // other stream's next piece, so that both keep their order where they meet (2>&1).
    bool pending[2] = {false, false};
    // For example, "a" and "b" on standard output, each flushed, then "c" on standard error: a and
    // b are written, one flush follows, then c.
    const auto flushPending = [&](int index) {
        if (pending[index] && m_targets[index] != nullptr) m_targets[index]->pubsync();
        pending[index] = false;
    };
    for (const Piece& p : m_pieces) {
        flushPending(1 - p.index);
        std::streambuf* target = m_targets[p.index];
        if (target != nullptr && !p.text.empty())
            target->sputn(p.text.data(), static_cast<std::streamsize>(p.text.size()));
        pending[p.index] = pending[p.index] || p.flush;
    }
    flushPending(0);
    flushPending(1);
    m_pieces.clear();
}

void ConsoleHold::put(int index, const char* s, std::streamsize n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_held) {
        if (m_targets[index] != nullptr) m_targets[index]->sputn(s, n);
        return;
    }
    // A piece that ends in a flush is closed. Later text starts a new one, so the flush keeps its
    // place in the order.
    if (m_pieces.empty() || m_pieces.back().index != index || m_pieces.back().flush)
        m_pieces.push_back(Piece{index, std::string(), false});
    m_pieces.back().text.append(s, static_cast<size_t>(n));
}

// During a hold the flush is only noted, and 0 reports success before anything is written. If the
// last piece belongs to the other stream, or there is none, an empty piece carries the flush.
int ConsoleHold::flush(int index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_held) return m_targets[index] != nullptr ? m_targets[index]->pubsync() : 0;
    if (m_pieces.empty() || m_pieces.back().index != index)
        m_pieces.push_back(Piece{index, std::string(), false});
    m_pieces.back().flush = true;
    return 0;
}

std::streamsize ConsoleHold::Buffer::xsputn(const char* s, std::streamsize n) {
    m_owner.put(m_index, s, n);
    return n;
}

// The buffer has no put area, so single characters arrive here one by one. For eof there is
// nothing to write, and not_eof returns a value that does not signal failure.
ConsoleHold::Buffer::int_type ConsoleHold::Buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    m_owner.put(m_index, &ch, 1);
    return c;
}

int ConsoleHold::Buffer::sync() { return m_owner.flush(m_index); }
