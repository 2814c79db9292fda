// Settings store: construction, the settings root, reads and the permanent marks.
#include "DovSettingsStore.h"

#include "KoNumeric.h"
#include "KoRegistry.h"

#include <cstring>

CKoString DovPrivateCopy(const CKoString& text) {
    return CKoString(text.GetString(), text.GetLength());
}

uint32_t DovParseFlagValue(const CKoString& text) {
    bool negate = text.GetLength() > 0 && text.GetString()[0] == '!';
    uint32_t value = 0;
    if (!CKoNumeric(negate ? text.Mid(1) : text).GetUInt32(&value)) value = 0;
    if (negate) return value == 0 ? 1 : 0;
    return value;
}

CDovSettingsStore::CDovSettingsStore(CKoLock* lock)
    : m_pLock(lock != nullptr ? lock : &m_ownLock), m_strSettingsRoot(kDefaultSettingsRoot) {}

CDovSettingsStore::~CDovSettingsStore() = default;

bool CDovSettingsStore::SetSettingsRoot(const char* root) {
    if (root == nullptr || root[0] == '\0') return false;
    if (std::strlen(root) >= kSettingsRootSize) return false;
    CKoSafeLock lock(m_pLock);
    m_strSettingsRoot = root;
    return true;
}

CKoString CDovSettingsStore::GetSettingsRoot() const {
    CKoSafeLock lock(m_pLock);
    return DovPrivateCopy(m_strSettingsRoot);
}

CKoString CDovSettingsStore::GetSetting(const CKoString& key, const CKoString& defaultText,
                                        bool registryAllowed) {
    CKoSafeLock lock(m_pLock);
    if (registryAllowed && !IsSettingPermanent(key)) {
        CKoString text;
        if (KoRegReadString(HKEY_CURRENT_USER, m_strSettingsRoot, key, &text))
            return DovPrivateCopy(text);
    }
    if (CDovSettingsMap::TNode* node = m_mapSettings.GetNodeAt(key))
        return DovPrivateCopy(node->value);
    return DovPrivateCopy(defaultText);
}

int32_t CDovSettingsStore::GetSettingInt(const CKoString& key, int32_t defaultValue) {
    CKoSafeLock lock(m_pLock);
    // Only a REG_DWORD counts here: a text value of the same name is ignored.
    if (!IsSettingPermanent(key)) {
        DWORD value = 0;
        if (KoRegReadDWORD(HKEY_CURRENT_USER, m_strSettingsRoot, key, &value))
            return static_cast<int32_t>(value);
    }
    if (CDovSettingsMap::TNode* node = m_mapSettings.GetNodeAt(key))
        return static_cast<int32_t>(DovParseFlagValue(node->value));
    return defaultValue;
}

bool CDovSettingsStore::IsSettingPermanent(const CKoString& key) {
    if (key.IsEmpty()) return false;
    static const size_t prefixLength = std::strlen(kPermanentPrefix);
    if (KoStrNICmp(key.GetString(), kPermanentPrefix, prefixLength) == 0) return false;
    CKoSafeLock lock(m_pLock);
    CKoString mark = kPermanentPrefix + key;
    if (m_mapSettings.Contains(mark)) return true;
    // A mark key never counts as permanent itself, so this read cannot recurse further.
    return GetSettingInt(mark, 0) != 0;
}
