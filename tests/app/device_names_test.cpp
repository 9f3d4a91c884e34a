// Device texts: their classification, the port rules of the receiver/OSR and VRX factories, and
// every refusal message, with stream makers that record what they were asked to open.
#include "app/device_names.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "stream_stub.h"

using corvane_test::capture;
using corvane_test::contains;

namespace {

// One device text and the fields expected from it. The full name is the text without its leading
// protocol or file word, so "udp:6001" gives "6001". A port of 0 means that none was read, as with
// serial devices, files and "tcp:localhost".
struct Parsed {
    const char* text;
    bool file, serial, params, tcp, udp, localhost;
    const char* name;
    int port;
    const char* fullName;
};

TEST(StreamDeviceName, ClassifiesTheTextsOfTheTable) {
    // A bare number is a TCP port with an empty name. For a serial device the name ends at the
    // first colon, and whatever follows sets the parameter flag: "ttyUSB4:9600" has the name
    // "ttyUSB4" and the full name "ttyUSB4:9600". The full name therefore has to be used where the
    // settings matter.
    const Parsed cases[] = {
        {"tcp:localhost:7777", false, false, false, true, false, true, "localhost", 7777, "localhost:7777"},
        {"5555", false, false, false, true, false, false, "", 5555, "5555"},
        {"udp:6001", false, false, false, false, true, false, "", 6001, "6001"},
        {"udp:3001", false, false, false, false, true, false, "", 3001, "3001"},
        {"192.168.0.10:3002", false, false, false, true, false, false, "192.168.0.10", 3002,
         "192.168.0.10:3002"},
        {"COM3", false, true, false, false, false, false, "COM3", 0, "COM3"},
        {"COM3:9600:8:e:1:rts", false, true, true, false, false, false, "COM3", 0, "COM3:9600:8:e:1:rts"},
        {"ttyUSB0", false, true, false, false, false, false, "ttyUSB0", 0, "ttyUSB0"},
        {"ttyUSB4:9600", false, true, true, false, false, false, "ttyUSB4", 0, "ttyUSB4:9600"},
        {"file:log.bin", true, false, false, false, false, false, "log.bin", 0, "log.bin"},
        {"tcp:localhost", false, false, false, true, false, true, "localhost", 0, "localhost"},
        {"localhost:4001", false, false, false, true, false, true, "localhost", 4001, "localhost:4001"},
        // a host name holding "com" is an address when it ends in :port ...
        {"caster.example.com:3001", false, false, false, true, false, false, "caster.example.com", 3001,
         "caster.example.com:3001"},
        // ... and keeps its port behind an explicit protocol word
        {"tcp:caster.example.com:3001", false, false, false, true, false, false, "caster.example.com", 3001,
         "caster.example.com:3001"},
        {"tcp:gpsbox:4001", false, false, false, true, false, false, "gpsbox", 4001, "gpsbox:4001"},
        {"udp:0.0.0.0:7777", false, false, false, false, true, false, "0.0.0.0", 7777, "0.0.0.0:7777"},
        // device paths stay serial even with '.' and ':' in them
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0", false, true, true, false, false, false,
         "/dev/serial/by-path/pci-0000", 0, "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0"},
    };
    for (const Parsed& c : cases) {
        SCOPED_TRACE(c.text);
        // The object is built inside the capture so that the check after it can require an empty
        // error stream: a text that is classified correctly must also raise no complaint.
        const auto out = capture([&] {
            const StreamDeviceName d(c.text);
            EXPECT_EQ(d.m_isFile, c.file);
            EXPECT_EQ(d.m_isSerial, c.serial);
            EXPECT_EQ(d.m_hasParams, c.params);
            EXPECT_EQ(d.m_isTcp, c.tcp);
            EXPECT_EQ(d.m_isUdp, c.udp);
            EXPECT_EQ(d.m_isLocalhost, c.localhost);
            EXPECT_EQ(d.m_name, c.name);
            EXPECT_EQ(d.m_port, c.port);
            EXPECT_EQ(d.m_fullName, c.fullName);
        });
        EXPECT_EQ(out.err, "");
    }
}

// A malformed text does not throw out of the constructor; it is reported on standard error and
// leaves the port at 0. "abc" is tried as a port number, while "myfile" is taken for a file text
// that lacks its "file:" word. The "stoi" inside two messages is the exception text of libstdc++,
// so another standard library could word them differently.
TEST(StreamDeviceName, ReportsMalformedTexts) {
    struct Case {
        const char* text;
        const char* err;
    } cases[] = {
        {"abc", "StreamDeviceName:: error in parsing port number:stoi\n    device: abc\n"},
        {"tcp:localhost:x",
         "StreamDeviceName:: error in parsing port number: stoi\n    device: tcp:localhost:x\n"},
        {"tcp", "StreamDeviceName::wrong IP format. use 'proto:IP:port'\n"},
        {"myfile", "StreamDeviceName::wrong FILE format. use 'file:filename'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto out = capture([&] {
            const StreamDeviceName d(c.text);
            EXPECT_EQ(d.m_port, 0);
        });
        EXPECT_EQ(out.err, c.err);
    }
    // A null text is accepted: no kind is set and the full name stays empty. Factories pass null
    // when the user names no device, so this must not crash.
    const StreamDeviceName none(nullptr);
    EXPECT_FALSE(none.m_isSerial || none.m_isTcp || none.m_isUdp || none.m_isFile);
    EXPECT_EQ(none.m_fullName, "");
}

