// The serial-port stream over pseudo-terminal pairs: line settings as the kernel reports them for
// a table of device texts, read timeouts, binary bytes in both directions, exclusive opening, and
// the messages of a missing, held or vanished port.
#include "io/serial.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/captured_output.h"
#include "io/link_keeper.h"

namespace {

using corvane_test::capture;

// A pseudo-terminal pair: the test plays the device on the master side; the slave path is the
// port the stream opens. A slave descriptor of our own reads the line settings back.
class Pty {
  public:
    Pty() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return;
        char name[128];
        if (::ptsname_r(m_master, name, sizeof name) != 0) return;
        m_path = name;
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    ~Pty() {
        closeMaster();
        if (m_slave >= 0) ::close(m_slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return m_master >= 0 && m_slave >= 0; }
    const std::string& path() const { return m_path; }

    termios2 settings() const {
        termios2 t{};
        EXPECT_EQ(::ioctl(m_slave, TCGETS2, &t), 0);
        return t;
    }
    void set(const termios2& t) { ASSERT_EQ(::ioctl(m_slave, TCSETS2, &t), 0); }

    // A line as a terminal comes out of the box (cooked, echo, CR/LF translation, XON/XOFF) with
    // leftovers of an earlier user: RTS/CTS and two stop bits.
    void makeCookedAndStale() {
        termios2 t = settings();
        t.c_iflag |= ICRNL | IXON | IXOFF;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        t.c_cflag |= CRTSCTS | CSTOPB;
        set(t);
    }

    void send(const std::string& bytes) {
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the port wrote, n bytes, or what came before waitMs without a byte; the default wait only
    // guards against a hang.
    std::string receive(size_t n, int waitMs = 5000) {
        std::string out;
        char buf[4096];
        while (out.size() < n) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) break;
            const ssize_t r = ::read(m_master, buf, std::min(sizeof buf, n - out.size()));
            if (r <= 0) break;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }
    void closeMaster() {
        if (m_master >= 0) ::close(m_master);
        m_master = -1;
    }

  private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

// Reads until n bytes came or a read times out.
std::string readFromPort(Serial& port, size_t n) {
    std::string out;
    std::vector<char> buf(n);
    int idle = 0;
    while (out.size() < n && idle < 50) {
        const int64_t r = port.read(buf.data(), n - out.size(), 100);
        if (r > 0) {
            out.append(buf.data(), static_cast<size_t>(r));
            idle = 0;
        } else {
            ++idle;
        }
    }
    return out;
}

// Waits until the port holds at least n bytes (the pseudo-terminal passes bytes on asynchronously).
void waitHeld(Serial& port, int64_t n) {
    for (int i = 0; i < 5000 && port.available() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// How an idle one-byte read of the port went (nothing arrives meanwhile).
struct IdleRead {
    int64_t got;  // bytes it gave
    int64_t ms;   // how long it took
    bool slept;   // the thread slept in it (a voluntary context switch): it waited for bytes
};

IdleRead idleRead(Serial& port) {
    const auto sleeps = [] {
        rusage u{};
        ::getrusage(RUSAGE_THREAD, &u);
        return u.ru_nvcsw;
    };
    char c = 0;
    const long sleptBefore = sleeps();
    const auto before = std::chrono::steady_clock::now();
    IdleRead r{};
    r.got = port.read(&c, 1);
    r.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before)
               .count();
    r.slept = sleeps() != sleptBefore;
    return r;
}

struct LineCase {
    const char* settings;  // appended to the port path
    int baudrate;          // as read from the text
    int databits;
    int parity;    // 0 none, 1 odd, 2 even
    int stopbits;  // code
    bool rtscts;
    unsigned ospeed;    // the line's rate, bits per second
    tcflag_t baudCode;  // rate bits of c_cflag
    bool cstopb;
};

// Pseudo-terminals keep the rate, stop bits, odd parity, RTS/CTS and the raw-mode flags; they
// always report 8 bits and no parity, so those two are checked on the parsed settings here and
// on the flags below.
TEST(Serial, DeviceTextsGiveTheseLineSettings) {
    const LineCase cases[] = {
        {"", 115200, 8, 0, 1, false, 115200, B115200, false},
        {":9600", 9600, 8, 0, 1, false, 9600, B9600, false},
        {":4800:8:n:1:off", 4800, 8, 0, 1, false, 115200, B115200, false},  // 4800 is not offered
        {":115200:7:E:2:rts", 115200, 7, 2, 2, true, 115200, B115200, true},
        {":19200:8:o:1:off", 19200, 8, 1, 1, false, 19200, B19200, false},
        {":38400:6:n:1", 38400, 6, 0, 1, false, 38400, B38400, false},
        {":57600:8:N:1:rts", 57600, 8, 0, 1, true, 57600, B57600, false},
        {":57600:5:n:15:off", 57600, 5, 0, 15, false, 57600, B57600, true},  // one and a half
        {":14400", 14400, 8, 0, 1, false, 14400, BOTHER, false},
        {":128000:8", 128000, 8, 0, 1, false, 128000, BOTHER, false},
        {":256000:8:n", 256000, 8, 0, 1, false, 256000, BOTHER, false},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.settings);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        pty.makeCookedAndStale();
        platform::SerialLine parsed;
        const auto run = capture([&] {
            Serial port(pty.path() + c.settings, true);
            EXPECT_TRUE(port.good());
            EXPECT_EQ(port.portName(), pty.path());
            parsed = port.settings();
        });
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(parsed.baudrate, c.baudrate);
        EXPECT_EQ(parsed.databits, c.databits);
        EXPECT_EQ(parsed.parity, c.parity);
        EXPECT_EQ(parsed.stopbits, c.stopbits);
        EXPECT_EQ(parsed.rtscts, c.rtscts);

        const termios2 t = pty.settings();
        EXPECT_EQ(t.c_ospeed, c.ospeed);
        EXPECT_EQ(t.c_cflag & CBAUD, c.baudCode);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parity == 1);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts);
        // Always raw, whatever the line held before.
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

// Character size and parity in the flags the line is given (a real UART keeps them).
TEST(Serial, CharacterSizeAndParityFlags) {
    struct Case {
        int databits, parity, stopbits;
        tcflag_t size, parityBits;
        bool cstopb;
    } cases[] = {
        {8, 0, 1, CS8, 0, false}, {7, 2, 2, CS7, PARENB, true},  {6, 1, 1, CS6, PARENB | PARODD, false},
        {5, 0, 15, CS5, 0, true}, {8, 7, 1, CS8, PARENB, false},  // an unknown parity code keeps the line's
    };
    for (const Case& c : cases) {
        platform::SerialFlags f;
        f.cflag = CS8 | PARENB | CSTOPB | B9600;
        f.iflag = ICRNL | IXON;
        platform::SerialLine line;
        line.databits = c.databits;
        line.parity = c.parity;
        line.stopbits = c.stopbits;
        ASSERT_EQ(platform::serialFlags(f, line), platform::SerialConfigure::Ok);
        EXPECT_EQ(f.cflag & CSIZE, c.size) << c.databits;
        EXPECT_EQ(f.cflag & (PARENB | PARODD), c.parityBits) << c.parity;
        EXPECT_EQ((f.cflag & CSTOPB) != 0, c.cstopb);
        EXPECT_EQ(f.cflag & CBAUD, static_cast<tcflag_t>(B115200));
        EXPECT_EQ(f.iflag, 0u);
    }
}

// A stop-bits code other than 1, 2 and 15 keeps the line's stop bits; the flow word still counts.
TEST(Serial, UnknownStopBitsCodeKeepsTheLinesStopBits) {
    for (bool twoBefore : {false, true}) {
        Pty pty;
        ASSERT_TRUE(pty.ok());
        termios2 t = pty.settings();
        t.c_cflag = twoBefore ? (t.c_cflag | CSTOPB) : (t.c_cflag & ~static_cast<tcflag_t>(CSTOPB));
        pty.set(t);
        Serial port(pty.path() + ":115200:8:n:0:rts", true);
        ASSERT_TRUE(port.good());
        EXPECT_EQ((pty.settings().c_cflag & CSTOPB) != 0, twoBefore);
        EXPECT_NE(pty.settings().c_cflag & CRTSCTS, 0u);
    }
}

// Settings the line cannot take are refused with the state message naming the setting, and leave
// the port closed.
TEST(Serial, SettingsTheLineCannotTakeAreRefused) {
    const struct {
        const char* settings;
        const char* which;
    } cases[] = {
        {":9600:9", "9 data bits (5 to 8 only)"},
        {":9600:4", "4 data bits (5 to 8 only)"},
        {":9600:8:n:15", "one and a half stop bits (with 5 data bits only)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        bool good = true;
        Serial::Failure failure = Serial::Failure::none;
        const auto run = capture([&] {
            Serial port(pty.path() + c.settings, true);
            good = port.good();
            failure = port.failure();
        });
        EXPECT_FALSE(good);
        EXPECT_EQ(failure, Serial::Failure::lineSettings);
        EXPECT_EQ(run.err, "SetCommState error: " + pty.path() + ": " + c.which + "\n");
        EXPECT_EQ(run.out, "");
    }
}

// Settings that do not parse are refused in one line naming the text and the setting; the port is
// never opened (the pseudo-terminal stays free for another opener).
TEST(Serial, SettingsThatDoNotParseAreRefusedUnopened) {
    const std::string longWord(100, 'r');
    const struct {
        std::string settings;
        std::string why;
    } cases[] = {
        {":fast", "baud rate \"fast\" is not a whole number"},
        {":", "baud rate \"\" is not a whole number"},
        {":abc:7", "baud rate \"abc\" is not a whole number"},
        {": 9600", "baud rate \" 9600\" is not a whole number"},
        {":-9600", "baud rate \"-9600\" is not a whole number"},
        {":99999999999999:8", "baud rate \"99999999999999\" is out of range"},
        {":9600:eight", "data bits \"eight\" is not a whole number"},
        {":9600::n", "data bits \"\" is not a whole number"},
        {":38400:6:x:1", "parity \"x\" is none of n, o, e"},
        {":38400:8:none:1", "parity \"none\" is none of n, o, e"},
        {":9600:7:e:x:rts", "stop bits \"x\" is not a whole number"},
        {":115200:8:n:1:bogus", "flow control \"bogus\" is neither rts nor off"},
        {":115200:8:n:1:RTS", "flow control \"RTS\" is neither rts nor off"},
        {":9600:8:n:1:rts" + longWord, "flow control \"rts" + longWord + "\" is neither rts nor off"},
        {":115200:8:n:1:off:", "more than five settings after the port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        bool good = true;
        Serial::Failure failure = Serial::Failure::none;
        const auto run = capture([&] {
            Serial port(pty.path() + c.settings, true);
            good = port.good() || port.open();
            failure = port.failure();
        });
        EXPECT_FALSE(good);
        EXPECT_EQ(failure, Serial::Failure::settings);
        EXPECT_EQ(run.err, "Not valid serial settings: " + pty.path() + c.settings + " (" + c.why + ")\n");
        Serial other(pty.path(), true);  // nobody holds the port
        EXPECT_TRUE(other.good());

        std::string path;
        std::string why;
        platform::SerialLine line;
        EXPECT_FALSE(parseSerialDevice("ttyUSB0" + c.settings, path, line, why));
        EXPECT_EQ(why, c.why);
    }
}

// The settings a device text gives, and those it leaves at their defaults.
TEST(Serial, ParsedDeviceTexts) {
    const struct {
        const char* text;
        const char* path;
        platform::SerialLine line;
    } cases[] = {
        {"ttyUSB0", "/dev/ttyUSB0", {115200, 8, 1, 0, false}},
        {"/dev/ttyS1:9600", "/dev/ttyS1", {9600, 8, 1, 0, false}},
        {"COM3:4800:8:n:1:off", "/dev/COM3", {4800, 8, 1, 0, false}},
        {"ttyACM0:115200:7:E:2:rts", "/dev/ttyACM0", {115200, 7, 2, 2, true}},
        {"ttyACM0:57600:8:O", "/dev/ttyACM0", {57600, 8, 1, 1, false}},
        {"ttyACM0:57600:8:n:0:rts", "/dev/ttyACM0", {57600, 8, 0, 0, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string path;
        std::string why;
        platform::SerialLine line;
        ASSERT_TRUE(parseSerialDevice(c.text, path, line, why)) << why;
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(line.baudrate, c.line.baudrate);
        EXPECT_EQ(line.databits, c.line.databits);
        EXPECT_EQ(line.stopbits, c.line.stopbits);
        EXPECT_EQ(line.parity, c.line.parity);
        EXPECT_EQ(line.rtscts, c.line.rtscts);
        EXPECT_EQ(why, "");
    }
}

TEST(Serial, BytesPassUnchangedBothWays) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    pty.makeCookedAndStale();
    Serial port(pty.path() + ":115200:8:n:1:off", true);
    ASSERT_TRUE(port.good());
    ASSERT_TRUE(port.timeout(100));

    std::string all = "\x0a\x0d\x11\x13\r\n\x13\x11";
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    pty.send(all);
    EXPECT_EQ(readFromPort(port, all.size()), all);

    EXPECT_EQ(port.write(all.data(), all.size()), static_cast<int64_t>(all.size()));
    EXPECT_EQ(pty.receive(all.size()), all);

    EXPECT_EQ(port.print("log bestposb ontime 1", "\r\n"), 23);
    EXPECT_EQ(port.print("unlogall\r\n"), 10);
    EXPECT_EQ(pty.receive(33), "log bestposb ontime 1\r\nunlogall\r\n");
}

TEST(Serial, ReadsWaitAsTheTimeoutSays) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    Serial port(pty.path(), true);
    ASSERT_TRUE(port.good());
    char buf[8] = {};

    // Non-blocking: an idle port answers at once with nothing.
    EXPECT_EQ(port.read(buf, 1, 100), 0);

    // timeout(ms): nothing after the wait; what is held at once, and no more than that.
    ASSERT_TRUE(port.timeout(20));
    EXPECT_EQ(port.read(buf, 1, 100), 0);
    pty.send("ab");
    waitHeld(port, 2);
    EXPECT_EQ(port.read(buf, 8, 100), 2);
    EXPECT_EQ(std::string(buf, 2), "ab");

    // timeout(0): a read waits until the whole request has arrived.
    ASSERT_TRUE(port.timeout(0));
    pty.send("12");
    std::thread late([&pty] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty.send("34");
    });
    EXPECT_EQ(port.read(buf, 4), 4);
    late.join();
    EXPECT_EQ(std::string(buf, 4), "1234");

    // A re-open keeps the setting: a read still waits for the whole request.
    ASSERT_TRUE(port.open());
    pty.send("5");
    std::thread later([&pty] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty.send("6");
    });
    EXPECT_EQ(port.read(buf, 2), 2);
    later.join();
    EXPECT_EQ(std::string(buf, 2), "56");
}

// A port re-opened (by a reader bringing its link back) keeps the read timeout set through timeout():
// an idle read waits its 100 ms again, rather than answering at once (which would make the reader poll
// every few ms); a port that never had a timeout set answers at once as before.
TEST(Serial, AReopenedPortKeepsItsReadTimeout) {
    for (const bool set : {true, false}) {
        SCOPED_TRACE(set ? "timeout(100)" : "no timeout set");
        Pty pty;
        ASSERT_TRUE(pty.ok());
        Serial port(pty.path(), true);
        ASSERT_TRUE(port.good());
        if (set) {
            ASSERT_TRUE(port.timeout(100));
        }
        for (int open = 0; open < 3; ++open) {
            SCOPED_TRACE(open);
            if (open > 0) {
                ASSERT_TRUE(port.open());
            }
            // A read that answers at once never sleeps, however long a loaded machine keeps it from
            // running; one that waits its timeout takes at least that long.
            const IdleRead idle = idleRead(port);
            EXPECT_EQ(idle.got, 0);
            if (set) {
                EXPECT_TRUE(idle.slept);
                EXPECT_GE(idle.ms, 90);
            } else {
                EXPECT_FALSE(idle.slept) << idle.ms << " ms";
            }
            char c = 0;
            pty.send("k");
            waitHeld(port, 1);
            EXPECT_EQ(port.read(&c, 1), 1);
            EXPECT_EQ(c, 'k');
        }
    }
}

// A port made with its read timeout has it at every open: the first; one by its reader's link keeper
// when the port was absent at the start (a receiver plugged in after the service started) and appears;
// one by the keeper after the device vanished and came back. An idle read waits its 100 ms each time
// (a read that answered at once would make the reader poll the port every few ms).
TEST(Serial, EveryOpenOfAPortMadeWithItsReadTimeoutHasIt) {
    char dir[] = "/tmp/corvane_serial_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/gnss0";
    const auto pointAt = [&link](const Pty& pty) {
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);
    };
    // An idle read waits the timeout; the port still delivers a byte that comes.
    const auto waitsItsTimeout = [](Serial& port, Pty& pty) {
        const IdleRead idle = idleRead(port);
        EXPECT_EQ(idle.got, 0);
        EXPECT_TRUE(idle.slept);
        EXPECT_GE(idle.ms, 90);
        pty.send("k");
        char c = 0;
        EXPECT_EQ(port.read(&c, 1), 1);
        EXPECT_EQ(c, 'k');
    };
    for (const bool presentAtStart : {true, false}) {
        SCOPED_TRACE(presentAtStart ? "present at the start" : "absent at the start");
        platform::ManualClock clock;
        LinkKeeper keeper("GNSSReceiver", clock);
        auto pty = std::make_unique<Pty>();
        ASSERT_TRUE(pty->ok());
        ::unlink(link.c_str());
        if (presentAtStart) pointAt(*pty);
        std::unique_ptr<Serial> port;
        const auto made = capture([&] { port = std::make_unique<Serial>(link, true, 100); });
        ASSERT_EQ(port->good(), presentAtStart) << made.err;
        if (!presentAtStart) {
            EXPECT_EQ(made.err, "CreateFile error: " + link + "\n");
            keeper.beginDown();
            pointAt(*pty);  // plugged in
            clock.advance(LinkKeeper::kFirstRetryMs);
            const auto opened = capture([&] { return keeper.check(*port); });
            ASSERT_TRUE(opened.ok) << opened.out << opened.err;
        }
        waitsItsTimeout(*port, *pty);

        // Pulled out: the read fails and the keeper notes the loss; plugged in again, it re-opens.
        pty = std::make_unique<Pty>();
        ASSERT_TRUE(pty->ok());
        const auto back = capture([&] {
            pointAt(*pty);  // the old pseudo-terminal is gone with its master closed
            char c = 0;
            for (int i = 0; i < 1000 && port->good(); ++i) port->read(&c, 1);
            EXPECT_FALSE(port->good());
            EXPECT_FALSE(keeper.check(*port));
            clock.advance(LinkKeeper::kMaxRetryMs);  // the next try is due by then, whatever the pause
            return keeper.check(*port);
        });
        ASSERT_TRUE(back.ok) << back.out << back.err;
        waitsItsTimeout(*port, *pty);
    }
    ::unlink(link.c_str());
    ::rmdir(dir);
}

// A reader re-opens the port while another thread writes: the writer never touches a handle being
// closed or opened (the open takes the writers' lock, as close does; the ThreadSanitizer build sees a
// race otherwise); each write goes whole to a port that is open, or gives 0.
TEST(Serial, AReopenWhileAnotherThreadWrites) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    Serial port(pty.path(), true);
    ASSERT_TRUE(port.good());
    ASSERT_TRUE(port.timeout(100));
    std::atomic<bool> done{false};
    std::atomic<int64_t> written{0};
    std::thread writer([&] {
        const std::string frame(64, 'w');
        while (!done.load()) {
            const int64_t n = port.write(frame.data(), frame.size());
            EXPECT_TRUE(n == 0 || n == 64) << n;
            written += n;
        }
    });
    std::atomic<bool> writerDone{false};
    std::thread device([&] {
        // The device reads until the writer ended, so that no write waits on a full line. (A re-open
        // drops what the line still held, so the bytes it gets are not counted against the writes.)
        while (!writerDone.load()) pty.receive(4096, 10);
    });
    // At least 200 opens, and on until the writer has written 100 frames among them.
    bool opened = true;
    for (int i = 0; opened && (i < 200 || written.load() < 6400) && i < 1000000; ++i) opened = port.open();
    EXPECT_TRUE(opened);
    done = true;
    writer.join();
    writerDone = true;
    device.join();
    EXPECT_TRUE(port.good());
    EXPECT_GT(written.load(), 0);
}

// A one-byte read takes everything the driver holds in one device read and serves the rest from the
// stream's buffer: the same bytes in the same order; available() still counts them; clear() and a
// reopen drop them. Bytes asked for through read() and handed out in line by readByte() alike.
TEST(Serial, ByteReadsTakeWhatIsHeldInOneRead) {
    for (const bool inLine : {false, true}) {
        SCOPED_TRACE(inLine ? "in line" : "read");
        Pty pty;
        ASSERT_TRUE(pty.ok());
        Serial port(pty.path(), true);
        ASSERT_TRUE(port.good());
        ASSERT_TRUE(port.timeout(100));
        const auto byte = [&](char* c) { return inLine ? port.readByte(c, 100) : port.read(c, 1, 100); };
        std::string sent;
        for (int i = 0; i < 3000; ++i) sent += static_cast<char>(i * 7 + (i >> 8));
        pty.send(sent);
        waitHeld(port, static_cast<int64_t>(sent.size()));
        std::string got;
        char c = 0;
        while (got.size() < sent.size() && byte(&c) == 1) {
            got += c;
            EXPECT_EQ(port.available(), static_cast<int64_t>(sent.size() - got.size()));
        }
        EXPECT_TRUE(got == sent);
        EXPECT_EQ(port.deviceReads(), 1U);
        pty.send("xyz");
        waitHeld(port, 3);
        EXPECT_EQ(byte(&c), 1);
        EXPECT_EQ(port.available(), 2);
        port.clear();
        EXPECT_EQ(port.available(), 0);
        EXPECT_EQ(byte(&c), 0);
        pty.send("uvw");
        waitHeld(port, 3);
        EXPECT_EQ(byte(&c), 1);
        EXPECT_EQ(c, 'u');
        ASSERT_TRUE(port.open());
        EXPECT_EQ(port.available(), 0);
        EXPECT_EQ(byte(&c), 0);
    }
}

TEST(Serial, AvailableCountsAndClearDrops) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    Serial port(pty.path(), true);
    ASSERT_TRUE(port.good());
    EXPECT_EQ(port.available(), 0);
    pty.send("12345");
    waitHeld(port, 5);
    EXPECT_EQ(port.available(), 5);
    EXPECT_EQ(port.size(), 5);
    port.clear();
    EXPECT_EQ(port.available(), 0);
    char c;
    EXPECT_EQ(port.read(&c, 1), 0);
    EXPECT_EQ(port.possible(), 8192);
    EXPECT_FALSE(port.eos());
    EXPECT_TRUE(port.live());
}

