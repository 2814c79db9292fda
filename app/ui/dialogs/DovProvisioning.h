// The provisioning of a new account: what the dialog waits for before the user may create one
// (provisioning text, security picture, country list, the NAT mode), how its values are read,
// the country list of the settings and the requests to the web service. The dialog itself is
// DovProvisioningDialog.h; the UI component's side is DovSIPUIProvisioning.cpp.
#pragma once
#include "DovIfaceIDovHTTPCalls.h"
#include "DovIfaceIDovSIPUI.h"
#include "DovSettingsStore.h"
#include "KoList.h"
#include "KoListMap.h"
#include "KoString.h"
#include "KoTypes.h"

#include <QImage>

#include <cstddef>
#include <cstdint>

// The five typed values, in the dialog's order.
enum EDovProvisioningValue : int {
    eDovProvSecurityID = 0,
    eDovProvFullName = 1,
    eDovProvEmail = 2,
    eDovProvPassword = 3,
    eDovProvPasswordAgain = 4,
};
inline constexpr int kDovProvisioningValues = 5;

// One value's controls: the text key of its label, the ids of label and edit, and whether the
// edit hides what is typed.
struct STDovProvisioningEditInfo {
    const char* textKey;
    int labelId;
    int editId;
    bool password;
};
const STDovProvisioningEditInfo& DovProvisioningEditInfo(int value);

// The other controls of the dialog and how it ends.
inline constexpr int kDovProvIdPicture = 1031;
inline constexpr int kDovProvIdCountryLabel = 1071;
inline constexpr int kDovProvIdCountry = 1029;
inline constexpr int kDovProvIdOk = 1;
inline constexpr int kDovProvIdCancel = 2;
inline constexpr int kDovProvIdUseExisting = 1010;
inline constexpr int kDovProvResultCreated = 1;
inline constexpr int kDovProvResultCancel = 2;
inline constexpr int kDovProvResultUseExisting = 1010;
// The dialog's template; its runner is told this id.
inline constexpr DWORD kDovProvisioningTemplate = 221;
// A failed provisioning text is not asked for again sooner than this [ms].
inline constexpr uint64_t kDovProvisioningRetryMs = 2000;
// The dialog and the settings request are refused this long after the last close [ms].
inline constexpr uint64_t kDovProvisioningReopenDelayMs = 5000;

// text without its leading and trailing blanks, tabs and line feeds.
CKoString DovTrimProvisioningText(const CKoString& text);

// The security picture as an image, from the bitmap record and its pixel rows (the last row
// first, each rounded up to 4 bytes; 24 or 32 bits a pixel, blue, green, red). blockBytes is
// the size of the pixel block: a record whose rows do not fit in it, or that is not a single
// plane of 24 or 32 bits, gives a null image.
QImage DovSecurityPictureImage(const STDovBitmap& bitmap, const BYTE* pixels, size_t blockBytes);
// The empty frame shown while there is no picture.
QImage DovPictureFrameImage();

// The state of the provisioning, owned by the UI component and used on its thread only. The
// account answer awaited is the component's (shared with the custom login); calls take it.
class CDovProvisioning {
public:
    // What a provisioning text did.
    enum class EText { Dropped, Failed, Received };

    // Every input is there and no answer is awaited: the user may fill in the form.
    bool IsReady(bool awaitingAnswer) const;
    // "use_existing" may be pressed.
    static bool CanUseExisting(bool awaitingAnswer);
    // The country list of "provisioning:CountryName<n>" and "provisioning:CountryCode<n>" up to
    // the first n without either; the entry of "provisioning:DefaultCountry" is selected.
    void LoadCountries();

    // Asks http (null: nothing is sent, the flags still change) for the provisioning text, then
    // for the picture, whichever is missing. force: the dialog opens, and a text that failed
    // before is asked for again (not before kDovProvisioningRetryMs after the failure). now [ms].
    void MakeRequests(bool force, IDovHTTPCalls* http, uint64_t now);
    // A provisioning text (null: the fetch failed), dropped unless one was asked for; answer
    // receives its map. now [ms].
    EText TakeIniData(const char* text, uint64_t now, CDovSettingsMap& answer);
    // A security picture; bitmap and pixels (both may be null) are freed here in every case.
    // Dropped unless one was asked for; true when the picture shown changed.
    bool TakePicture(STDovBitmap* bitmap, BYTE* pixels);
    bool HasPicture() const { return !m_securityPicture.isNull(); }
    const QImage& GetPicture() const { return m_securityPicture; }

    // The typed texts (untrimmed) and the list's selection (-1 none) into the values.
    void ReadValues(const CKoString (&typed)[kDovProvisioningValues], int selection);
    // OK may ask for the account: ready, every value given, the passwords equal.
    bool CanCreate(bool awaitingAnswer) const;
    // The country code of the selected entry in decimal; empty when it has none.
    CKoString SelectedCountryCode() const;
    // What the security text's edit shows: the text, else the hint of the settings.
    CKoString SecurityEditText() const;

    bool m_bUseExistingAccount = false; // the user has an account: not offered again this run
    bool m_bNATModeKnown = false;
    DWORD m_dwNATMode = 0; // 0 to 14
    bool m_bIniDataRequested = false;
    bool m_bIniDataReceived = false; // with success
    bool m_bSecurityPictureRequested = false;
    CKoList<CKoString> m_lstCountryNames{10};
    CKoListMap<DWORD, DWORD> m_mapCountryCodes{17, 10}; // list position (from 0) to code
    DWORD m_nCountryIndex = 0;
    // The five values; the passwords go only to the account request, never to a setting.
    CKoString m_cValues[kDovProvisioningValues];

private:
    QImage m_securityPicture;      // null until one arrived
    bool m_bIniDataFailed = false; // the last text failed at m_qwIniDataFailedTick
    uint64_t m_qwIniDataFailedTick = 0;
};
