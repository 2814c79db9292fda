// The codec table: "codecs:codec1", "codecs:codec2" ... name the sections of the offered
// codecs; codec index n (from 0) is entry n + 1. Count and internal-number maps are cached.
#include "DovSettingsStore.h"

CKoString CDovSettingsStore::GetCodecSection(int32_t n) {
    if (n < 0 || n == INT32_MAX) return CKoString();
    return GetSetting(CKoString("codecs:codec") + static_cast<unsigned>(n + 1), CKoString(), true);
}

int32_t CDovSettingsStore::GetCodecSettingInt(int32_t n, const char* keyName) {
    CKoSafeLock lock(m_pLock);
    CKoString section = GetCodecSection(n);
    if (section.IsEmpty()) return 0;
    return GetSettingInt(section + ":" + keyName, 0);
}

CKoString CDovSettingsStore::GetCodecSetting(int32_t n, const char* keyName) {
    CKoSafeLock lock(m_pLock);
    CKoString section = GetCodecSection(n);
    if (section.IsEmpty()) return CKoString();
    return GetSetting(section + ":" + keyName, CKoString(), true);
}

int32_t CDovSettingsStore::GetCodecCount() {
    CKoSafeLock lock(m_pLock);
    if (m_nCodecCount != 0) return m_nCodecCount;
    int32_t count = 0;
    while (count < INT32_MAX && !GetCodecSection(count).IsEmpty())
        ++count;
    m_nCodecCount = count;
    for (int32_t i = 0; i < count; ++i) {
        int32_t number = ReadCodecInternalMagicNumber(i);
        m_mapCodecIndexToNumber[i] = number;
        m_mapCodecNumberToIndex[number] = i; // a number met again points to the later codec
    }
    return count;
}

int32_t CDovSettingsStore::GetCodecInternalMagicNumber(int32_t n) {
    CKoSafeLock lock(m_pLock);
    GetCodecCount();
    int32_t number = 0;
    return m_mapCodecIndexToNumber.Lookup(n, number) ? number : 0;
}

int32_t CDovSettingsStore::FindCodecByInternalMagicNumber(int32_t number) {
    CKoSafeLock lock(m_pLock);
    GetCodecCount();
    int32_t index = -1;
    return m_mapCodecNumberToIndex.Lookup(number, index) ? index : -1;
}

bool CDovSettingsStore::IsCodecEnabled(int32_t n) {
    return GetCodecSettingInt(n, "Enabled") != 0;
}

int32_t CDovSettingsStore::GetCodecOrder(int32_t n) {
    return GetCodecSettingInt(n, "Order");
}

int32_t CDovSettingsStore::GetCodecMagicNumber(int32_t n) {
    return GetCodecSettingInt(n, "MagicNumber");
}

int32_t CDovSettingsStore::GetCodecDTMFSamplesPerFrame(int32_t n) {
    return GetCodecSettingInt(n, "DTMFSamplesPerFrame");
}

int32_t CDovSettingsStore::ReadCodecInternalMagicNumber(int32_t n) {
    return GetCodecSettingInt(n, "InternalMagicNumber");
}

CKoString CDovSettingsStore::GetCodecRTPMap(int32_t n) {
    return GetCodecSetting(n, "RTPMap");
}

CKoString CDovSettingsStore::GetCodecDialPrefixesForceOn(int32_t n) {
    return GetCodecSetting(n, "DialPrefixesForceOn");
}

CKoString CDovSettingsStore::GetCodecDialPrefixesForceOff(int32_t n) {
    return GetCodecSetting(n, "DialPrefixesForceOff");
}

bool CDovSettingsStore::CanChangeCodecEnabled(int32_t n) {
    CKoSafeLock lock(m_pLock);
    CKoString section = GetCodecSection(n);
    return !section.IsEmpty() && !IsSettingPermanent(section + ":Enabled");
}

void CDovSettingsStore::SetCodecEnabled(int32_t n, bool enabled) {
    CKoSafeLock lock(m_pLock);
    CKoString section = GetCodecSection(n);
    if (!section.IsEmpty()) SetSettingInt(section + ":Enabled", enabled ? 1 : 0, false);
}