TEST(Serial, ReadlineKeepsTheDelimiterAndEndsOnSilence) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    platform::ManualClock clock;
    Serial port(pty.path(), true, clock);
    ASSERT_TRUE(port.good());
    pty.send("$GPGSV,1\r\n#RANGE");
    waitHeld(port, 16);
    char buf[64] = {};
    EXPECT_EQ(port.readline(buf, sizeof buf, '\n'), 10);
    EXPECT_EQ(std::string(buf, 10), "$GPGSV,1\r\n");
    EXPECT_EQ(port.readline(buf, 3, '\n'), 3);  // the count limit
    EXPECT_EQ(std::string(buf, 3), "#RA");

    const int64_t before = clock.nowMs();
    EXPECT_EQ(port.readline(buf, sizeof buf, '\n'), 3);  // then silence
    EXPECT_EQ(std::string(buf, 3), "NGE");
    EXPECT_EQ(clock.nowMs() - before, Serial::kLineSilenceMs);
    EXPECT_EQ(port.readline(buf, sizeof buf, '\n'), 0);
}

TEST(Serial, ASecondOpenerIsRefused) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    Serial first(pty.path(), true);
    ASSERT_TRUE(first.good());
    bool good = true;
    const auto run = capture([&] {
        Serial second(pty.path(), true);
        good = second.good();
    });
    EXPECT_FALSE(good);
    EXPECT_EQ(run.err, "CreateFile error: " + pty.path() + "\n");
    first.close();
    Serial third(pty.path(), true);
    EXPECT_TRUE(third.good());
}

