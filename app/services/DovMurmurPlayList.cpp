// CDovMurmur: the play list (its entries, their order and the three messages that build it),
// the plays the audio manager reports, counted, remembered and sent to the server, and a
// clip's text message turned into server-message text for the UI.
#include "DovMurmur.h"

#include "DovMurmurMessages.h"
#include "DovSettings.h"
#include "KoMarshal.h"
#include "KoNumeric.h"

#include <new>

namespace {

constexpr DWORD kTypeAnnouncement = 3; // the type whose remaining plays persist

// Type rank in the play-list order: type 3 first, then 1, then ring tones.
DWORD Rank(DWORD type) {
    return type == 3 ? 1 : type == 1 ? 2 : 3;
}

// True when a goes before b in the play list.
bool GoesBefore(const CDovMurmur::STPlayListEntry& a, const CDovMurmur::STPlayListEntry& b) {
    if (Rank(a.m_dwType) != Rank(b.m_dwType)) return Rank(a.m_dwType) < Rank(b.m_dwType);
    if (a.m_dwWeight != b.m_dwWeight) return a.m_dwWeight > b.m_dwWeight;
    for (int i = 0; i < 3; ++i)
        if (b.m_dwPlaysRemaining[i] == 0 && a.m_dwPlaysRemaining[i] != 0) return true;
    return false;
}

// "murmur-announce:" and the identifier's 32 hexadecimal digits, upper case.
CKoString AnnounceKey(const GUID& file) {
    const CKoString text(file);
    CKoString key("murmur-announce:");
    for (int i = 0; i < text.GetLength(); ++i) {
        const char c = text.GetString()[i];
        if (c != '{' && c != '}' && c != '-') key += c;
    }
    return key;
}

// Three decimal numbers separated by commas; a missing or malformed number gives 0.
void ParseCounts(const CKoString& text, DWORD counts[3]) {
    const char* p = text.GetString();
    for (int i = 0; i < 3; ++i) {
        const char* end = p;
        while (*end != '\0' && *end != ',')
            ++end;
        uint32_t value = 0;
        if (!CKoNumeric(CKoString(p, int(end - p))).GetUInt32(&value)) value = 0;
        counts[i] = value;
        p = *end == ',' ? end + 1 : end;
    }
}

// Text for a quoted value of the server-message INI text: a backslash escapes the next byte
// there, so backslashes are escaped as well as double quotes, and the value cannot end early
// and let server text add records (settings commands) of its own.
CKoString Quoted(const CKoString& value) {
    CKoString out("\"");
    for (int i = 0; i < value.GetLength(); ++i) {
        const char c = value.GetString()[i];
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace

// ---- entries and their order

CDovMurmur::STPlayListEntry* CDovMurmur::FindEntry(const GUID& file) const {
    STPlayListEntry* entry = nullptr;
    m_mapPlayList.Lookup(file, entry);
    return entry;
}

void CDovMurmur::InsertInOrder(STPlayListEntry* entry) {
    CPlayList::TNode* before = nullptr;
    for (auto& node : m_mapPlayList)
        if (GoesBefore(*entry, *node.value)) {
            before = &node;
            break;
        }
    if (before != nullptr)
        m_mapPlayList.InsertAt(entry->m_tFileID, entry, before, true);
    else
        m_mapPlayList.InsertAt(entry->m_tFileID, entry);
}

void CDovMurmur::MoveToEnd(STPlayListEntry* entry) {
    m_mapPlayList.MoveNode(m_mapPlayList.GetNodeAt(entry->m_tFileID), nullptr, false);
}

void CDovMurmur::DeleteEntry(const GUID& file) {
    STPlayListEntry* entry = FindEntry(file);
    if (entry == nullptr) return;
    m_mapPlayList.Remove(file);
    delete entry;
}

void CDovMurmur::DeleteAllEntries() {
    for (auto& node : m_mapPlayList)
        delete node.value;
    m_mapPlayList.RemoveAll();
}

// ---- the play-list messages

bool CDovMurmur::OnPlayListBegin(CKoReceivedFrame& frame) {
    CDovMarshal_Murmur_ServerToClient_NotifyPlayListBegin begin;
    if (m_dwState != eMurmurReady || !frame.ReadMessage(&begin)) return false;
    m_dwSchedule[0] = begin.m_dwPlayBeginAdEveryNCalls;
    m_dwSchedule[1] = begin.m_dwPlayEndAdEveryNCalls;
    m_dwSchedule[2] = begin.m_dwPlayDuringAdAfterNSecondsIntoCall;
    m_dwSchedule[3] = begin.m_dwPlayDuringAdEveryNSecondsAfterFirstPlay;
    for (auto& node : m_mapPlayList)
        node.value->m_bStale = true;
    return true;
}

bool CDovMurmur::OnPlayListEntry(CKoReceivedFrame& frame) {
    CDovMarshal_Murmur_ServerToClient_NotifyPlayListEntry m;
    if (m_dwState != eMurmurReady || !frame.ReadMessage(&m)) return false;
    const DWORD type = m.m_dwFileType;
    if (type != 1 && type != kTypeRingTone && type != kTypeAnnouncement) return true;
    // Narrow links take GSM, anything faster the larger mu-law clips.
    const bool narrow = DovGetSettingInt("settings:Bandwidth", 0) == 0;
    const DWORD format = m.m_dwFileFormat;
    if ((format == kFormatULaw && narrow) || (format == kFormatGSM && !narrow) ||
        (format != kFormatULaw && format != kFormatGSM))
        return true;

    // A clip too long for the audio manager to play would only fill the disk.
    if (DecodedClipSize(format, m.m_dwFileSizeInBytes) > kMaxClipFileBytes) return true;

    const GUID file = m.m_tFileID.Get();
    DWORD unreported[3] = {0, 0, 0};
    if (STPlayListEntry* old = FindEntry(file)) {
        for (int i = 0; i < 3; ++i)
            unreported[i] = old->m_dwPlaysToReport[i];
        DeleteEntry(file);
    }
    if (m.m_dwFileSizeInBytes == 0) return true; // the clip leaves the play list

    auto* entry = new (std::nothrow) STPlayListEntry;
    if (entry == nullptr) return true;
    entry->m_tGroupID = m.m_tFileGroupID.Get();
    entry->m_tFileID = file;
    entry->m_cFriendlyName = m.m_cFriendlyName.Get();
    entry->m_dwType = type;
    entry->m_dwFormat = format;
    entry->m_dwSize = m.m_dwFileSizeInBytes;
    entry->m_dwWeight = m.m_dwWeight;
    entry->m_dwPlaysRemaining[0] = m.m_dwPlaysRemainingBegin;
    entry->m_dwPlaysRemaining[1] = m.m_dwPlaysRemainingDuring;
    entry->m_dwPlaysRemaining[2] = m.m_dwPlaysRemainingEnd;
    entry->m_cMessageText = m.m_cMessageText.Get();
    entry->m_cMessageURL = m.m_cMessageURL.Get();
    entry->m_dwMessageDisplayTime = m.m_dwMessageDisplayTimeInSeconds;
    entry->m_dwMessageFlags = m.m_dwMessageFlags;
    for (int i = 0; i < 3; ++i)
        entry->m_dwPlaysToReport[i] = unreported[i];
    entry->m_cPath = ClipPath(file, true);
    if (type == kTypeAnnouncement) {
        const CKoString stored = DovGetSetting(AnnounceKey(file), "");
        if (!stored.IsEmpty()) ParseCounts(stored, entry->m_dwPlaysRemaining);
    }
    InsertInOrder(entry);
    return true;
}

bool CDovMurmur::OnPlayListEnd(CKoReceivedFrame& frame) {
    CDovMarshal_Murmur_ServerToClient_NotifyPlayListEnd end;
    if (m_dwState != eMurmurReady || !frame.ReadMessage(&end)) return false;
    m_bPlayListReceived = true;
    for (auto* position = m_mapPlayList.GetHeadPosition(); position != nullptr;) {
        STPlayListEntry* entry = m_mapPlayList.GetNext(position);
        if (entry->m_bStale) DeleteEntry(entry->m_tFileID);
    }
    const DWORD generation = m_dwConnectionGeneration;
    ScanCache(true);
    SendPlayReports();
    if (generation == m_dwConnectionGeneration) DownloadStep();
    return true;
}

// ---- play reports

HRESULT CDovMurmur::NotifyReportPlayed(GUID file, DWORD begin, DWORD during, DWORD end) {
    STPlayListEntry* entry = m_bClosing ? nullptr : FindEntry(file);
    if (entry == nullptr) return S_OK;
    const DWORD plays[3] = {begin, during, end};
    for (int i = 0; i < 3; ++i) {
        // Counts only grow by the plays of one call; they stop at the top rather than wrap.
        const DWORD room = 0xFFFFFFFFu - entry->m_dwPlaysToReport[i];
        entry->m_dwPlaysToReport[i] += plays[i] < room ? plays[i] : room;
    }
    if (entry->m_dwType == kTypeAnnouncement) {
        for (int i = 0; i < 3; ++i)
            entry->m_dwPlaysRemaining[i] -=
                plays[i] < entry->m_dwPlaysRemaining[i] ? plays[i] : entry->m_dwPlaysRemaining[i];
        StoreRemainingPlays(entry);
    }
    SendPlayReports();
    return S_OK;
}

void CDovMurmur::StoreRemainingPlays(const STPlayListEntry* entry) {
    CKoString text;
    text.Format("%u,%u,%u", entry->m_dwPlaysRemaining[0], entry->m_dwPlaysRemaining[1],
                entry->m_dwPlaysRemaining[2]);
    DovSetSetting(AnnounceKey(entry->m_tFileID), text, false);
}

void CDovMurmur::SendPlayReports() {
    if (m_dwState == eMurmurIdle) {
        // The reports go out once the new session has its play list.
        if (m_dwConnectionId == 0) {
            m_ullIdleSince = 0;
            ConnectionStep();
        }
        return;
    }
    if (m_dwState != eMurmurReady) return;
    const DWORD generation = m_dwConnectionGeneration;
    for (auto& node : m_mapPlayList) {
        STPlayListEntry* entry = node.value;
        const DWORD* counts = entry->m_dwPlaysToReport;
        if (counts[0] == 0 && counts[1] == 0 && counts[2] == 0) continue;
        CDovMarshal_Murmur_ClientToServer_RequestReportPlayedFile report;
        report.m_tGroupID = entry->m_tGroupID;
        report.m_tFileID = entry->m_tFileID;
        report.m_dwSuccessfulPlaysBegin = counts[0];
        report.m_dwSuccessfulPlaysDuring = counts[1];
        report.m_dwSuccessfulPlaysEnd = counts[2];
        if (!Send(&report) || generation != m_dwConnectionGeneration) return;
        for (DWORD& count : entry->m_dwPlaysToReport)
            count = 0;
    }
}

// ---- text messages

HRESULT CDovMurmur::NotifyDisplayTextAd(GUID file) {
    const STPlayListEntry* entry = m_bClosing ? nullptr : FindEntry(file);
    if (m_pUI == nullptr || entry == nullptr || entry->m_cMessageText.IsEmpty() ||
        entry->m_cMessageURL.IsEmpty())
        return S_OK;
    CKoString seconds, style;
    seconds.Format("%u", entry->m_dwMessageDisplayTime != 0 ? entry->m_dwMessageDisplayTime : 10u);
    if (entry->m_dwMessageFlags != 0) style.Format("%u", entry->m_dwMessageFlags);
    CKoString text("MessageID1=\"VoiceAd4935A772FA3B4699920907C2DB70AD92\"\r\n"
                   "MessageIgnorePreviouslyShown1=1\r\n");
    text += CKoString("MessageText1=") + Quoted(entry->m_cMessageText) + "\r\n";
    text += CKoString("MessageURL1=") + Quoted(entry->m_cMessageURL) + "\r\n";
    text += CKoString("MessageDisplayInSeconds1=") + Quoted(seconds) + "\r\n";
    if (!style.IsEmpty()) text += CKoString("MessageDrawStyle1=") + Quoted(style) + "\r\n";
    m_pUI->NotifyMessagesAvailable(text.GetString(), 1);
    return S_OK;
}
