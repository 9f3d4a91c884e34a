// libFuzzer target of the NMEA sentence parser: the input is fed character by character (first byte
// even) or as one buffer (first byte odd); the callback reads every record it is handed.
#include <cstdint>

#include "fuzz_input_file.h"
#include "receiver/nmea.h"

using corvane_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    NanoNMEA parser;
    parser.m_callback = [](NanoNMEA::system_t system, NanoNMEA::msg_t type, void* record, void*) {
        check(system >= NanoNMEA::TALKER_NONE && system <= NanoNMEA::TALKER_GN);
        check(record != nullptr);
        if (type == NanoNMEA::NMEA_GSV) {
            const auto& gsv = *static_cast<NanoNMEA::gsv_t*>(record);
            // A set holds at most nine sentences, each satellite group takes four characters at least.
            check(gsv.sats.size() <= NanoNMEA::kMaxGsvSentences * NanoNMEA::kMaxSentence / 4);
        } else if (type == NanoNMEA::NMEA_GSA) {
            for (int prn : static_cast<NanoNMEA::gsa_t*>(record)->prns) check(prn > 0);
        }
        return (system & 1) != 0;
    };
    const auto* text = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    if (data[0] & 1) {
        for (size_t at = 0; at < n; at += 0xFFFF) {
            const size_t chunk = n - at < 0xFFFF ? n - at : 0xFFFF;
            parser.process(text + at, static_cast<unsigned short>(chunk));
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            const int r = parser.process(text[i]);
            check(r >= -1 && r <= 2);
            check(parser.m_length <= NanoNMEA::kMaxSentence);
        }
    }
    return 0;
}