TEST(Serial, PortNamesWithoutAPathLiveInDev) {
    struct Case {
        const char* device;
        const char* message;
    } cases[] = {
        {"ttyCorvaneMissing4", "CreateFile error: /dev/ttyCorvaneMissing4\n"},
        {"ttyCorvaneMissing4:9600:8:n:1:off", "CreateFile error: /dev/ttyCorvaneMissing4\n"},
        {"/dev/serial/by-id/corvane-missing", "CreateFile error: /dev/serial/by-id/corvane-missing\n"},
    };
    for (const Case& c : cases) {
        bool good = true;
        const auto run = capture([&] {
            Serial port(c.device, true);
            good = port.good();
        });
        EXPECT_FALSE(good) << c.device;
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "");
    }
}

// A device path whose own name holds colons, as the kernel's by-path names do.
TEST(Serial, PathsWithColonsKeepTheirSettings) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    char dir[] = "/tmp/corvane_serial_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/pci-0000:00:14.0-usb-0:2:1.0-port0";
    ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);
    {
        Serial port(link + ":9600:7:o:1:off", true);
        EXPECT_TRUE(port.good());
        EXPECT_EQ(port.portName(), link);
        EXPECT_EQ(pty.settings().c_ospeed, 9600u);
        EXPECT_NE(pty.settings().c_cflag & PARODD, 0u);
    }
    {
        Serial port(link, true);
        EXPECT_TRUE(port.good());
        EXPECT_EQ(port.portName(), link);
        EXPECT_EQ(pty.settings().c_ospeed, 115200u);
    }
    ::unlink(link.c_str());
    ::rmdir(dir);
}

