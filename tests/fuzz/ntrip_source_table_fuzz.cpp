// libFuzzer target of the NTRIP source-table parser: an arbitrary caster table text, parsed into
// stream records.
#include <cstdint>
#include <cstring>
#include <string>

#include "correction/ntrip_client.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    NanoNTRIP client;
    const std::string text(reinterpret_cast<const char*>(data), size);
    client.parseSourceTable(text.data(), static_cast<int>(text.size()));
    NanoNTRIP::_source_table_record record;
    const bool whole = client.parseSourceRecord(text.data(), text.data() + text.size(), &record);
    // A complete line holds "STR;" and at least 18 separators after it.
    check(!whole || text.find("STR;") != std::string::npos);
    check(record.type[3] == '\0' && record.country[3] == '\0');
    check(record.misc.size() <= size);
    return 0;
}
