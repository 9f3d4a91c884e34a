// Runs a step that must not wait on a FIFO. Should it block (an open of the FIFO waiting for a
// writer, a read waiting for data), the guard plays the writer after a time limit: it opens the
// FIFO's write end and closes it, which lets the open return and the read see the end, and the
// test fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>

namespace corvane_test {

template <typename F>
auto withoutWaitingOn(const std::string& fifo, F&& step,
                      std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto done = std::async(std::launch::async, std::forward<F>(step));
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "blocked on the FIFO " << fifo;
        // The blocked open waits for a writer; a writer that leaves at once ends its reads.
        while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    return done.get();
}

}  // namespace corvane_test
