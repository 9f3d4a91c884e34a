// Loopback throughput of the TCP byte stream: one byte per read with a 100 ms timeout, as the
// receiver drivers read, and chunks of the stream's preferred size. A peer thread keeps the
// connection full. Counters: reads per byte and reads that found nothing.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "io/tcp_stream.h"

namespace {

// A loopback peer that sends bytes as fast as the connection takes them until stopped.
class Source {
  public:
    Source() {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 1);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            const int s = ::accept(m_listen, nullptr, nullptr);
            std::vector<char> block(65536, 'x');
            while (!m_stop.load()) {
                if (::send(s, block.data(), block.size(), MSG_NOSIGNAL) <= 0) break;
            }
            ::close(s);
        });
    }
    ~Source() {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    uint16_t port() const { return m_port; }
    void stop() { m_stop = true; }

  private:
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void read(benchmark::State& state, size_t chunk) {
    Source source;
    TcpStream stream("127.0.0.1", source.port(), true);
    if (!stream.good()) {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::vector<char> buf(chunk);
    constexpr int64_t kBytesPerIteration = 256 * 1024;
    int64_t calls = 0;
    int64_t empty = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        int64_t got = 0;
        while (got < kBytesPerIteration) {
            const int64_t r = stream.read(buf.data(), chunk, 100);
            ++calls;
            if (r > 0) {
                got += r;
            } else {
                ++empty;
            }
        }
        bytes += got;
    }
    source.stop();
    stream.close();
    state.SetBytesProcessed(bytes);
    state.counters["reads_per_byte"] =
        benchmark::Counter(static_cast<double>(calls) / static_cast<double>(bytes));
    state.counters["empty_reads"] = benchmark::Counter(static_cast<double>(empty));
}

void BM_TcpStreamReadByte(benchmark::State& state) { read(state, 1); }
void BM_TcpStreamReadChunk(benchmark::State& state) { read(state, 2048); }

BENCHMARK(BM_TcpStreamReadByte)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TcpStreamReadChunk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
