// The locked byte ring buffer: capacity, wrap-around, all-or-nothing blocks, search, and two
// threads passing bytes through it in order.
#include "io/fifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// One slot stays empty so that a full buffer can be told from an empty one, where head and tail
// are equal; size 8 therefore holds 7 bytes.
TEST(Fifo, HoldsOneLessThanItsSize) {
    Fifo f;
    f.init(8);
    for (char c = 'a'; c < 'a' + 7; ++c) EXPECT_TRUE(f.push(c)) << c;
    EXPECT_FALSE(f.push('x'));
    EXPECT_EQ(f.count(), 7u);
    EXPECT_EQ(f.push("y", 1), 0u);
    for (char c = 'a'; c < 'a' + 7; ++c) EXPECT_EQ(f.pop(), c);
    EXPECT_EQ(f.count(), 0u);
    // An empty buffer pops 0, which looks the same as a stored zero byte, so a caller that may
    // hold zeros has to check count() first.
    EXPECT_EQ(f.pop(), 0);  // empty
}

TEST(Fifo, BlocksWrapAroundTheEndOfTheStorage) {
    Fifo f;
    f.init(8);
    ASSERT_EQ(f.push("01234", 5), 5u);
    char out[8] = {};
    ASSERT_EQ(f.pop(out, 4), 4u);
    EXPECT_EQ(std::string(out, 4), "0123");
    // Head is at 4 and tail at 5, so the block lands at 5, 6, 7, 0, 1, 2 and leaves tail at 3,
    // with every usable slot taken.
    ASSERT_EQ(f.push("abcdef", 6), 6u);  // tail passes the end of the storage
    EXPECT_EQ(f.count(), 7u);
    ASSERT_EQ(f.pop(out, 7), 7u);  // head passes it too
    EXPECT_EQ(std::string(out, 7), "4abcdef");
    EXPECT_EQ(f.count(), 0u);
}

TEST(Fifo, BlocksAreAllOrNothing) {
    Fifo f;
    f.init(8);
    ASSERT_EQ(f.push("ab", 2), 2u);
    char out[4] = {};
    EXPECT_EQ(f.pop(out, 3), 0u);
    EXPECT_EQ(f.count(), 2u);
    EXPECT_EQ(f.push("cdefgh", 6), 0u);  // 5 slots free
    EXPECT_EQ(f.count(), 2u);
    // An exact fit is accepted: 2 held plus 5 new makes 7, the capacity.
    EXPECT_EQ(f.push("cdefg", 5), 5u);
    ASSERT_EQ(f.pop(out, 2), 2u);
    EXPECT_EQ(std::string(out, 2), "ab");
}

TEST(Fifo, FindGivesTheStorageIndexOrTheTail) {
    Fifo f;
    f.init(8);
    EXPECT_EQ(f.find('a'), 0u);  // empty: head == tail
    ASSERT_EQ(f.push("xxxxxx", 6), 6u);
    char out[6];
    ASSERT_EQ(f.pop(out, 6), 6u);        // head and tail now at 6
    ASSERT_EQ(f.push("ab\ncd", 5), 5u);  // stored at 6, 7, 0, 1, 2
    EXPECT_EQ(f.find('a'), 6u);
    // The result is a position in the storage, not a distance from head: the newline is the third
    // byte held, yet its index is 0.
    EXPECT_EQ(f.find('\n'), 0u);
    EXPECT_EQ(f.find('d'), 2u);
    EXPECT_EQ(f.find('z'), 3u);  // the tail
    EXPECT_EQ(f.find('x'), 3u);  // bytes no longer held are not found
}

TEST(Fifo, IndexArithmetic) {
    Fifo f;
    f.init(8);
    // Indexes are reduced modulo the size: 6 + 3 = 9 gives 1, 0 + 8 gives 0, and 13 gives 5.
    EXPECT_EQ(f.next(6, 3), 1u);
    EXPECT_EQ(f.next(0, 8), 0u);
    EXPECT_EQ(f.current(13), 5u);
}

TEST(Fifo, InitDropsWhatWasHeld) {
    Fifo f;
    f.init(4);
    ASSERT_EQ(f.push("abc", 3), 3u);
    f.init(16);
    EXPECT_EQ(f.count(), 0u);
    EXPECT_EQ(f.push("0123456789abcde", 15), 15u);
}

