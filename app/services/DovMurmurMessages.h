// The Murmur audio-message protocol's messages: one class per message type, its fields
// declared in wire order (KoMarshalFields.h gives the wire form of each prefix). Types 1, 2,
// 101, 200, 201 and 301 have the names and fields of their tunnel-protocol namesakes.
#pragma once
#include "KoMarshalFields.h"

// Type numbers. Client-to-server types run from 200 and 400, server-to-client types from 300
// and 500.
enum EDovMurmurMessageType : DWORD {
    // These values identify the message types to the server as well, so renumbering an entry
    // breaks the exchange even though the client still compiles.
    eMurmurPing = 1,
    eMurmurVersion = 2,
    eMurmurDisconnect = 101,
    eMurmurClientHello = 200,
    eMurmurClientReady = 201,
    eMurmurServerReady = 301,
    eMurmurClientRequestPlayList = 400,
    // Answered by type 503; the two are paired by the request identifier, not by their order of
    // arrival.
    eMurmurClientRequestVOXFileData = 401,
    eMurmurClientRequestReportPlayedFile = 402,
    eMurmurServerNotifyPlayListBegin = 500,
    eMurmurServerNotifyPlayListEntry = 501,
    eMurmurServerNotifyPlayListEnd = 502,
    eMurmurServerNotifyVOXFileData = 503,
};

// A message without fields.
template <DWORD Type> class CDovMarshal_Murmur_Empty : public CKoMarshalMessage {
public:
    // The type number is the only thing that tells these messages apart, so one that gains a field
    // needs a class of its own instead of an alias.
    CDovMarshal_Murmur_Empty() : CKoMarshalMessage(Type) {}
};

using CDovMarshal_Murmur_Ping = CDovMarshal_Murmur_Empty<eMurmurPing>;
using CDovMarshal_Murmur_ClientToServer_Ready = CDovMarshal_Murmur_Empty<eMurmurClientReady>;
using CDovMarshal_Murmur_ClientToServer_RequestPlayList =
    CDovMarshal_Murmur_Empty<eMurmurClientRequestPlayList>;
using CDovMarshal_Murmur_ServerToClient_NotifyPlayListEnd =
    CDovMarshal_Murmur_Empty<eMurmurServerNotifyPlayListEnd>;

class CDovMarshal_Murmur_Version : public CKoMarshalMessage {
public:
    CDovMarshal_Murmur_Version() : CKoMarshalMessage(eMurmurVersion) {}
    // Each field is handed its message through this. C++ initializes members in declaration order,
    // after the base class, so moving a declaration would change the wire layout.
    CKoMarshalByte m_byProtocolMajor{this};
    CKoMarshalByte m_byProtocolMinor{this};
    CKoMarshalWord m_wVersionID{this};
};

class CDovMarshal_Murmur_Disconnect : public CKoMarshalMessage {
public:
    CDovMarshal_Murmur_Disconnect() : CKoMarshalMessage(eMurmurDisconnect) {}
    CKoMarshalDword m_dwReason{this};
    CKoMarshalText m_cReasonPhrease{this};
};

class CDovMarshal_Murmur_ClientToServer_Hello : public CKoMarshalMessage {
public:
    CDovMarshal_Murmur_ClientToServer_Hello() : CKoMarshalMessage(eMurmurClientHello) {}
    CKoMarshalDword m_dwLoginHow{this};
    CKoMarshalText m_cUsername{this};
    CKoMarshalText m_cHost{this};
    CKoMarshalGuid m_tExistingSessionID{this};
    CKoMarshalDword m_dwAlgorithm{this};
    CKoMarshalDword m_dwDesiredSessionTimeoutInSeconds{this};
    CKoMarshalBlob m_pChallengeBlob{this};
};

class CDovMarshal_Murmur_ServerToClient_Ready : public CKoMarshalMessage {
public:
    CDovMarshal_Murmur_ServerToClient_Ready() : CKoMarshalMessage(eMurmurServerReady) {}
    CKoMarshalDword m_dwServerExternalIPAddress{this};
    CKoMarshalBool m_bStartNewSession{this};
    CKoMarshalGuid m_tServerAssignedSessionID{this};
    CKoMarshalDword m_dwServerSessionTimeoutInSeconds{this};
    CKoMarshalWord m_wServerAssignedUDPRedirectPort{this};
};

