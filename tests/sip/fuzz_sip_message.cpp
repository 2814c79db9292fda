// libFuzzer target: any bytes as a SIP datagram and as a SIP URI. What parses must be written
// and read back to the same text.
#include "DovSIPMessage.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    CDovSIPMessage message;
    message.Parse(text, size);
    if (message.IsValid()) {
        std::string written = message.ToString().GetString();
        CDovSIPMessage again;
        again.Parse(written.data(), written.size());
        if (!again.IsValid() || written != again.ToString().GetString()) std::abort();
    }
    CDovSIPURL url;
    url.ParseSIPURL(text, text + size);
    if (!url.IsEmpty()) {
        std::string written = url.ToString().GetString();
        CDovSIPURL again(written.c_str());
        if (written != again.ToString().GetString()) std::abort();
    }
    return 0;
}