TEST(Serial, AFailedPortSaysSoOncePerDirection) {
    std::string err;
    const auto run = capture([&] {
        Serial port("ttyCorvaneMissing4", true);
        char buf[4];
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(port.read(buf, 1, 100), 0);
            EXPECT_EQ(port.readline(buf, 4, '\n'), 0);
            EXPECT_EQ(port.write("x", 1), 0);
            EXPECT_EQ(port.available(), 0);
            port.clear();
        }
        EXPECT_FALSE(port.timeout(100));
    });
    EXPECT_EQ(
        run.err,
        "CreateFile error: /dev/ttyCorvaneMissing4\nReadFile error\nWriteFile error\nSetCommTimeouts\n");
}

// A device without line settings is said so (not taken for a missing or held port).
TEST(Serial, NotATerminalIsSaidSo) {
    bool good = true;
    Serial::Failure failure = Serial::Failure::none;
    const auto run = capture([&] {
        Serial port("/dev/null", true);
        good = port.good();
        failure = port.failure();
    });
    EXPECT_FALSE(good);
    EXPECT_EQ(failure, Serial::Failure::lineSettings);
    EXPECT_EQ(run.err, "GetCommState error: /dev/null: no line settings (not a serial port)\n");
}

// An adapter pulled out: one message, then the port is no longer good and reads end at once.
TEST(Serial, AVanishedDeviceIsReportedOnce) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    Serial port(pty.path(), true);
    ASSERT_TRUE(port.good());
    ASSERT_TRUE(port.timeout(100));
    pty.closeMaster();
    const auto run = capture([&] {
        char buf[4];
        for (int i = 0; i < 50; ++i) EXPECT_EQ(port.read(buf, 1, 100), 0);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(port.write("x", 1), 0);
    });
    EXPECT_FALSE(port.good());
    EXPECT_EQ(run.err, "ReadFile error\nWriteFile error\n");
}