// DownloadStep sends one at a time for the first entry of the play list and sends no other while
// that entry's request is outstanding.
class CDovMarshal_Murmur_ClientToServer_RequestVOXFileData : public CKoMarshalMessage {
public:
    CDovMarshal_Murmur_ClientToServer_RequestVOXFileData()
        : CKoMarshalMessage(eMurmurClientRequestVOXFileData) {}
    // A fresh GUID for each request. OnVOXFileData ignores an answer that carries another one, so
    // a late chunk is never written at the wrong place.
    CKoMarshalGuid m_tRequestID{this};
    CKoMarshalGuid m_tFileID{this};
    // Counts bytes of the server's encoded file, not of the decoded clip on disk.
    CKoMarshalDword m_dwDataOffsetInFile{this};
    // Cut to what is missing: between calls a file of 120000 bytes is asked for as 50000, 50000
    // and 20000. During calls the pieces are 200 bytes for GSM and 400 otherwise.
    CKoMarshalDword m_dwBytesRequested{this};
};

class CDovMarshal_Murmur_ClientToServer_RequestReportPlayedFile : public CKoMarshalMessage {
public:
    CDovMarshal_Murmur_ClientToServer_RequestReportPlayedFile()
        : CKoMarshalMessage(eMurmurClientRequestReportPlayedFile) {}
    CKoMarshalGuid m_tGroupID{this};
    CKoMarshalGuid m_tFileID{this};
    CKoMarshalDword m_dwSuccessfulPlaysBegin{this};
    CKoMarshalDword m_dwSuccessfulPlaysDuring{this};
    CKoMarshalDword m_dwSuccessfulPlaysEnd{this};
};

class CDovMarshal_Murmur_ServerToClient_NotifyPlayListBegin : public CKoMarshalMessage {
public:
    CDovMarshal_Murmur_ServerToClient_NotifyPlayListBegin()
        : CKoMarshalMessage(eMurmurServerNotifyPlayListBegin) {}
    CKoMarshalDword m_dwExpectedPlayListEntriesToFollow{this};
    CKoMarshalDword m_dwPlayBeginAdEveryNCalls{this};
    // The end interval comes second here, while the play counts run beginning, during, end.
    CKoMarshalDword m_dwPlayEndAdEveryNCalls{this};
    CKoMarshalDword m_dwPlayDuringAdAfterNSecondsIntoCall{this};
    CKoMarshalDword m_dwPlayDuringAdEveryNSecondsAfterFirstPlay{this};
};

class CDovMarshal_Murmur_ServerToClient_NotifyPlayListEntry : public CKoMarshalMessage {
public:
    CDovMarshal_Murmur_ServerToClient_NotifyPlayListEntry()
        : CKoMarshalMessage(eMurmurServerNotifyPlayListEntry) {}
    CKoMarshalGuid m_tFileGroupID{this};
    // Keys the play list and names the clip file in the cache.
    CKoMarshalGuid m_tFileID{this};
    CKoMarshalText m_cFriendlyName{this};
    CKoMarshalDword m_dwFileType{this};
    // Selects the frame size: 33 bytes for GSM (3), 160 for any other value.
    CKoMarshalDword m_dwFileFormat{this};
    // Decides when the download is whole and how large the clip must be: 3300 bytes of GSM are 100
    // frames, hence 32000 decoded bytes. A cached clip of another size is deleted and fetched
    // again.
    CKoMarshalDword m_dwFileSizeInBytes{this};
    CKoMarshalDword m_dwWeight{this};
    CKoMarshalDword m_dwPlaysRemainingBegin{this};
    CKoMarshalDword m_dwPlaysRemainingDuring{this};
    CKoMarshalDword m_dwPlaysRemainingEnd{this};
    CKoMarshalText m_cMessageText{this};
    CKoMarshalText m_cMessageURL{this};
    CKoMarshalDword m_dwMessageDisplayTimeInSeconds{this};
    CKoMarshalDword m_dwMessageFlags{this};
};

class CDovMarshal_Murmur_ServerToClient_NotifyVOXFileData : public CKoMarshalMessage {
public:
    CDovMarshal_Murmur_ServerToClient_NotifyVOXFileData()
        : CKoMarshalMessage(eMurmurServerNotifyVOXFileData) {}
    CKoMarshalGuid m_tRequestID{this};
    // Anything but 0 leaves the byte count unchanged, so the same offset is asked for again.
    CKoMarshalDword m_dwReadStatus{this};
    // May be shorter than requested, since the next offset grows by the length received. Empty
    // data, or data reaching past the file's size, is dropped. Chunks need not end on a frame:
    // 50000 bytes of GSM leave 5 waiting in the partial frame.
    CKoMarshalBlob m_pBlob{this};
};
