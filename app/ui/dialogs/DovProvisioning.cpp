// The provisioning's state: readiness, the reading rules of the form, the country list, the
// order of the requests and the security picture taken from the web service's bitmap.
#include "DovProvisioning.h"

#include "DovServerMessages.h"
#include "DovSettings.h"
#include "KoAlloc.h"
#include "KoNumeric.h"
#include "skin/images/DovArtKit.h"

#include <QPainter>

namespace {

// Holds the state behind the account form and decides when it may be filled in and sent.
// MakeRequests first asks for the provisioning text and, only after TakeIniData has accepted a
// successful one, for the security picture that TakePicture stores. IsReady combines both with the
// country list from LoadCountries and the NAT mode flag. ReadValues turns the typed texts into
// m_cValues, which CanCreate checks before an account is requested. The request flags tie the
// steps together: an answer that arrives while its flag is off is dropped.
const STDovProvisioningEditInfo kEdits[kDovProvisioningValues] = {
    {"security_id_above", 1066, 1018, false}, {"your_name", 1067, 1032, false},
    {"your_email", 1068, 1015, false},        {"choose_password", 1069, 1016, true},
    {"password_again", 1070, 1017, true},
};

// A picture larger than this on either side is not a security picture [pixels]; it also keeps
// the row arithmetic far from overflow.
constexpr int32_t kMaxPictureSide = 4096;
// The empty frame's size [pixels], about the picture control's.
constexpr int kFrameWidth = 200;
constexpr int kFrameHeight = 60;

CKoString Hint() {
    return DovGetSetting("provisioning:SecurityJPGText", "");
}

} // namespace

// The value is a direct index into kEdits, so it must be 0 to 4 and the table's rows must stay in
// the order of EDovProvisioningValue.
const STDovProvisioningEditInfo& DovProvisioningEditInfo(int value) {
    return kEdits[value];
}

CKoString DovTrimProvisioningText(const CKoString& text) {
    CKoString trimmed = text;
    trimmed.TrimLeft(" \t\n", false);
    trimmed.TrimRight(" \t\n", false);
    return trimmed;
}

// The record is checked completely before the first pixel is read, since its sizes decide how far
// the loops reach into the block.
QImage DovSecurityPictureImage(const STDovBitmap& bitmap, const BYTE* pixels, size_t blockBytes) {
    const int32_t width = bitmap.lWidth;
    const int32_t height = bitmap.lHeight;
    const int bits = bitmap.wBitsPerPixel;
    if (pixels == nullptr || bitmap.wPlanes != 1 || (bits != 24 && bits != 32) || width <= 0 ||
        height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide)
        return {};
    const size_t bytesPerPixel = static_cast<size_t>(bits) / 8;
    // Adding 3 and clearing the two low bits rounds up to a multiple of 4: 5 pixels of 24 bits are
    // 15 bytes, 15 + 3 = 18, which becomes 16.
    const size_t rowBytes = (static_cast<size_t>(width) * bytesPerPixel + 3) & ~size_t{3};
    // With both sides at most 4096 and 4 bytes a pixel the product is at most 67108864, so it
    // cannot overflow even a 32-bit size_t.
    if (rowBytes * static_cast<size_t>(height) > blockBytes) return {};
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) return {};
    for (int32_t y = 0; y < height; ++y) {
        // Rows are stored bottom-up.
        const BYTE* row = pixels + static_cast<size_t>(height - 1 - y) * rowBytes;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int32_t x = 0; x < width; ++x) {
            const BYTE* pixel = row + static_cast<size_t>(x) * bytesPerPixel;
            // The stored order is blue, green, red, while qRgb takes red first; a fourth byte in
            // 32-bit rows is ignored.
            out[x] = qRgb(pixel[2], pixel[1], pixel[0]);
        }
    }
    return image;
}

QImage DovPictureFrameImage() {
    // The skin's palette, drawn here: the art kit's functions belong to the skin generator.
    QImage frame(kFrameWidth, kFrameHeight, QImage::Format_RGB32);
    frame.fill(dov_art::kDisplay);
    QPainter painter(&frame);
    painter.setPen(dov_art::kBodyEdge);
    painter.drawRect(0, 0, kFrameWidth - 1, kFrameHeight - 1);
    // A one-pixel outline ends at start plus size, so this one runs from 3 to 196 across and 3 to
    // 56 down, the same distance from the outer outline on all sides.
    painter.drawRect(3, 3, kFrameWidth - 7, kFrameHeight - 7);
    return frame;
}

bool CDovProvisioning::IsReady(bool awaitingAnswer) const {
    return m_bIniDataReceived && HasPicture() && !m_lstCountryNames.IsEmpty() && !awaitingAnswer &&
           m_bNATModeKnown;
}

bool CDovProvisioning::CanUseExisting(bool awaitingAnswer) {
    // Without the setting the default 1 allows the button.
    return !awaitingAnswer && DovGetSettingInt("provisioning:AllowUseExistingAccount", 1) != 0;
}