TEST(StreamDeviceName, PrintsItsParts) {
    // The empty name line is expected, since "udp:6001" has no host. The serial form below has no
    // proto and port lines at all.
    const auto out = capture([] { StreamDeviceName("udp:6001").print(); });
    EXPECT_EQ(out.out,
              "-------------------\ntype      : network\nname      : \nfull name : 6001\n"
              "proto     : udp\nport      : 6001\n-------------------\n");
    const auto serial = capture([] { StreamDeviceName("ttyUSB0").print(); });
    EXPECT_EQ(serial.out,
              "-------------------\ntype      : serial\nname      : ttyUSB0\nfull name : ttyUSB0\n"
              "-------------------\n");
}

// A stream that is good or not, as the maker decided.
class FakeStream : public StreamStub {
  public:
    // The answer is fixed at construction and shared by open() and good(), so a factory cannot
    // turn a bad stream into a good one by opening it again.
    explicit FakeStream(bool good) : m_good(good) {}
    bool open() override { return m_good; }
    bool good() override { return m_good; }
    int possible() override { return 0; }
    int64_t write(const char*, size_t n) override { return static_cast<int64_t>(n); }

  private:
    bool m_good;
};

// Records every stream the factories ask for: "serial ttyACM0:...", "tcp 127.0.0.1:5555",
// "udp 0.0.0.0:6001 bind".
struct Recorder {
    // Requests in the order they were made; a text refused before any stream is built leaves this
    // empty.
    std::vector<std::string> made;
    // Read when a maker runs, not when settings() is called, so it can be changed between the two.
    bool good = true;
    // The makers capture this object by pointer, so the Recorder must outlive the settings it
    // hands out and must not be moved meanwhile.
    DeviceSettings settings() {
        DeviceSettings s;
        s.remoteReceiverHost = "10.1.2.3";
        s.serial = [this](const std::string& t, bool) {
            made.push_back("serial " + t);
            return std::make_unique<FakeStream>(good);
        };
        s.tcp = [this](const std::string& t, bool) {
            made.push_back("tcp " + t);
            return std::make_unique<FakeStream>(good);
        };
        // The bind flag is written into the record because the address alone does not show whether
        // the stream listens or sends.
        s.udp = [this](const std::string& t, bool, bool bind) {
            made.push_back("udp " + t + (bind ? " bind" : ""));
            return std::make_unique<FakeStream>(good);
        };
        return s;
    }
};

