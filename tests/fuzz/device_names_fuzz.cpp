// libFuzzer target of the device texts: the input (up to its first NUL) is a device text, split by
// StreamDeviceName and given to the three factories (receiver, OSR output, VRX) with stream makers
// that open nothing. A factory that says yes has made a stream through one maker, with a text. The
// text read as a serial device either gives settings in their ranges or a reason why not.
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "app/device_names.h"
#include "fuzz_input_file.h"
#include "io/serial.h"
#include "stream_stub.h"

using corvane_fuzz::check;

namespace {

struct Made {
    int count = 0;
    std::string text;
};

DeviceSettings fakeSettings(Made& made) {
    DeviceSettings s;
    auto record = [&made](const std::string& text) {
        ++made.count;
        made.text = text;
        return std::make_unique<StreamStub>();
    };
    s.serial = [record](const std::string& text, bool) -> std::unique_ptr<Stream> { return record(text); };
    s.tcp = [record](const std::string& text, bool) -> std::unique_ptr<Stream> { return record(text); };
    s.udp = [record](const std::string& text, bool, bool) -> std::unique_ptr<Stream> { return record(text); };
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string device = text.substr(0, text.find('\0'));

    // The factories and print() talk on the standard streams: kept out of the fuzzer's output.
    std::ostringstream sink;
    std::streambuf* const out = std::cout.rdbuf(sink.rdbuf());
    std::streambuf* const err = std::cerr.rdbuf(sink.rdbuf());

    const StreamDeviceName name(device.c_str());
    check(name.m_portInRange || name.m_port == 0);
    check(!name.m_hasParams || name.m_isSerial);
    name.print();

    for (int kind = 0; kind < 3; ++kind) {
        Made made;
        const DeviceSettings settings = fakeSettings(made);
        std::unique_ptr<Stream> stream;
        bool ok = false;
        if (kind < 2) {
            std::string opened;
            bool network = false;
            ok =
                configureRecvStreamDevice(stream, device.c_str(), true, opened, network, kind == 1, settings);
        } else {
            ok = configureVRXStreamDevice(stream, device.c_str(), true, settings);
        }
        check(made.count <= 1);
        if (ok) check(stream != nullptr && stream->good() && made.count == 1 && !made.text.empty());
    }

    std::string path;
    std::string why;
    platform::SerialLine line;
    const bool parses = parseSerialDevice(device, path, line, why);
    check(parses == why.empty() && !path.empty());
    if (parses) {
        check(line.baudrate >= 0 && line.databits >= 0 && line.stopbits >= 0);
        check(line.parity >= 0 && line.parity <= 2);
    }

    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    return 0;
}
