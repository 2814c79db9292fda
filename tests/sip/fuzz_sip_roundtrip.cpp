// libFuzzer target: any bytes as a SIP datagram. A message that parses is written, and what
// is written reads back to the same fields and writes to the same bytes.
#include "DovSIPMessage.h"

#include "KoAlloc.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string Wire(const CDovSIPMessage& message) {
    char* buffer = nullptr;
    uint32_t length = 0;
    if (!message.Write(&buffer, &length)) std::abort();
    std::string text(buffer, length);
    KoFree(&buffer);
    return text;
}

std::string Str(const CKoString& text) {
    return text.GetString();
}

std::string ContactText(const CDovContact* contact) {
    return contact ? Str(contact->ToString()) : "-";
}

std::string ListText(const CDovSIPMessage::TContactList& list) {
    std::string text;
    for (const CDovContact* contact : list)
        text += ContactText(contact) + "\n";
    return text;
}

// The fields the layers above read, as one text to compare.
std::string Fields(const CDovSIPMessage& m) {
    std::string text = std::to_string(m.m_bIsRequest) + " " + std::to_string(m.m_dwMethod) + " " +
                       Str(m.m_cMethod) + " " + Str(m.m_RequestURI.ToString()) + " " +
                       std::to_string(m.m_dwStatusCode) + "\n";
    for (const CDovSIPURL& via : m.m_Vias)
        text += Str(via.GetViaOrigin().m_cText) + (via.GetViaOrigin().m_bUnreadable ? " !" : " ") +
                Str(via.m_cHost) + ":" + Str(via.m_cPort) +
                Str(via.GetPart(CDovSIPURL::ePartParameters)) + "\n";
    text += ContactText(m.m_pFrom) + ContactText(m.m_pTo) + ContactText(m.m_pReferTo) +
            ContactText(m.m_pReferredBy) + "\n";
    text += ListText(m.m_Contacts) + ListText(m.m_Routes) + ListText(m.m_RecordRoutes);
    text += Str(m.m_cCallID) + " " + std::to_string(m.m_dwCSeq) + " " +
            std::to_string(m.m_dwCSeqMethod) + Str(m.m_cCSeqMethod) + " " +
            std::to_string(m.m_bHasMaxForwards) + std::to_string(m.m_dwMaxForwards) + " " +
            std::to_string(m.m_bBodyIsSDP) + std::to_string(m.m_bBodyIsSipfrag) + "\n";
    text.append(m.m_cBody.GetString(), static_cast<size_t>(m.m_cBody.GetLength()));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CDovSIPMessage message;
    message.Parse(reinterpret_cast<const char*>(data), size);
    if (!message.IsValid()) return 0;
    std::string once = Wire(message);
    CDovSIPMessage again;
    again.Parse(once.data(), once.size());
    if (!again.IsValid()) std::abort();
    std::string twice = Wire(again);
    if (twice != once) std::abort(); // writing is idempotent
    CDovSIPMessage third;
    third.Parse(twice.data(), twice.size());
    if (Fields(third) != Fields(again)) std::abort(); // what is written reads back the same
    return 0;
}
