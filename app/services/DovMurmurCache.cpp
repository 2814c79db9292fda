// CDovMurmur: the clip downloads (chunk requests paced by the calls in progress, chunks decoded
// on arrival into a partial file that becomes the clip file when whole), the clip cache on
// disk (names, scanning, cleaning) and the announcement of ready clips.
//
// Clip file: "<folder>/{GUID}.vox", raw signed 16-bit little-endian samples, mono, 8000 Hz,
// no header; ".voxtmp" for the partial file. A file with the clip name is a complete clip.
#include "DovMurmur.h"

#include "DovMurmurMessages.h"
#include "DovSettings.h"
#include "DovSoftdialModule.h"
#include "KoAlloc.h"
#include "KoCodec.h"
#include "KoFile.h"
#include "KoMarshal.h"
#include "KoNumeric.h"

#include <cstring>

namespace {

constexpr DWORD kFrameSamples = 160;
constexpr DWORD kMaxFrameBytes = 160; // the partial frame's block
constexpr DWORD kBigChunk = 50000;    // [bytes] asked for at a time between calls
constexpr DWORD kSmallChunkGSM = 200; // while calls are in progress
constexpr DWORD kSmallChunkULaw = 400;
constexpr uint64_t kCallPacingMs = 2000;
constexpr uint64_t kSpaceFactor = 30; // free space wanted per byte of a server file
constexpr int kGSMCodecId = 3;
const char kCacheFolderName[] = "Corvell Networks, Inc./Murmur Cache";

DWORD FrameBytes(DWORD format) {
    return format == CDovMurmur::kFormatGSM ? 33 : 160;
}

// The name of a path (after the last '/') without its suffix.
CKoString NameOf(const CKoString& file) {
    CKoString name;
    KoSplitPath(file.GetString(), nullptr, nullptr, &name, nullptr);
    return name;
}

} // namespace

uint64_t CDovMurmur::DecodedClipSize(DWORD format, DWORD size) {
    return uint64_t(size / FrameBytes(format)) * kClipFrameBytes;
}

// ---- entries

CDovMurmur::STPlayListEntry::~STPlayListEntry() {
    if (m_dwBytesDownloaded != kComplete) AbortDownload();
    if (m_pDecoder != nullptr) m_pDecoder->Release();
    KoFree(&m_pPartialFrame);
}

void CDovMurmur::STPlayListEntry::AbortDownload() {
    if (m_pDecoder != nullptr) m_pDecoder->Release();
    m_pDecoder = nullptr;
    KoFree(&m_pPartialFrame);
    m_dwPartialFill = 0;
    // Only a partial file is ever deleted here: a complete clip is never aborted. Whatever
    // stands at the partial file's name goes (a link itself, not what it leads to).
    m_file.Close();
    KoDeleteFile(m_cPath.GetString());
    m_dwBytesDownloaded = 0;
}

// ---- names

CKoString CDovMurmur::GetCacheParent() {
    CKoString folder = KoGetSpecialFolderPath(KO_CSIDL_LOCAL_APPDATA);
    if (folder.IsEmpty())
        if (CDovSoftdialModule* module = DovGetModule()) folder = module->GetProgramFolder();
    return folder;
}

uint64_t CDovMurmur::FreeSpace(const CKoString& folder) {
    uint64_t free = 0;
    if (!KoGetDiskFreeSpace(folder.GetString(), &free, nullptr, nullptr)) return 0;
    return free;
}

CKoString CDovMurmur::GetCacheFolder() {
    return KoNormalizePath((GetCacheParent() + "/" + kCacheFolderName).GetString(), false, true);
}

CKoString CDovMurmur::ClipPath(const GUID& file, bool partial) {
    return GetCacheFolder() + "/" + CKoString(file) + (partial ? ".voxtmp" : ".vox");
}

bool CDovMurmur::MakeCacheFolder() {
    const CKoString folder = GetCacheFolder();
    // Clips tell which advertisements the user heard: the folder is the user's alone.
    return !folder.IsEmpty() && KoCreateDirectory(folder.GetString()) &&
           platform::FolderMakePrivate(folder.GetString());
}

// ---- the download step

void CDovMurmur::DownloadStep() {
    if (m_dwState != eMurmurReady || !m_bPlayListReceived || m_mapPlayList.IsEmpty()) return;
    STPlayListEntry* entry = m_mapPlayList.GetValueAt(m_mapPlayList.GetHeadPosition());
    if (entry->IsComplete()) { // the first is complete, so every one is: the session is done
        SendPlayReports();
        if (m_dwState != eMurmurReady) return;
        m_ullIdleSince = Now();
        ConnectionStep();
        return;
    }
    if (entry->m_bRequestOutstanding) return;
    if (entry->m_dwBytesDownloaded == 0) {
        if (!MakeCacheFolder()) return;
        if (FreeSpace(GetCacheFolder()) < uint64_t(entry->m_dwSize) * kSpaceFactor) return;
    }
    if (m_dwActiveLines != 0) {
        const uint64_t now = Now();
        if (m_ullLastChunkRequest != 0 && now - m_ullLastChunkRequest < kCallPacingMs) return;
        m_ullLastChunkRequest = now;
    }
    GUID request{};
    KoCreateGuid(&request);
    DWORD chunk = kBigChunk;
    if (m_dwActiveLines != 0)
        chunk = entry->m_dwFormat == kFormatGSM ? kSmallChunkGSM : kSmallChunkULaw;
    const DWORD missing = entry->m_dwSize - entry->m_dwBytesDownloaded;
    if (chunk > missing) chunk = missing;

    entry->m_bRequestOutstanding = true;
    entry->m_tRequestID = request;
    CDovMarshal_Murmur_ClientToServer_RequestVOXFileData m;
    m.m_tRequestID = request;
    m.m_tFileID = entry->m_tFileID;
    m.m_dwDataOffsetInFile = entry->m_dwBytesDownloaded;
    m.m_dwBytesRequested = chunk;
    Send(&m);
}

