// A fixed-size byte ring buffer shared between threads: single-byte and block pushes and pops,
// and a search for a byte among those held.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

// Holds at most size-1 bytes (one slot always stays free, so head == tail means empty). Every
// operation on the contents holds the recursive mutex for its whole duration; init() is called
// before the buffer is shared. Index operations before init() end the program.
class Fifo {
  public:
    Fifo() = default;
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    void init(size_t n);                      // n bytes of storage; drops what was held
    bool push(char c);                        // false when full
    size_t push(const char* data, size_t n);  // n, or 0 (nothing stored) when n bytes do not fit
    char pop();                               // oldest byte; 0 when empty (test count() first)
    size_t pop(char* out, size_t n);          // n, or 0 (nothing removed) when fewer are held
    size_t count();                           // bytes held
    size_t find(char c);                      // storage index of the first held c; the tail index when none
    size_t current(size_t i) const;           // i modulo the size
    size_t next(size_t i, size_t n) const;    // (i + n) modulo the size

  private:
    size_t held() const;
    size_t capacityLeft() const;

    std::recursive_mutex m_mutex;      // guards the indexes and the storage
    std::unique_ptr<char[]> m_buffer;  // storage of m_size bytes
    size_t m_head = 0;                 // storage index of the oldest byte
    size_t m_tail = 0;                 // storage index where the next byte goes
    size_t m_size = 0;                 // bytes of storage; 0 until init()
};