TEST(ReceiverDeviceFactory, OpensByThePortRules) {
    struct Case {
        const char* text;
        bool ublox;
        bool ok;
        const char* made;  // what was made ("" none)
        const char* deviceText;
        bool network;
        const char* err;
    } cases[] = {
        {nullptr, true, true, "serial ttyACM0:115200:8:n:1:off", "ttyACM0:115200:8:n:1:off", false, ""},
        {nullptr, false, true, "serial ttyUSB4:115200:8:n:1:off", "ttyUSB4:115200:8:n:1:off", false, ""},
        {"COM3", true, true, "serial COM3:115200:8:n:1:off", "COM3:115200:8:n:1:off", false, ""},
        {"COM3:9600:8:e:1:rts", false, true, "serial COM3:9600:8:e:1:rts", "COM3:9600:8:e:1:rts", false, ""},
        {"file:log.bin", true, true, "serial log.bin:115200:8:n:1:off", "log.bin:115200:8:n:1:off", false,
         ""},
        {"5555", true, true, "tcp 127.0.0.1:5555", "127.0.0.1:5555", true, ""},
        {"5555", false, false, "", "", false, "port number 5555 but don't specify the U-blox\n"},
        {"4001", false, false, "", "", false, "port number 4001 but don't specify the U-blox\n"},
        {"9999", false, false, "", "", false, "port number 9999 but don't specify the U-blox\n"},
        {"4001", true, true, "tcp 10.1.2.3:4001", "10.1.2.3:4001", true, ""},
        {"3003", true, false, "", "", false, "port number in 3001-3007 for Novatel but the U-blox set\n"},
        {"3003", false, true, "tcp 10.1.2.3:3003", "10.1.2.3:3003", true, ""},
        {"udp:3001", false, true, "tcp 10.1.2.3:3001", "10.1.2.3:3001", true, ""},
        {"localhost:3001", false, true, "tcp localhost:3001", "localhost:3001", true, ""},
        {"udp:6001", true, true, "udp 0.0.0.0:6001 bind", "0.0.0.0:6001", true, ""},
        {"udp:127.0.0.1:6001", true, true, "udp 127.0.0.1:6001", "127.0.0.1:6001", true, ""},
        {"tcp:localhost", true, false, "", "", false, "Not valid port number: 0\n"},
        {"8000", true, false, "", "", false, "Not valid port number: 8000\n"},
        {"tcp:localhost:70000", true, false, "", "", false, "Not valid port number: 70000\n"},
        {"caster.example.com:3001", false, true, "tcp caster.example.com:3001", "caster.example.com:3001",
         true, ""},
    };
    for (const Case& c : cases) {
        // A null text cannot be printed as a string, so the trace names it "(none)".
        SCOPED_TRACE(c.text ? c.text : "(none)");
        Recorder rec;
        std::unique_ptr<Stream> device;
        std::string deviceText;
        // Starts as true so that the rows expecting false, the serial ones and the refusals, show
        // that the factory writes the value itself.
        bool network = true;
        const auto out = capture([&] {
            return configureRecvStreamDevice(device, c.text, true, deviceText, network, c.ublox,
                                             rec.settings());
        });
        EXPECT_EQ(out.ok, c.ok);
        EXPECT_EQ(out.err, c.err);
        // Indexing an empty vector is undefined, so a refusal is compared as an empty text.
        EXPECT_EQ(rec.made.empty() ? std::string() : rec.made[0], c.made);
        // At most one stream for a text: a factory does not try a second kind of device after the
        // first.
        EXPECT_LE(rec.made.size(), 1u);
        // The device text is compared on success alone; what it holds after a refusal is left
        // open.
        if (c.ok) {
            EXPECT_EQ(deviceText, c.deviceText);
        }
        EXPECT_EQ(network, c.network);
    }
}

TEST(ReceiverDeviceFactory, ReportsDevicesThatDoNotOpen) {
    Recorder rec;
    rec.good = false;
    std::unique_ptr<Stream> device;
    std::string text;
    bool network = false;
    auto serial = capture([&] {
        return configureRecvStreamDevice(device, "ttyUSB9", true, text, network, true, rec.settings());
    });
    EXPECT_FALSE(serial.ok);
    // A device that does not open is reported on standard output, whereas the refusals of a port
    // go to standard error. Callers that capture one stream see just one of the two.
    EXPECT_EQ(serial.out, "GNSS Receiver Serial not found; Maybe another process's using the port\n");
    auto tcp = capture(
        [&] { return configureRecvStreamDevice(device, "5555", true, text, network, true, rec.settings()); });
    EXPECT_FALSE(tcp.ok);
    // The kind of device comes from its text, so the flag is true even though the connection
    // failed.
    EXPECT_TRUE(network);
    EXPECT_EQ(tcp.out, "GNSS Stream device not found\n");
    ASSERT_TRUE(device);  // the stream that did not open stays in place
}

TEST(ReceiverDeviceFactory, AnOutputDeviceSendsToLoopbackInsteadOfBinding) {
    Recorder rec;
    DeviceSettings s = rec.settings();
    s.udpInputBinds = false;
    std::unique_ptr<Stream> device;
    std::string text;
    bool network = false;
    EXPECT_TRUE(configureRecvStreamDevice(device, "udp:6001", true, text, network, true, s));
    // at() throws when nothing was made, which fails the test instead of reading past the end.
    EXPECT_EQ(rec.made.at(0), "udp 127.0.0.1:6001");
}

TEST(VrxDeviceFactory, OpensPort7777Only) {
    struct Case {
        const char* text;
        bool ok;
        const char* made;
        const char* out;
        const char* err;
    } cases[] = {
        {"tcp:localhost:7777", true, "tcp localhost:7777", "", ""},
        {"tcp:localhost", true, "tcp localhost:7777", "", ""},
        {"7777", true, "tcp 127.0.0.1:7777", "", ""},
        {"udp:7777", true, "udp 0.0.0.0:7777 bind", "", ""},
        {"udp:0.0.0.0:7777", true, "udp 0.0.0.0:7777 bind", "", ""},
        {"tcp:localhost:8000", false, "", "",
         "configureVRXStreamDevice:: port number must be 7777 for TRIVE SSR messages\n"},
        {nullptr, true, "serial ttymxc2:115200:8:n:1:off", "", ""},
        {"ttyS1", true, "serial ttyS1:115200:8:n:1:off", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        Recorder rec;
        std::unique_ptr<Stream> device;
        const auto out =
            capture([&] { return configureVRXStreamDevice(device, c.text, true, rec.settings()); });
        EXPECT_EQ(out.ok, c.ok);
        EXPECT_EQ(out.out, c.out);
        EXPECT_EQ(out.err, c.err);
        EXPECT_EQ(rec.made.empty() ? std::string() : rec.made[0], c.made);
    }
    // Streams that do not open: the serial and the network device have different lines, both on
    // standard output.
    Recorder bad;
    bad.good = false;
    std::unique_ptr<Stream> device;
    auto serial = capture([&] { return configureVRXStreamDevice(device, "ttyS1", true, bad.settings()); });
    EXPECT_EQ(serial.out, "VRX not found; Maybe another process's using the port\n");
    auto tcp = capture([&] { return configureVRXStreamDevice(device, "7777", true, bad.settings()); });
    EXPECT_EQ(tcp.out, "VRX device not found\n");
}

}  // namespace

