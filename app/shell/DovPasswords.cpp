// Stored passwords: three-key triple DES over a 1024-byte block in a REG_BINARY value.
#include "DovPasswords.h"

#include "DovSettingsStore.h"
#include "KoAlloc.h"
#include "KoDES.h"
#include "KoRegistry.h"
#include "KoSecret.h"
#include "KoStream.h"

#include <cstring>

namespace {
// The built-in pass phrase (47 characters). Changing it makes every password stored under it
// unreadable: installations that need their own set the machine value PasswordPassPhrase.
constexpr char kDefaultPassPhrase[] = "Quiet herons wade at dawn; 7 lanterns glow gold";
static_assert(sizeof(kDefaultPassPhrase) - 1 == 47);

constexpr int kKeyMode = 3;   // three-key triple DES
constexpr int kBlockMode = 3; // 24-byte blocks

// The plain block of a password, in secret memory (left out of core files, wiped when freed).
struct TPlainBlock {
    BYTE* pBytes = static_cast<BYTE*>(KoSecretAlloc(kDovPasswordPlainBytes + 2));
    ~TPlainBlock() { KoFree(&pBytes); }
    TPlainBlock() = default;
    TPlainBlock(const TPlainBlock&) = delete;
    TPlainBlock& operator=(const TPlainBlock&) = delete;
};

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}
} // namespace

size_t DovUtf8CutLength(const char* text, size_t length, size_t limit) {
    if (length <= limit) return length;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    if (!IsContinuation(bytes[limit])) return limit;
    // Look back at most three bytes for the lead of the sequence that crosses the limit.
    for (size_t back = 1; back <= 3 && back <= limit; ++back) {
        size_t lead = limit - back;
        if (IsContinuation(bytes[lead])) continue;
        return lead + SequenceLength(bytes[lead]) > limit ? lead : limit;
    }
    return limit; // stray continuation bytes: single raw bytes, any cut is whole
}

CKoString DovGetPasswordPassPhrase(const CKoString& settingsRoot) {
    CKoString phrase;
    if (KoRegReadString(HKEY_LOCAL_MACHINE, settingsRoot, kDovPassPhraseValueName, &phrase) &&
        !phrase.IsEmpty())
        return phrase;
    return CKoString(kDefaultPassPhrase);
}

CKoString CDovSettingsStore::GetPasswordSetting(const CKoString& key,
                                                const CKoString& defaultText) {
    CKoSafeLock lock(m_pLock);
    CKoString result = DovPrivateCopy(defaultText);
    BYTE* data = nullptr;
    DWORD size = 0;
    if (!IsSettingPermanent(key) &&
        KoRegReadBinary(HKEY_CURRENT_USER, m_strSettingsRoot, key, &data, &size) && size != 0) {
        CKoMemoryStream cipher;
        DWORD written = 0;
        cipher.Write(data, size, &written);
        CKoString phrase = DovGetPasswordPassPhrase(m_strSettingsRoot);
        CKoDES des;
        des.OpenRead(phrase.GetString(), &cipher, kKeyMode, kBlockMode);
        TPlainBlock block;
        BYTE* plain = block.pBytes;
        DWORD done = 0;
        if (plain != nullptr && des.IsOpen()) des.Read(plain, kDovPasswordPlainBytes, &done);
        des.Flush();
        // The text ends at the first zero byte (the padding), or after what was deciphered.
        const void* zero = done != 0 ? std::memchr(plain, 0, done) : nullptr;
        DWORD textBytes =
            zero != nullptr ? static_cast<DWORD>(static_cast<const BYTE*>(zero) - plain) : done;
        // Copied from secret memory, the text stays in secret memory.
        result = CKoString(reinterpret_cast<const char*>(plain), static_cast<int>(textBytes));
    }
    KoFree(&data);
    if (result.IsEmpty()) result = GetSetting(key, defaultText, false);
    // Whatever its source, a password handed out lives in secret memory.
    result.MakeSecret();
    return result;
}

void CDovSettingsStore::SetPasswordSetting(const CKoString& key, const CKoString& value,
                                           bool memoryOnly) {
    CKoSafeLock lock(m_pLock);
    if (memoryOnly) {
        CKoString secret = DovPrivateCopy(value);
        secret.MakeSecret();
        SetSetting(key, secret, true);
        return;
    }
    TPlainBlock block;
    BYTE* plain = block.pBytes;
    if (plain == nullptr) return;
    size_t length = DovUtf8CutLength(value.GetString(), static_cast<size_t>(value.GetLength()),
                                     kDovPasswordMaxBytes);
    std::memcpy(plain, value.GetString(), length);
    CKoMemoryStream cipher;
    CKoString phrase = DovGetPasswordPassPhrase(m_strSettingsRoot);
    CKoDES des;
    des.OpenWrite(phrase.GetString(), &cipher, kKeyMode, kBlockMode);
    DWORD done = 0;
    bool ok = des.IsOpen() && des.Write(plain, kDovPasswordPlainBytes, &done);
    des.Flush();
    // A failed encipherment writes nothing rather than a truncated value.
    if (!ok || cipher.GetSize() != kDovStoredPasswordBytes) return;
    ReplaceRegistryValue(key, REG_BINARY, cipher.GetBuffer(), static_cast<DWORD>(cipher.GetSize()));
}
