// The free settings accessors every component calls: they reach the process's settings store
// (owned by the application module) through DovGetSettingsStore.
#pragma once
#include "DovRectangle.h"
#include "DovSettingsStore.h"
#include "KoString.h"
#include "KoTypes.h"

#include <cstdint>

// A colour as 0x00BBGGRR.
using COLORREF = DWORD;

// The store the accessors use; null before the module has installed one (the accessors then
// return their defaults and write nothing). DovSetSettingsStore returns the store it replaces;
// tests install a store of their own with it.
CDovSettingsStore* DovGetSettingsStore();
CDovSettingsStore* DovSetSettingsStore(CDovSettingsStore* store);

CKoString DovGetSetting(const CKoString& key, const CKoString& defaultText);
int32_t DovGetSettingInt(const CKoString& key, int32_t defaultValue);
bool DovGetSettingBool(const CKoString& key, bool defaultValue);
bool DovIsSettingPermanent(const CKoString& key);
void DovSetSetting(const CKoString& key, const CKoString& value, bool memoryOnly);
void DovSetSettingInt(const CKoString& key, int32_t value, bool memoryOnly);
void DovRemoveSettingOverride(const CKoString& key);
void DovUnlockSetting(const CKoString& key);
CKoString DovGetUIMessage(DWORD number);

// prefix + ":x", ":y", ":width", ":height" (each 0 when missing).
CDovRectangle DovGetSettingRect(const CKoString& prefix);
void DovSetSettingRect(const CKoString& prefix, const CDovRectangle& rect, bool memoryOnly);
// prefix + ":r", ":g", ":b" (low byte of each), defaulting to the bytes of defaultColour.
COLORREF DovGetSettingColour(const CKoString& prefix, COLORREF defaultColour);

// Stored passwords (DovPasswords.h has the details).
CKoString DovGetPasswordSetting(const CKoString& key, const CKoString& defaultText);
void DovSetPasswordSetting(const CKoString& key, const CKoString& value, bool memoryOnly);
