// Serial lines on Linux: open(2) with flock(2) and TIOCEXCL, line settings through the kernel's
// termios2 (so that rates without a B-constant, such as 14400, can be set), poll(2) for waits.
#include "platform/serial_port.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

struct RateCode {
    int rate;  // bits per second
    unsigned code;
};

// Rates the kernel knows by constant; any other rate goes through BOTHER.
constexpr RateCode kRateCodes[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// How far the rate the kernel took may lie from the one asked for (hardware rounds it).
constexpr double kRateTolerance = 0.02;

bool pollFor(int fd, short events, int ms, short& revents) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            revents = POLLERR;
            return true;
        }
        revents = p.revents;
        return r > 0;
    }
}

}  // namespace

SerialPort::~SerialPort() { close(); }

bool SerialPort::open(const std::string& path) {
    close();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // The lock keeps out every other opener that asks for it (this process included, and root,
    // whom exclusive terminal mode does not stop); exclusive mode keeps out the others.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    m_fd = fd;
    return true;
}

void SerialPort::close() {
    if (m_fd < 0) return;
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    m_fd = -1;
}

SerialConfigure serialFlags(SerialFlags& f, const SerialLine& line, SerialRefusal* refusal) {
    const auto refuse = [refusal](SerialRefusal r) {
        if (refusal != nullptr) *refusal = r;
        return SerialConfigure::Refused;
    };
    // Raw mode: bytes pass unchanged in both directions.
    f.iflag &= ~static_cast<uint32_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                      IXOFF | IXANY | IUCLC | IMAXBEL | INPCK);
    f.oflag &= ~static_cast<uint32_t>(OPOST);
    f.lflag &= ~static_cast<uint32_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    f.cflag |= CLOCAL | CREAD;
    // A read returns as soon as one byte is held (an empty read then means a hang-up); the
    // descriptor is non-blocking and waits go through poll.
    f.vmin = 1;
    f.vtime = 0;

    uint32_t size = 0;
    switch (line.databits) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return refuse(SerialRefusal::dataBits);
    }
    f.cflag = (f.cflag & ~static_cast<uint32_t>(CSIZE)) | size;

    if (line.parity == 0) {
        f.cflag &= ~static_cast<uint32_t>(PARENB | PARODD);
    } else if (line.parity == 1) {
        f.cflag |= PARENB | PARODD;
    } else if (line.parity == 2) {
        f.cflag = (f.cflag | PARENB) & ~static_cast<uint32_t>(PARODD);
    }

    if (line.stopbits == 1) {
        f.cflag &= ~static_cast<uint32_t>(CSTOPB);
    } else if (line.stopbits == 2) {
        f.cflag |= CSTOPB;
    } else if (line.stopbits == 15) {
        // A UART sends one and a half stop bits for 5-bit characters when asked for two.
        if (line.databits != 5) return refuse(SerialRefusal::stopBits);
        f.cflag |= CSTOPB;
    }

    if (line.rtscts) {
        f.cflag |= CRTSCTS;
    } else {
        f.cflag &= ~static_cast<uint32_t>(CRTSCTS);
    }

    if (line.baudrate <= 0) return refuse(SerialRefusal::rate);
    uint32_t code = BOTHER;
    for (const RateCode& rc : kRateCodes) {
        if (rc.rate == line.baudrate) code = rc.code;
    }
    f.cflag = (f.cflag & ~static_cast<uint32_t>(CBAUD | (CBAUD << IBSHIFT))) | code;
    f.ispeed = static_cast<uint32_t>(line.baudrate);
    f.ospeed = static_cast<uint32_t>(line.baudrate);
    return SerialConfigure::Ok;
}

SerialConfigure SerialPort::configure(const SerialLine& line, SerialRefusal* refusal) {
    const auto refuse = [refusal](SerialRefusal r) {
        if (refusal != nullptr) *refusal = r;
        return SerialConfigure::Refused;
    };
    termios2 t{};
    if (m_fd < 0 || ::ioctl(m_fd, TCGETS2, &t) != 0) return SerialConfigure::NoState;
    SerialFlags f;
    f.iflag = t.c_iflag;
    f.oflag = t.c_oflag;
    f.cflag = t.c_cflag;
    f.lflag = t.c_lflag;
    f.ispeed = t.c_ispeed;
    f.ospeed = t.c_ospeed;
    const SerialConfigure result = serialFlags(f, line, refusal);
    if (result != SerialConfigure::Ok) return result;
    t.c_iflag = f.iflag;
    t.c_oflag = f.oflag;
    t.c_cflag = f.cflag;
    t.c_lflag = f.lflag;
    t.c_ispeed = f.ispeed;
    t.c_ospeed = f.ospeed;
    t.c_cc[VMIN] = f.vmin;
    t.c_cc[VTIME] = f.vtime;
    if (::ioctl(m_fd, TCSETS2, &t) != 0) return refuse(SerialRefusal::settings);

    // Hardware may round the rate; far from the one asked for counts as refused.
    termios2 back{};
    if (::ioctl(m_fd, TCGETS2, &back) != 0) return refuse(SerialRefusal::settings);
    const double taken = static_cast<double>(back.c_ospeed);
    const double asked = static_cast<double>(line.baudrate);
    if (taken < asked * (1.0 - kRateTolerance) || taken > asked * (1.0 + kRateTolerance)) {
        return refuse(SerialRefusal::rate);
    }
    return SerialConfigure::Ok;
}

int64_t SerialPort::pending() const {
    int n = 0;
    if (m_fd < 0 || ::ioctl(m_fd, FIONREAD, &n) != 0 || n < 0) return 0;
    return n;
}

int64_t SerialPort::read(char* buf, size_t n, int waitMs, SerialStatus& status) {
    status = SerialStatus::Ok;
    size_t got = 0;
    bool waited = false;
    while (got < n) {
        const ssize_t r = ::read(m_fd, buf + got, n - got);
        if (r > 0) {
            got += static_cast<size_t>(r);
            if (waitMs >= 0) break;  // what is held now is the answer
            continue;
        }
        if (r == 0) {  // end of file on a terminal: the line hung up
            status = SerialStatus::Gone;
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            status = SerialStatus::Gone;
            break;
        }
        if (waitMs == 0 || (waitMs > 0 && waited)) break;
        short revents = 0;
        if (!pollFor(m_fd, POLLIN, waitMs > 0 ? waitMs : -1, revents)) break;  // timed out
        waited = true;
        if ((revents & (POLLERR | POLLNVAL)) != 0 || ((revents & POLLHUP) != 0 && (revents & POLLIN) == 0)) {
            status = SerialStatus::Gone;
            break;
        }
    }
    return static_cast<int64_t>(got);
}

int64_t SerialPort::write(const char* data, size_t n, SerialStatus& status) {
    status = SerialStatus::Ok;
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::write(m_fd, data + done, n - done);
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            status = SerialStatus::Gone;
            break;
        }
        short revents = 0;
        pollFor(m_fd, POLLOUT, -1, revents);
        if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            status = SerialStatus::Gone;
            break;
        }
    }
    return static_cast<int64_t>(done);
}

void SerialPort::dropInput() {
    if (m_fd < 0) return;
    ::ioctl(m_fd, TCFLSH, TCIFLUSH);
    char scratch[4096];
    for (;;) {
        const ssize_t r = ::read(m_fd, scratch, sizeof scratch);
        if (r > 0) continue;
        if (r < 0 && errno == EINTR) continue;
        break;
    }
}

}  // namespace platform
