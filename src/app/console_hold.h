// The service's console (standard output and standard error) held back while a solve step sends
// its frames: what any thread writes meanwhile, flushes included, is kept in order and written
// after the frames; outside a hold every write goes straight to the stream's own buffer.
#pragma once
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

class ConsoleHold {
  public:
    // Puts itself between the two streams and their present buffers.
    ConsoleHold(std::ostream& out, std::ostream& err);
    // Releases what is held and gives the streams their buffers back.
    ~ConsoleHold();
    ConsoleHold(const ConsoleHold&) = delete;
    ConsoleHold& operator=(const ConsoleHold&) = delete;

    // From now on writes and flushes of both streams are kept.
    void hold();
    // Writes what was kept, in the order it was written, with the flushes asked for; then lets
    // writes through again. Nothing happens without a hold.
    void release();

  private:
    // One of the two streams' buffers: forwards to the target or keeps, under the shared lock.
    class Buffer : public std::streambuf {
      public:
        Buffer(ConsoleHold& owner, int index) : m_owner(owner), m_index(index) {}

      protected:
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int_type overflow(int_type c) override;
        int sync() override;

      private:
        ConsoleHold& m_owner;
        int m_index;  // 0 standard output, 1 standard error
    };
    // Text kept for one stream; flush: the writer asked for a flush after it.
    struct Piece {
        int index = 0;
        std::string text;
        bool flush = false;
    };

    void put(int index, const char* s, std::streamsize n);
    int flush(int index);

    std::mutex m_mutex;
    bool m_held = false;
    std::vector<Piece> m_pieces;  // kept while held, in writing order
    std::ostream* m_streams[2];
    std::streambuf* m_targets[2];  // the streams' own buffers
    Buffer m_out{*this, 0};
    Buffer m_err{*this, 1};
};
