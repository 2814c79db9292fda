// Server messages: the answer text of the web services with its two lookups, the messages of
// the day that an answer carries (filtered by build and platform, shown once), their queue
// and the tick that puts each one up in the server message window for its time.
#pragma once
#include "DovRectangle.h"
#include "DovSettingsStore.h"
#include "KoList.h"
#include "KoString.h"
#include "KoTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class IDovUIElementSink;
class CDovServerMessageWindow;

// The value of key in an answer map, else defaultText; keys compare as the map was built.
CKoString GetMapString(const CDovSettingsMap& map, const CKoString& key,
                       const CKoString& defaultText);
// The value of key as an unsigned 32-bit number: defaultValue when the key is absent, 0 when
// its value does not parse.
uint32_t GetMapNumber(const CDovSettingsMap& map, const CKoString& key, uint32_t defaultValue);
// An answer text as its map: 17 buckets, keys without case; the answer's own fields are read
// as "_no_section:<Key>". Null gives an empty map.
void DovParseAnswerText(const char* text, CDovSettingsMap* map);

// Text drawing flags of a message, as the server gives them.
inline constexpr uint32_t kDovDrawCentre = 0x1, kDovDrawRight = 0x2, kDovDrawVCentre = 0x4,
                          kDovDrawBottom = 0x8, kDovDrawWordBreak = 0x10, kDovDrawSingleLine = 0x20,
                          kDovDrawNoPrefix = 0x800;
inline constexpr uint32_t kDovDefaultMessageDrawStyle = 2069; // centred, word break, no prefix
// The only platform name besides "All" (and none) that lets a message through.
inline constexpr char kDovMessagePlatform[] = "Win32";

// One queued message.
struct CDovMessageWindowInfo {
    uint64_t m_qwShownTick = 0; // [ms] when put up; 0 = not yet shown
    uint32_t m_nDisplaySeconds = 10;
    CKoString m_cID;
    CKoString m_cText; // cleaned of control characters but line breaks
    CKoString m_cURL;
    uint32_t m_nDrawStyle = kDovDefaultMessageDrawStyle;
    CDovRectangle m_rcOverride; // offsets added to the message area
    CKoString m_cQuestionText;
    CKoString m_cQuestionTitle;
    CKoString m_cCategory;
    bool m_bShowAgainForce = false;
};

// Record n (from 1) passes the build filters for the program's build number (as the build
// number parser gives it): no filter at all passes, else one of its values must match.
bool DovMessagePassesBuildFilter(const CDovSettingsMap& map, uint32_t n, DWORD ownBuild);
// An empty platform, "All" and "Win32" pass (without case); any other name fails.
bool DovMessagePassesPlatformFilter(const CKoString& platform);
// The records of an answer for n = 1, 2, ... until one has neither ID nor text, each checked
// by build, platform and its shown-once mark ("displayed_message:<ID>", dropped first when
// the record asks to ignore it); those that pass, in order.
std::vector<CDovMessageWindowInfo> DovReadServerMessages(const char* text, const char* ownBuild);
// The first non-empty line of text, trimmed of blanks and tabs, without line breaks.
CKoString DovMessageTitle(const CKoString& text);

// What the message tick and the elements ask of the UI (all on the UI thread).
struct STDovServerMessageHooks {
    std::function<void()> checkForMessages;
    std::function<bool()> isDialogOpen;
    std::function<void(bool)> setDialogOpen;
    // The show-again question (question icon, Yes and No); true for Yes.
    std::function<bool(CDovServerMessageWindow* owner, const CKoString& text,
                       const CKoString& title)>
        askShowAgain;
    std::function<void(const CKoString&)> openURL;
};

// The queue of server messages and the window that shows its head. UI thread only.
class CDovServerMessages {
public:
    CDovServerMessages(IDovUIElementSink* sink, STDovServerMessageHooks hooks);
    ~CDovServerMessages();
    CDovServerMessages(const CDovServerMessages&) = delete;
    CDovServerMessages& operator=(const CDovServerMessages&) = delete;

    // The check period and the window's font.
    void LoadSettings();
    // Makes the hidden window when a Qt application runs on this thread (also when headless:
    // the periodic check runs while the window exists).
    void CreateMessageWindow(const RECT& desktop);
    void DestroyMessageWindow();

    // The records of an answer that pass the filters join the queue: appended, or with
    // inFront ahead of the messages queued before the call (in their own order). Dropped
    // when headless.
    void TakeMessages(const char* text, bool inFront, bool headless);
    // Every 450 ms while the window exists: the elements' timers, the periodic check, then
    // the head message put up, or taken down once its time is over. now [ms].
    void Tick(uint64_t now);
    // Elements 58 to 61 (value 1 is a press); true when the id is theirs.
    bool OnElementState(DWORD elementId, DWORD value);
    // Repaints a visible window.
    void Repaint();

    const CKoList<CDovMessageWindowInfo>& GetQueue() const { return m_lstMessages; }
    CDovServerMessageWindow* GetWindow() const { return m_pWindow.get(); }
    uint64_t GetLastCheckTick() const { return m_qwLastMessageCheckTick; }
    uint32_t GetCheckPeriod() const { return m_nCheckPeriodSeconds; }

private:
    void PutUpHead(uint64_t now);
    void AskShowAgain(const CDovMessageWindowInfo& message);
    // Hides the window; marks the head shown (with an ID) and removes it.
    void CloseHead();
    void ShowHeadInWindow();

    IDovUIElementSink* m_pSink;
    STDovServerMessageHooks m_hooks;
    std::unique_ptr<CDovServerMessageWindow> m_pWindow;
    uint64_t m_qwLastMessageCheckTick = 0; // [ms] 0 = never
    uint32_t m_nCheckPeriodSeconds = 3600;
    CKoList<CDovMessageWindowInfo> m_lstMessages{10};
};