namespace {

// The real makers: a pseudo-terminal opens as a serial device from its path.
TEST(ReceiverDeviceFactory, OpensAPseudoTerminalAsASerialPort) {
    int master = -1, slave = -1;
    char name[256] = {};
    // openpty() writes the path of the slave end into the name. The factory opens that path as it
    // would a real port, while the test keeps the master end to see what comes out.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    std::unique_ptr<Stream> device;
    std::string text;
    bool network = true;
    const auto out =
        capture([&] { return configureRecvStreamDevice(device, name, true, text, network, true); });
    EXPECT_TRUE(out.ok) << out.out << out.err;
    EXPECT_EQ(text, std::string(name) + ":115200:8:n:1:off");
    EXPECT_FALSE(network);
    ASSERT_TRUE(device && device->good());
    // The zero in the middle shows that the length counts: a write that treated the data as a C
    // string would stop after one byte.
    EXPECT_EQ(device->write("\xd3\x00\x13", 3), 3);
    char buf[8] = {};
    // Reads from the far end, where exactly the three bytes must appear. The read blocks, so a
    // write that reached nothing would hang here instead of failing.
    EXPECT_EQ(::read(master, buf, sizeof(buf)), 3);
    // The stream closes its own descriptor while both ends of the pseudo-terminal are still open.
    device.reset();
    ::close(slave);
    ::close(master);
}

// Serial settings that do not parse are refused in one line naming the text, before a port is made;
// a port that does not take its settings says which one, and is not called missing or held. The
// receiver and the VRX factory alike, each with the real makers on a pseudo-terminal.
TEST(ReceiverDeviceFactory, SerialSettingsRefusedAndSettingsNotTakenAreNamed) {
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    const std::string tty = name;
    // The cases cover three stages. "fast" and "bogus" do not parse. Stop bits of 15 and 9 data
    // bits parse, but the port does not take them; ":115200:9" also shows that trailing settings
    // may be left out. /dev/null opens but has no line settings. The missing path alone fails at
    // opening, and so it alone also gets the "not found" line on standard output.
    const struct {
        std::string text;
        std::string out, err;
    } cases[] = {
        {tty + ":fast", "",
         "Not valid serial settings: " + tty + ":fast (baud rate \"fast\" is not a whole number)\n"},
        {tty + ":115200:8:n:1:bogus", "",
         "Not valid serial settings: " + tty +
             ":115200:8:n:1:bogus (flow control \"bogus\" is neither rts nor off)\n"},
        {tty + ":115200:8:n:15:off", "",
         "SetCommState error: " + tty + ": one and a half stop bits (with 5 data bits only)\n"},
        {tty + ":115200:9", "", "SetCommState error: " + tty + ": 9 data bits (5 to 8 only)\n"},
        {"/dev/null:115200", "", "GetCommState error: /dev/null: no line settings (not a serial port)\n"},
        {"/dev/ttyCorvaneMissing7",
         "GNSS Receiver Serial not found; Maybe another process's using the port\n",
         "CreateFile error: /dev/ttyCorvaneMissing7\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<Stream> device;
        std::string text;
        bool network = true;
        const auto rcv = capture(
            [&] { return configureRecvStreamDevice(device, c.text.c_str(), true, text, network, true); });
        EXPECT_FALSE(rcv.ok);
        EXPECT_EQ(rcv.out, c.out);
        EXPECT_EQ(rcv.err, c.err);
        // The same pointer goes to the second factory after the first has failed, so a refused
        // device must leave it fit for another attempt.
        const auto vrx = capture([&] { return configureVRXStreamDevice(device, c.text.c_str(), true); });
        EXPECT_FALSE(vrx.ok);
        EXPECT_EQ(vrx.err, c.err);
        // The two factories word their "not found" lines differently, so just the presence of a
        // line is compared; the error texts above must be equal.
        EXPECT_EQ(vrx.out.empty(), c.out.empty());
    }
    ::close(slave);
    ::close(master);
}

}  // namespace
