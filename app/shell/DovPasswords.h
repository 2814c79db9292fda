// Stored passwords: confidential settings kept in the user's registry as triple-DES cipher
// text instead of plain text. The accessors are DovGetPasswordSetting and
// DovSetPasswordSetting (DovSettings.h) over CDovSettingsStore.
#pragma once
#include "KoString.h"

#include <cstddef>

// A password is stored as its first 1022 bytes (cut before a UTF-8 sequence that would not fit)
// padded with zero bytes to a 1024-byte block, enciphered into 43 blocks of 24 bytes.
constexpr size_t kDovPasswordMaxBytes = 1022;
constexpr size_t kDovPasswordPlainBytes = 1024;
constexpr size_t kDovStoredPasswordBytes = 1032;

// Name of the machine-hive value, under the settings root, that replaces the built-in pass
// phrase for an installation.
inline constexpr const char* kDovPassPhraseValueName = "PasswordPassPhrase";

// The pass phrase of stored passwords: the machine-hive value when present and not empty,
// else the built-in one.
CKoString DovGetPasswordPassPhrase(const CKoString& settingsRoot);

// The number of leading bytes of text (length bytes) that fit in limit bytes without cutting
// a UTF-8 sequence in two.
size_t DovUtf8CutLength(const char* text, size_t length, size_t limit);