// A reader that re-opens a vanished port every few seconds: each outage is said once (the failed
// read, the failed open), however many tries it takes, and again after the port came back and
// vanished anew.
TEST(Serial, AnOutageIsSaidOnceHoweverManyTriesItTakes) {
    char dir[] = "/tmp/corvane_serial_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/gnss0";
    auto pointAt = [&link](const Pty& pty) {
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);
    };
    auto first = std::make_unique<Pty>();
    ASSERT_TRUE(first->ok());
    pointAt(*first);
    Serial port(link, true);
    ASSERT_TRUE(port.good());
    std::unique_ptr<Pty> second;
    const auto run = capture([&] {
        char buf[4];
        first.reset();  // pulled out
        for (int i = 0; i < 13; ++i) {
            EXPECT_EQ(port.read(buf, 1, 10), 0);
            EXPECT_FALSE(port.open());
        }
        second = std::make_unique<Pty>();
        ASSERT_TRUE(second->ok());
        pointAt(*second);
        EXPECT_TRUE(port.open());  // back: nothing said
        EXPECT_EQ(port.read(buf, 1, 10), 0);
        second.reset();  // pulled out again
        for (int i = 0; i < 13; ++i) {
            EXPECT_EQ(port.read(buf, 1, 10), 0);
            EXPECT_FALSE(port.open());
        }
    });
    const std::string outage = "ReadFile error\nCreateFile error: " + link + "\n";
    EXPECT_EQ(run.err, outage + outage);
    ::unlink(link.c_str());
    ::rmdir(dir);
}

// One thread reads while another writes, as when the rover output shares the receiver's port.
TEST(Serial, ReadingAndWritingOnTwoThreads) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    Serial port(pty.path(), true);
    ASSERT_TRUE(port.good());
    ASSERT_TRUE(port.timeout(100));
    std::string out;
    for (int i = 0; i < 3000; ++i) out += static_cast<char>(i * 7);
    std::string in;
    for (int i = 0; i < 3000; ++i) in += static_cast<char>(i * 11);

    std::thread writer([&] {
        for (size_t i = 0; i < out.size(); i += 100) port.write(out.data() + i, 100);
    });
    std::thread device([&] { EXPECT_EQ(pty.receive(out.size()), out); });
    pty.send(in);
    std::string got;
    char c;
    int idle = 0;
    while (got.size() < in.size() && idle < 50) {
        if (port.read(&c, 1, 100) == 1) {
            got += c;
            idle = 0;
        } else {
            ++idle;
        }
    }
    writer.join();
    device.join();
    EXPECT_EQ(got, in);
}

}  // namespace