// Random operations against a deque holding at most size-1 bytes.
TEST(Fifo, BehavesAsABoundedQueue) {
    std::mt19937 rng(20261212);
    // Size 2 is the smallest that can hold a byte; 3 and 61 are not powers of two, so wrapping
    // must work for those as well.
    for (size_t size : {2u, 3u, 8u, 61u}) {
        Fifo f;
        f.init(size);
        std::deque<char> model;
        for (int step = 0; step < 20000; ++step) {
            // The range reaches from empty blocks past the capacity of size - 1, so refusals are
            // exercised too.
            const size_t n = std::uniform_int_distribution<size_t>(0, size + 1)(rng);
            // The extra byte keeps data[0] valid for the single push when n is 0.
            std::vector<char> data(n + 1);
            for (char& c : data) c = static_cast<char>(rng());
            switch (rng() % 4) {
                case 0: {
                    const bool fits = model.size() < size - 1;
                    ASSERT_EQ(f.push(data[0]), fits);
                    if (fits) model.push_back(data[0]);
                    break;
                }
                case 1: {
                    // A zero-length block returns 0, the same value as a refusal, and leaves the
                    // model unchanged.
                    const bool fits = n > 0 && model.size() + n <= size - 1;
                    ASSERT_EQ(f.push(data.data(), n), fits ? n : 0u);
                    if (fits) model.insert(model.end(), data.begin(), data.begin() + static_cast<long>(n));
                    break;
                }
                case 2: {
                    const char c = f.pop();
                    ASSERT_EQ(c, model.empty() ? 0 : model.front());
                    if (!model.empty()) model.pop_front();
                    break;
                }
                default: {
                    std::vector<char> out(n + 1, 0);
                    const bool enough = n > 0 && model.size() >= n;
                    ASSERT_EQ(f.pop(out.data(), n), enough ? n : 0u);
                    if (enough) {
                        ASSERT_TRUE(
                            std::equal(out.begin(), out.begin() + static_cast<long>(n), model.begin()));
                        model.erase(model.begin(), model.begin() + static_cast<long>(n));
                    }
                }
            }
            // Checking after every step also catches a refused call that moved an index.
            ASSERT_EQ(f.count(), model.size());
        }
    }
}

TEST(Fifo, TwoThreadsPassBytesInOrder) {
    Fifo f;
    f.init(64);
    constexpr int kBytes = 200000;
    // Lets the reader end the producer early after a mismatch; otherwise the producer could retry
    // forever on a full buffer and join() would not return.
    std::atomic<bool> stop{false};
    std::thread producer([&f, &stop] {
        int i = 0;
        char block[5];
        while (i < kBytes && !stop) {
            if (i % 3 == 0 && i + 5 <= kBytes) {
                // Each byte carries the low seven bits of its position, so a lost, repeated or
                // swapped byte shows up as a mismatch.
                for (int k = 0; k < 5; ++k) block[k] = static_cast<char>((i + k) & 0x7f);
                // i advances only on success, so a refused block is tried again with the same
                // bytes.
                if (f.push(block, 5) == 5) i += 5;
            } else if (f.push(static_cast<char>(i & 0x7f))) {
                ++i;
            }
            if (f.count() > 48) std::this_thread::yield();
        }
    });
    int expected = 0;
    bool inOrder = true;
    char block[4];
    while (expected < kBytes && inOrder) {
        // This thread is the only one that pops, so the bytes counted here are still there when
        // pop() runs.
        if (f.count() >= 4 && f.pop(block, 4) == 4) {
            for (char c : block) inOrder = inOrder && c == static_cast<char>(expected++ & 0x7f);
        } else if (f.count() > 0) {
            inOrder = f.pop() == static_cast<char>(expected++ & 0x7f);
        } else {
            std::this_thread::yield();
        }
    }
    stop = true;
    producer.join();
    EXPECT_TRUE(inOrder) << "at byte " << expected;
    EXPECT_EQ(f.count(), 0u);
}

TEST(FifoDeathTest, UseBeforeInitEndsTheProgram) {
    Fifo f;
    // The statement runs in a child process, and the pattern is matched against what that child
    // writes to standard error.
    EXPECT_DEATH(f.push('a'), "m_size>0");
    EXPECT_DEATH(f.next(1, 1), "m_size>0");
}

}  // namespace