// Reads the settings, not the map TakeIniData fills, so values from an answer count here only once
// they are in the settings.
void CDovProvisioning::LoadCountries() {
    m_lstCountryNames.RemoveAll();
    m_mapCountryCodes.RemoveAll();
    const int32_t defaultCountry = DovGetSettingInt("provisioning:DefaultCountry", -1);
    // The first entry stays selected when no code matches the default country; if several match,
    // the last one wins.
    m_nCountryIndex = 0;
    // Numbering starts at 1 and a gap ends the list: with entries 1, 2 and 4 only the first two
    // are loaded.
    for (DWORD n = 1;; ++n) {
        CKoString nameKey, codeKey;
        nameKey.Format("provisioning:CountryName%u", static_cast<unsigned>(n));
        codeKey.Format("provisioning:CountryCode%u", static_cast<unsigned>(n));
        const CKoString name = DovGetSetting(nameKey, "");
        const CKoString codeText = DovGetSetting(codeKey, "");
        if (name.IsEmpty() || codeText.IsEmpty()) break;
        m_lstCountryNames.AddTail(name);
        DWORD code = 0;
        // An unreadable code becomes 0 and its name stays in the list, which keeps list positions
        // and map keys (n - 1) in step.
        if (!CKoNumeric(codeText).GetUInt32(&code)) code = 0;
        m_mapCountryCodes[n - 1] = code;
        if (defaultCountry >= 0 && code == static_cast<DWORD>(defaultCountry))
            m_nCountryIndex = n - 1;
    }
}

void CDovProvisioning::MakeRequests(bool force, IDovHTTPCalls* http, uint64_t now) {
    // A failed text leaves the requested flag set, so calls without force do nothing until a
    // forced one clears it here. If that call comes within the retry time, the flag stays clear
    // and a later unforced call sends the request.
    if (force && !m_bIniDataReceived) m_bIniDataRequested = false;
    if (!m_bIniDataReceived) {
        if (m_bIniDataRequested) return;
        // In place of a pause after a failure: the next request waits for the clock.
        if (m_bIniDataFailed && now < m_qwIniDataFailedTick + kDovProvisioningRetryMs) return;
        // Set before the call, so that an answer delivered during it would not be dropped by
        // TakeIniData.
        m_bIniDataRequested = true;
        if (http != nullptr) http->GetProvisioningIniData(nullptr);
        return;
    }
    // Reached only after a successful text, whose settings may supply the picture's address; one
    // picture request is pending at a time.
    if (m_bSecurityPictureRequested || HasPicture()) return;
    m_bSecurityPictureRequested = true;
    if (http != nullptr)
        http->GetProvisioningSecurityJPG(
            DovGetSetting("provisioning:SecurityJPGURL", "").GetString());
}

CDovProvisioning::EText CDovProvisioning::TakeIniData(const char* text, uint64_t now,
                                                      CDovSettingsMap& answer) {
    if (!m_bIniDataRequested) return EText::Dropped;
    DovParseAnswerText(text, &answer);
    m_bIniDataReceived = GetMapNumber(answer, "_no_section:Success", 0) != 0;
    if (!m_bIniDataReceived) {
        // Asked for again when the dialog opens next, and not sooner than the retry time.
        m_bIniDataFailed = true;
        // After a failure at 10000 the next request goes out at 12000 at the earliest.
        m_qwIniDataFailedTick = now;
        return EText::Failed;
    }
    m_bIniDataFailed = false;
    m_bIniDataRequested = false;
    return EText::Received;
}

bool CDovProvisioning::TakePicture(STDovBitmap* bitmap, BYTE* pixels) {
    const bool asked = m_bSecurityPictureRequested;
    // An unrequested picture leaves the present one untouched, though its memory is still freed
    // below.
    if (asked) {
        m_bSecurityPictureRequested = false;
        // The old picture goes first, so a null or rejected bitmap leaves none and MakeRequests
        // can ask again.
        m_securityPicture = QImage();
        if (bitmap != nullptr)
            m_securityPicture = DovSecurityPictureImage(*bitmap, pixels, KoAllocSize(pixels));
    }
    // Freed only after the conversion, which reads both blocks and the size of the pixel block.
    // The caller's own pointers are stale after this call.
    KoFree(&bitmap);
    KoFree(&pixels);
    return asked;
}

void CDovProvisioning::ReadValues(const CKoString (&typed)[kDovProvisioningValues], int selection) {
    CKoString values[kDovProvisioningValues];
    for (int value = 0; value < kDovProvisioningValues; ++value)
        values[value] = DovTrimProvisioningText(typed[value]);
    // The hint the edit showed is not the user's text.
    if (values[eDovProvSecurityID].Compare(Hint().GetString(), true) == 0)
        values[eDovProvSecurityID] = CKoString();
    CKoString& password = values[eDovProvPassword];
    CKoString& again = values[eDovProvPasswordAgain];
    // Both are cleared only when both are given and differ. While one is still empty the other is
    // kept, so the user can type them one after the other.
    if (!password.IsEmpty() && !again.IsEmpty() &&
        password.Compare(again.GetString(), false) != 0) {
        password = CKoString();
        again = CKoString();
    }
    for (int value = 0; value < kDovProvisioningValues; ++value)
        m_cValues[value] = values[value];
    // A list without a selection reports -1, which keeps the index chosen before.
    if (selection >= 0) m_nCountryIndex = static_cast<DWORD>(selection);
}

bool CDovProvisioning::CanCreate(bool awaitingAnswer) const {
    if (!IsReady(awaitingAnswer)) return false;
    for (const CKoString& value : m_cValues)
        if (value.IsEmpty()) return false;
    // ReadValues already clears unequal passwords; this also covers values set in another way, as
    // m_cValues is public.
    return m_cValues[eDovProvPassword].Compare(m_cValues[eDovProvPasswordAgain].GetString(),
                                               false) == 0;
}

CKoString CDovProvisioning::SelectedCountryCode() const {
    DWORD code = 0;
    if (!m_mapCountryCodes.Lookup(m_nCountryIndex, code)) return CKoString();
    CKoString text;
    text.Format("%u", static_cast<unsigned>(code));
    return text;
}

// The hint only fills the edit and never enters m_cValues here; ReadValues turns it back into an
// empty value when it is read from the edit.
CKoString CDovProvisioning::SecurityEditText() const {
    const CKoString& text = m_cValues[eDovProvSecurityID];
    return text.IsEmpty() ? Hint() : text;
}
