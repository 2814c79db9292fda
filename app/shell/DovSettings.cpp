// The free settings accessors over the installed settings store.
#include "DovSettings.h"

#include <atomic>

namespace {
std::atomic<CDovSettingsStore*> g_pSettingsStore{nullptr};
} // namespace

CDovSettingsStore* DovGetSettingsStore() {
    return g_pSettingsStore.load(std::memory_order_acquire);
}

CDovSettingsStore* DovSetSettingsStore(CDovSettingsStore* store) {
    return g_pSettingsStore.exchange(store, std::memory_order_acq_rel);
}

CKoString DovGetSetting(const CKoString& key, const CKoString& defaultText) {
    CDovSettingsStore* store = DovGetSettingsStore();
    return store != nullptr ? store->GetSetting(key, defaultText, true)
                            : DovPrivateCopy(defaultText);
}

int32_t DovGetSettingInt(const CKoString& key, int32_t defaultValue) {
    CDovSettingsStore* store = DovGetSettingsStore();
    return store != nullptr ? store->GetSettingInt(key, defaultValue) : defaultValue;
}

bool DovGetSettingBool(const CKoString& key, bool defaultValue) {
    return DovGetSettingInt(key, defaultValue ? 1 : 0) != 0;
}

bool DovIsSettingPermanent(const CKoString& key) {
    CDovSettingsStore* store = DovGetSettingsStore();
    return store != nullptr && store->IsSettingPermanent(key);
}

void DovSetSetting(const CKoString& key, const CKoString& value, bool memoryOnly) {
    if (CDovSettingsStore* store = DovGetSettingsStore()) store->SetSetting(key, value, memoryOnly);
}

void DovSetSettingInt(const CKoString& key, int32_t value, bool memoryOnly) {
    if (CDovSettingsStore* store = DovGetSettingsStore())
        store->SetSettingInt(key, value, memoryOnly);
}

void DovRemoveSettingOverride(const CKoString& key) {
    if (CDovSettingsStore* store = DovGetSettingsStore()) store->RemoveSettingOverride(key);
}

void DovUnlockSetting(const CKoString& key) {
    if (CDovSettingsStore* store = DovGetSettingsStore()) store->UnlockSetting(key);
}

CKoString DovGetUIMessage(DWORD number) {
    CDovSettingsStore* store = DovGetSettingsStore();
    return store != nullptr ? store->GetUIMessage(number) : CKoString();
}

CDovRectangle DovGetSettingRect(const CKoString& prefix) {
    return CDovRectangle(DovGetSettingInt(prefix + ":x", 0), DovGetSettingInt(prefix + ":y", 0),
                         DovGetSettingInt(prefix + ":width", 0),
                         DovGetSettingInt(prefix + ":height", 0));
}

void DovSetSettingRect(const CKoString& prefix, const CDovRectangle& rect, bool memoryOnly) {
    DovSetSettingInt(prefix + ":x", rect.m_x, memoryOnly);
    DovSetSettingInt(prefix + ":y", rect.m_y, memoryOnly);
    DovSetSettingInt(prefix + ":width", rect.m_width, memoryOnly);
    DovSetSettingInt(prefix + ":height", rect.m_height, memoryOnly);
}

COLORREF DovGetSettingColour(const CKoString& prefix, COLORREF defaultColour) {
    auto part = [&](const char* suffix, int shift) {
        auto fallback = static_cast<int32_t>((defaultColour >> shift) & 0xFF);
        return (static_cast<COLORREF>(DovGetSettingInt(prefix + suffix, fallback)) & 0xFF) << shift;
    };
    return part(":r", 0) | part(":g", 8) | part(":b", 16);
}

CKoString DovGetPasswordSetting(const CKoString& key, const CKoString& defaultText) {
    CDovSettingsStore* store = DovGetSettingsStore();
    return store != nullptr ? store->GetPasswordSetting(key, defaultText)
                            : DovPrivateCopy(defaultText);
}

void DovSetPasswordSetting(const CKoString& key, const CKoString& value, bool memoryOnly) {
    if (CDovSettingsStore* store = DovGetSettingsStore())
        store->SetPasswordSetting(key, value, memoryOnly);
}