// ---- the server's data

bool CDovMurmur::OnVOXFileData(CKoReceivedFrame& frame) {
    CDovMarshal_Murmur_ServerToClient_NotifyVOXFileData m;
    if (m_dwState != eMurmurReady || !frame.ReadMessage(&m)) return false;
    STPlayListEntry* entry = m_mapPlayList.GetValueAt(m_mapPlayList.GetHeadPosition());
    if (entry == nullptr || entry->IsComplete()) return true;
    if (!entry->m_bRequestOutstanding || m.m_tRequestID.Get() != entry->m_tRequestID)
        return true; // a late answer
    entry->m_bRequestOutstanding = false;
    entry->m_tRequestID = GUID{};
    const DWORD length = m.m_pBlob.GetLength();
    // A failed read, an empty chunk or one past the file's end: the range is asked for again.
    if (m.m_dwReadStatus != 0 || length == 0 ||
        uint64_t(entry->m_dwBytesDownloaded) + length > entry->m_dwSize)
        return true;
    if (!entry->m_file.IsOpen()) {
        // Bytes counted without a file to hold them cannot be continued: start again.
        if (entry->m_dwBytesDownloaded != 0) {
            entry->AbortDownload();
            return true;
        }
        KoFree(&entry->m_pPartialFrame);
        entry->m_dwPartialFill = 0;
        if (!entry->m_file.Create(entry->m_cPath.GetString())) {
            entry->AbortDownload();
            return true;
        }
        if (entry->m_pDecoder != nullptr) entry->m_pDecoder->Release();
        entry->m_pDecoder = KoCreateAudioCodec(KoGetCodecDescriptor(kGSMCodecId), false, nullptr);
        if (entry->m_pDecoder == nullptr) {
            entry->AbortDownload();
            return true;
        }
    }
    if (!WriteChunk(entry, m.m_pBlob.GetData(), length)) {
        entry->AbortDownload();
        return true;
    }
    entry->m_dwBytesDownloaded += length;
    // After a local failure the clip starts again at the next tick, not at once: a failure
    // that persists must not turn into a stream of downloads.
    if (entry->m_dwBytesDownloaded == entry->m_dwSize && !FinishDownload(entry)) return true;
    DownloadStep();
    return true;
}

bool CDovMurmur::WriteChunk(STPlayListEntry* entry, const BYTE* data, DWORD length) {
    const DWORD frameBytes = FrameBytes(entry->m_dwFormat);
    if (entry->m_pPartialFrame == nullptr) {
        entry->m_pPartialFrame = static_cast<BYTE*>(KoAlloc(kMaxFrameBytes));
        entry->m_dwPartialFill = 0;
        if (entry->m_pPartialFrame == nullptr) return false;
    }
    if (entry->m_dwPartialFill > frameBytes) return false;
    DWORD used = 0;
    while (used < length) {
        DWORD take = frameBytes - entry->m_dwPartialFill;
        if (take > length - used) take = length - used;
        std::memcpy(entry->m_pPartialFrame + entry->m_dwPartialFill, data + used, take);
        entry->m_dwPartialFill += take;
        used += take;
        if (entry->m_dwPartialFill < frameBytes) break;
        int16_t samples[kFrameSamples] = {};
        const int decoded =
            entry->m_dwFormat == kFormatGSM
                ? entry->m_pDecoder->DecodeSingle(false, entry->m_pPartialFrame, int(frameBytes),
                                                  samples, int(kFrameSamples))
                : KoULawDecode(entry->m_pPartialFrame, samples, int(kFrameSamples));
        if (decoded != int(kFrameSamples)) return false;
        BYTE bytes[kClipFrameBytes];
        for (DWORD i = 0; i < kFrameSamples; ++i) {
            bytes[2 * i] = BYTE(uint16_t(samples[i]) & 0xFF);
            bytes[2 * i + 1] = BYTE(uint16_t(samples[i]) >> 8);
        }
        if (!entry->m_file.Write(bytes, sizeof bytes)) return false;
        entry->m_dwPartialFill = 0;
    }
    return true;
}

bool CDovMurmur::FinishDownload(STPlayListEntry* entry) {
    const CKoString clip = ClipPath(entry->m_tFileID, false);
    if (!entry->m_file.Close()) {
        entry->AbortDownload();
        return false;
    }
    // The move never replaces a file already there. A whole clip that arrived meanwhile is
    // kept and used; anything else at that name is cleared away for the next attempt, which
    // could otherwise never succeed.
    if (!KoMoveFile(entry->m_cPath.GetString(), clip.GetString())) {
        entry->AbortDownload();
        if (!IsWholeClip(clip, entry)) {
            KoDeleteFile(clip.GetString());
            return false;
        }
    }
    if (entry->m_pDecoder != nullptr) entry->m_pDecoder->Release();
    entry->m_pDecoder = nullptr;
    KoFree(&entry->m_pPartialFrame);
    entry->m_dwPartialFill = 0;
    MoveToEnd(entry);
    entry->m_dwBytesDownloaded = kComplete;
    entry->m_cPath = clip;
    AnnounceClip(entry);
    return true;
}

bool CDovMurmur::IsWholeClip(const CKoString& path, const STPlayListEntry* entry) {
    uint64_t size = 0;
    return platform::RegularFileSize(path.GetString(), &size) &&
           size == DecodedClipSize(entry->m_dwFormat, entry->m_dwSize);
}

// ---- announcing and scanning

void CDovMurmur::AnnounceClip(const STPlayListEntry* entry) {
    if (m_pAudio != nullptr) {
        m_pAudio->NotifyVoxSettings(m_dwSchedule[0], m_dwSchedule[1], m_dwSchedule[2],
                                    m_dwSchedule[3]);
        m_pAudio->NotifyAudioVoxAvailable(
            entry->m_tFileID, entry->m_dwType, entry->m_dwWeight, entry->m_dwPlaysRemaining[0],
            entry->m_dwPlaysRemaining[1], entry->m_dwPlaysRemaining[2], entry->m_cPath.GetString());
    }
    if (entry->m_dwType == kTypeRingTone && m_pUI != nullptr)
        m_pUI->NotifyRingTone(entry->m_tFileID, entry->m_cFriendlyName.GetString());
}

void CDovMurmur::ScanCache(bool clean) {
    const CKoString folder = GetCacheFolder();
    if (folder.IsEmpty()) return;
    CKoList<CKoString> names(10);
    if (clean && KoEnumDirectory((folder + "/*.voxtmp").GetString(), &names, false, true))
        for (auto* p = names.GetHeadPosition(); p != nullptr;) {
            const CKoString& name = names.GetNext(p);
            // A partial file still being written belongs to its download.
            bool open = false;
            for (auto& node : m_mapPlayList)
                open = open || (node.value->m_file.IsOpen() &&
                                NameOf(node.value->m_cPath).Compare(NameOf(name), true) == 0);
            if (!open) KoDeleteFile((folder + "/" + name).GetString());
        }
    if (!KoEnumDirectory((folder + "/*.vox").GetString(), &names, false, true)) return;
    const CKoString ringTone = DovGetSetting("murmur:RingTone", "");
    const CKoString ringToneName = DovGetSetting("murmur:RingToneFriendlyName", "");
    for (auto* p = names.GetHeadPosition(); p != nullptr;) {
        const CKoString name = names.GetNext(p);
        const CKoString path = folder + "/" + name;
        const CKoString stem = NameOf(name);
        uint64_t size = 0;
        const bool regular = platform::RegularFileSize(path.GetString(), &size);
        STPlayListEntry* match = nullptr;
        for (auto& node : m_mapPlayList)
            if (CKoString(node.value->m_tFileID).Compare(stem, true) == 0) match = node.value;
        if (match != nullptr) {
            // Only a plain file of exactly the decoded size is the clip; anything else is a
            // leftover of a broken write (or a planted link) and the clip is fetched again.
            if (!IsWholeClip(path, match)) {
                KoDeleteFile(path.GetString());
                if (match->IsComplete()) { // gone from the cache: back in line for a download
                    match->m_dwBytesDownloaded = 0;
                    match->m_cPath = ClipPath(match->m_tFileID, true);
                    m_mapPlayList.Remove(match->m_tFileID);
                    InsertInOrder(match);
                }
                continue;
            }
            if (!match->IsComplete()) match->AbortDownload();
            MoveToEnd(match);
            match->m_cPath = path;
            match->m_dwBytesDownloaded = kComplete;
            AnnounceClip(match);
        } else if (!ringTone.IsEmpty() && ringTone.Compare(stem, true) == 0 && regular &&
                   size != 0 && size % kClipFrameBytes == 0) {
            GUID id{};
            CKoNumeric(ringTone).GetGUID(&id);
            if (m_pAudio != nullptr)
                m_pAudio->NotifyAudioVoxAvailable(id, kTypeRingTone, 0, 0, 0, 0, path.GetString());
            if (m_pUI != nullptr)
                m_pUI->NotifyRingTone(id, ringToneName.IsEmpty() ? "(unknown)"
                                                                 : ringToneName.GetString());
        } else if (clean) {
            KoDeleteFile(path.GetString());
        }
    }
}
