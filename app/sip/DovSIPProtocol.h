// CDovSIPProtocol, the SIP user agent component: the call lines and their states, the calls
// (one dialog per Call-ID), the registration records, the UDP listener, the 250 ms timer
// and the address-change watcher. One instance, on its own queue thread.
#pragma once
#include "DovCheckIPThread.h"
#include "DovIfaceIDovAudioManager.h"
#include "DovIfaceIDovBurrow.h"
#include "DovIfaceIDovCodecManager.h"
#include "DovIfaceIDovHTTPCalls.h"
#include "DovIfaceIDovMurmur.h"
#include "DovIfaceIDovRTPManager.h"
#include "DovIfaceIDovSIPProtocol.h"
#include "DovIfaceIDovSIPUI.h"
#include "DovInterfaceMap.h"
#include "DovProxyInfo.h"
#include "DovSIPAnswerCache.h"
#include "DovSIPCall.h"
#include "DovSIPCallHost.h"
#include "DovSIPCommand.h"
#include "DovSIPLineState.h"
#include "DovSIPResolver.h"
#include "DovSIPURL.h"
#include "DovSTUNBindingClient.h"
#include "KoConnectionServer.h"
#include "KoConnectionSink.h"
#include "KoIpAddress.h"
#include "KoLifeTime.h"
#include "KoList.h"
#include "KoListMap.h"
#include "KoString.h"
#include "KoTimer.h"

#include <cstdint>
#include <memory>

class CDovSIPMessage;
class CDovSIPRequest;
class CDovSIPProtocol;

// False for a null array or an empty codec table; else true once two entries of flags (one
// byte per codec index) are non-zero.
bool DovAtLeastTwoCodecsEnabled(const BYTE* flags);
// When *out is null: allocates one byte per codec index (KoAlloc) and copies allowed into it.
// False when the allocation failed.
bool DovCopyAllowedCodecs(const BYTE* allowed, BYTE** out);

// The first line number given to a released record; retired numbers count up from here.
constexpr uint32_t kDovFirstRetiredLine = 16777215;
// A record without a line number.
constexpr uint32_t kDovNoLine = 0xFFFFFFFF;

// One call line of the component. Owned by the component's line-number map; the Call-ID map
// indexes the same records. Component thread only.
class TLineInfo {
public:
    explicit TLineInfo(CDovSIPProtocol* owner);
    TLineInfo(const TLineInfo&) = delete;
    TLineInfo& operator=(const TLineInfo&) = delete;
    virtual ~TLineInfo(); // frees the per-codec arrays

    // Allocates the per-codec offer flags and frame counts (zeroed) for count codecs.
    bool AllocateCodecArrays(int32_t count);

    CDovSIPProtocol* m_pOwner = nullptr;
    uint32_t m_dwState = LINE_STATE_IDLE;      // ESIPLineState
    uint32_t m_dwLine = kDovNoLine;            // 1.., retired >= 16777215, or none
    int32_t m_nAccount = -1;                   // account index; -1 none
    CKoString m_cCallID;                       // "GUID@local-address" or the peer's
    CKoString m_cReferringCallID;              // the line whose REFER this line carries out
    CKoString m_cReplacedTransferCallID;       // attended transfer: the line handed over
    CKoList<CKoString> m_TransferProgress{10}; // dialogs that wait for progress NOTIFYs
    CKoIPAddress m_addrPeerRTP;                // from the peer's SDP
    uint16_t m_wLocalRTPPort = 0;              // from NotifyRTPReady
    uint16_t m_wPublicRTPPort = 0;             // advertised (mapped, else local) port
    BYTE* m_pOfferedCodecs = nullptr;          // per codec index, filled by the SDP reader
    uint32_t* m_pPeerFrames = nullptr;         // per codec index: peer's "frame=" count
    BYTE* m_pCallCodecs = nullptr;             // per-call allowed flags; null: component's
    int32_t m_nCodecInUse = -1;                // InternalMagicNumber; -1 none
    bool m_bReleased = false;                  //
    uint64_t m_qwReleaseTime = 0;              // [ms] of the 64-bit tick
    bool m_bConferenceMember = false;          //
    uint64_t m_qwCreated = 0;                  // [ms]: start of ring and auto-answer timers
    CKoString m_cIncomingReplaces;             // Replaces of an incoming INVITE (RFC 3891)
    CKoString m_cOutgoingReplaces;             // Replaces value sent with our INVITE
    CKoString m_cHangUpOnConnectCallID;        // line ended when this one reaches 10 or 16
    uint32_t m_dwSecureState = 0;              // 2 = secure
    bool m_bTelephoneEvents = false;           // the peer takes RFC 2833 events
    bool m_bPeerTakesMedia = true;             // the peer's last SDP receives our audio
    uint64_t m_qwReinviteRetryAt = 0;          // [ms] a hold or resume refused with 491 goes
                                               // again then (0: none)
    bool m_bReferPending = false;              // a REFER of ours waits for its outcome
};

// The registration states reported to the UI, per account and overall.
enum ERegistrationState : uint32_t {
    REGISTRATION_NOT_REGISTERED = 1, // under way, server unresolved, or a refresh timed out
    REGISTRATION_REGISTERED = 2,     // registered, or nothing to do for the account
    REGISTRATION_NO_PROXY = 3,       // overall only: no account has a resolvable server
    REGISTRATION_FAILED = 4,         // the last REGISTER got an error answer
    REGISTRATION_TIMED_OUT = 5,      // the last REGISTER timed out (408)
    // The registrar refused the user name or password (401, 407 or 403 to our
    // credentials): after a second refusal nothing more is sent until the settings change.
    REGISTRATION_CREDENTIALS_REFUSED = 6,
};

// One registration record per usable account (valid and enabled). Owned by the
// by-account-index map; the by-Call-ID map indexes the same records.
struct TRegistrationInfo {
    uint32_t m_dwAccount = 0;
    CDovProxyInfo m_Account; // the account as loaded
    bool m_bRequestOutstanding = false;
    uint64_t m_qwLastAttempt = 0;       // [ms]; 0 = never
    uint64_t m_qwRetryInterval = 10000; // [ms]
    bool m_bNewCycle = true;
    bool m_bRegistered = false;
    bool m_bTimedOut = false;
    bool m_bEverRegistered = false;
    uint32_t m_dwReportedState = 0;     // ERegistrationState last sent to the UI
    CKoString m_cCallID;                // of the registration dialog; empty until first REGISTER
    uint32_t m_dwExpires = 0;           // [s] granted by the last 2xx; 0 = not known
    uint64_t m_qwLastKeepAlive = 0;     // [ms]
    uint32_t m_dwMinExpires = 0;        // [s] the least Expires the registrar accepts (423)
    uint32_t m_dwRefusals = 0;          // credentials refused since the settings changed
    bool m_bRefused = false;            // the last answer refused our credentials
    bool m_bCredentialsRefused = false; // refused once too often: no more attempts
    CDovSIPURL m_BoundContact;          // the contact of our binding; empty: none
    // Where the registrar saw our REGISTERs come from (RFC 3581 received and rport), when
    // that differs from the address we wrote: our contact behind a NAT. Null: not known.
    CKoIPAddress m_addrSeenAs;
};

// Constructed on the main thread before any component thread exists, with no arguments and
// without calling another component; its proxy declarations then bind it to its thread,
// where every call, socket event, timer event and lifetime phase runs (checked in debug
// builds). No lock of its own. Released with Unreference.
class CDovSIPProtocol : public CKoLifeTime,
                        public IKoTimerSink,
                        public IKoConnectionSink,
                        public IDovSIPProtocol,
                        public CDovSIPCallHost {
public:
    CDovSIPProtocol();

    KO_REFERENCE_FACE()
    KO_INTERFACE_MAP(CDovSIPProtocol)
    KO_INTERFACE_MAP_ENTRY(IKoLifeTime)
    KO_INTERFACE_MAP_ENTRY(IKoTimerSink)
    KO_INTERFACE_MAP_ENTRY(IKoConnectionSink)
    KO_INTERFACE_MAP_ENTRY(IDovSIPProtocol)

    // ---- IKoLifeTime: 1 finds the peers, 2 reads the settings, starts the watcher, the
    // listener and the timer; 5 stops reacting and lets every record and peer go.
    HRESULT Init(int phase) override;
    HRESULT Done(int phase) override;

    // ---- IKoTimerSink: every 250 ms the registration tick, the line re-evaluation and the
    // call tick, in that order; nothing once closing.
    HRESULT NotifyTimeEvent(DWORD timerId, DWORD reason) override;

    // ---- IKoConnectionSink (buffers belong to the method)
    HRESULT OnListening(DWORD id) override;
    HRESULT OnConnection(DWORD id) override;
    HRESULT OnAccept(DWORD id, DWORD acceptedId, CKoIPAddress from, DWORD socket) override;
    HRESULT OnDataArrived(DWORD id, BYTE* data, DWORD length) override;
    HRESULT OnPacketArrivedFrom(DWORD id, CKoIPAddress from, BYTE* data, DWORD length) override;
    HRESULT OnDataSendReady(DWORD id) override;
    HRESULT OnClose(DWORD id) override;
    HRESULT OnAdoptSocket(DWORD id, DWORD socket) override;

    // ---- IDovSIPProtocol: every method returns S_OK; outcomes go out as notifications.
    // Call control (DovSIPCallControl.cpp)
    HRESULT RequestCall(DWORD line, const char* target, DWORD account,
                        const char* replaces) override;
    HRESULT RequestLineSelect(DWORD line) override;
    HRESULT RequestLineHangup(DWORD line) override;
    HRESULT RequestTransfer(DWORD line, const char* target) override;
    HRESULT RequestMonitoredTransfer(DWORD line, DWORD referLine) override;
    HRESULT RequestMute(BYTE mute) override;
    HRESULT RequestTalkPushed(BYTE pushed) override;
    HRESULT RequestDigitDialed(DWORD line, BYTE digits) override;
    HRESULT RequestDTMF(DWORD line, DWORD tone, BYTE playLocally, BYTE doNotSend) override;
    HRESULT RequestSpeakerVolumeLevel(DWORD level) override;
    HRESULT RequestMicrophoneVolumeLevel(DWORD level) override;
    HRESULT RequestSilenceDetectionLevel(DWORD level) override;
    HRESULT NotifyAudioState(DWORD state) override;
    HRESULT RequestAllowCodec(DWORD magicNumber, BYTE allow) override;
    HRESULT RequestIgnore(DWORD line) override;
    HRESULT RequestSendToVoiceMail(DWORD line) override;
    HRESULT RequestSecureLine(DWORD line, BYTE secure) override;
    // Network, address and start-up notifications (DovSIPNotify.cpp)
    HRESULT NotifyApplicationClose() override;
    HRESULT NotifySettingsChanged() override;
    HRESULT RequestAllowSIPRegistration() override;
    HRESULT NotifyNATMode(DWORD mode) override;
    HRESULT NotifyDoneAudioTuningWizard() override;
    HRESULT NotifyDoneCustomLoginDialog() override;
    HRESULT NotifyReloadSettings() override;
    HRESULT NotifyBurrow(DWORD state) override;
    HRESULT NotifyBurrowReady(DWORD serverAddress, BYTE reopen) override;
    HRESULT NotifyBurrowSIPPort(WORD port) override;
    HRESULT NotifyPacketArrivedFromBurrow(DWORD fromAddress, WORD fromPort, BYTE* data,
                                          DWORD length) override;
    HRESULT NotifyKeepAliveDurationOkay(DWORD milliseconds) override;
    HRESULT NotifySealwireInfo(const char* text) override;
    HRESULT NotifyEngagedSealwire(const char* text, GUID guid, DWORD error, const char* reason,
                                  const char* key) override;
    HRESULT NotifyIPAddressChanged() override;
    // Conferencing (DovSIPConference.cpp) and the answering switches (DovSIPNotify.cpp)
    HRESULT RequestEnableConferencing(BYTE enable) override;
    HRESULT RequestDurationUntilForwardToVoiceMail(DWORD milliseconds) override;
    HRESULT RequestDND(BYTE dnd) override;
    HRESULT RequestAutoAnswer(BYTE autoAnswer) override;
    HRESULT RequestAutoConference(BYTE autoConference) override;
    // Media readiness (DovSIPLines.cpp)
    HRESULT NotifyRTPReady(DWORD line, WORD localPort, WORD publicPort) override;
    HRESULT NotifyAudioAdBeginPlayed(DWORD line) override;

    // ---- CDovSIPCallHost: what the calls and transactions ask of the component
    uint64_t GetNow() override { return Now(); }
    const TDovSIPTimerSettings& GetTimerSettings() override { return m_Timers; }
    bool UseCompactSIPMessages() override { return m_bCompactSIP; }
    bool UseRPort() override { return m_bRPort; }
    uint32_t GetNATMode() override { return m_dwNATMode; }
    uint32_t NextRequestSerial() override { return ++m_dwRequestSerial; }
    CDovProxyInfo* GetAccountRecord(int account) override {
        return GetAccountRecord(account, true);
    }
    CDovContact GetLocalContact(int account) override;
    CDovSIPURL GetLocalURL(int account, bool rport, const CKoIPAddress& server) override;
    // Where the account's registrar saw this phone behind a NAT (RFC 3581), when that
    // stands for our address: null when not learned, in the tunnel modes, or when the
    // account always sends its internal address.
    CKoIPAddress SeenAddress(int account);
    CKoIPAddress GetRequestDestination(CDovSIPRequest& request, uint32_t method) override;
    CKoIPAddress GetResponseDestination(CDovSIPRequest& request) override;
    void SendMessage(CDovSIPMessage& message, const CKoIPAddress& destination) override;
    // The SDP writer (DovSDP.cpp): the offer or answer of the call's line into message.
    void WriteSDP(CDovSIPMessage& message, CDovSIPCall& call, bool hold,
                  const CKoIPAddress& server) override;
    // The result dispatch (DovSIPResults.cpp).
    void OnRequestResult(CDovSIPCall& call, CDovSIPRequest& request) override;
    bool HasFreeLine() override;
    bool MustRefuseNewCall(int account) override;
    bool HasLineForCall(const CKoString& callID) override;
    CDovSIPCall* FindCallByCallID(const CKoString& callID) override;
    CKoList<CKoIPAddress> GetDNSServers() override;

    // ---- accounts and registration records (DovSIPRegistrations.cpp)
    // Reloads every account (0-9) and keeps a record exactly for each valid, enabled one.
    void RebuildRegistrations();
    // The account of the registration record of index; without one: null when noDefault,
    // else the default record for 0, and for others index 0's account or the default.
    CDovProxyInfo* GetAccountRecord(int account, bool noDefault);
    CKoString GetAccountDisplayName(int account);
    // The authorization user name, or the user name when that is empty.
    CKoString GetAccountAuthorizationUsername(int account);
    CKoString GetAccountPassword(int account);
    // The final answer of one of our REGISTERs (DovSIPRegistrationTick.cpp).
    void OnRegisterResult(CDovSIPRequest& request);
    // Once per timer event, before the line re-evaluation: keep-alives, REGISTER cycles,
    // the state reports and, once closing and every account is done, the shutdown answer.
    void RunRegistrationTick();
    // Every record registers again on the next tick, as after the application's close
    // (DovSIPNotify.cpp).
    void MakeRegistrationsDue();
    // Every record starts a new cycle on the next tick (the local address changed).
    void RestartRegistrations();

    // ---- lines (DovSIPLines.cpp)
    // The central state change: notifications, then the per-state actions.
    void SetLineState(TLineInfo* line, uint32_t state);
    void ReleaseLine(TLineInfo* line);
    void DeleteLine(TLineInfo* line);
    // A new record for line number (0xFFFFFFFF: none) and Call-ID (empty: a new one), filed
    // in both maps; null when memory ran out.
    TLineInfo* NewLine(uint32_t line, const CKoString& callID, int32_t account);
    // "GUID-without-braces@local-address".
    CKoString NewCallID();
    TLineInfo* FindLine(DWORD line) const;
    TLineInfo* FindLineByCallID(const CKoString& callID) const;
    TLineInfo* FindLineOfRequest(CDovSIPRequest& request) const;
    void EvaluateLines();
    bool LineForwardsCalls(const TLineInfo* line);
    bool AccountForwardsCalls(int account);
    bool LineHasVoiceMail(const TLineInfo* line);
    bool AccountHasVoiceMail(int account);
    bool HasSecureLine() const;
    bool IsSelectionInConference() const;

    // ---- transport (DovSIPTransport.cpp)
    // Sends one datagram; takes the buffer (KoAlloc) in every case.
    void TransmitPacket(const CKoIPAddress& destination, BYTE* buffer, DWORD length);
    // The receive path: one datagram of length bytes.
    void ReceiveMessage(const CKoIPAddress& source, const char* text, DWORD length);
    // ---- refusals (DovSIPRefusals.cpp)
    // True when the parser refused the message: a request is answered where it can be, a
    // response is dropped.
    bool RefuseReceived(const CDovSIPMessage& message, const CKoIPAddress& source);
    // The account index a new request is for, or -1; *byName tells how it matched.
    int MatchAccount(const CKoIPAddress& source, const CDovContact& to, const CDovSIPURL& uri,
                     bool* byName);
    // A request of a new Call-ID that needs no call record, or finds no room for one, is
    // answered here (DovSIPStateless.cpp); true when it was handled.
    bool AnswerWithoutRecord(const CDovSIPMessage& message, const CKoIPAddress& source,
                             int account);
    // A response built from the request alone, with tag as To tag when it has none.
    void AnswerStatelessly(const CDovSIPMessage& request, const CKoIPAddress& source, int account,
                           uint32_t status, const CKoString& tag);
    // Evicts a finished call when the table is full; false when only calls of peers fill
    // it: live ones up to their bound, or refusals waiting for their ACK up to theirs.
    bool MakeRoomForPeerCall();
    // Highest free line counting down (or lowest from 1 with IncomingCallsStartOnLine1); 0
    // when every line has a record.
    DWORD FindFreeIncomingLine(bool includeHidden) const;

    // ---- SDP reader (DovSDP.cpp): applies the peer's SDP to the line; signalling is where
    // the message came from, the media address when the SDP names a host.
    void ReadSDP(TLineInfo* line, const CKoString& sdp, const CKoIPAddress& signalling);

    // ---- transaction results (DovSIPResults.cpp)
    void OnInviteResult(CDovSIPCall& call, CDovSIPRequest& request);
    void OnByeResult(CDovSIPCall& call, CDovSIPRequest& request);
    void OnReferResult(CDovSIPCall& call, CDovSIPRequest& request);
    void OnNotifyResult(CDovSIPCall& call, CDovSIPRequest& request);

    // ---- result helpers (DovSIPResults.cpp, DovSIPTransfers.cpp)
    void OnNewIncomingCall(CDovSIPCall& call, CDovSIPRequest& request);
    void OnInviteProvisional(TLineInfo* line, CDovSIPRequest& request);
    void OnInviteSuccess(TLineInfo* line, CDovSIPRequest& request);
    void OnReinviteFailure(CDovSIPCall& call, TLineInfo* line, CDovSIPRequest& request);
    void ReportTransferProgress(TLineInfo* line, const CDovSIPRequest& request);
    void EndReferringLine(TLineInfo* line, const CDovSIPRequest& request);
    void NotifyCallerID(TLineInfo* line, const CDovSIPRequest& request);
    void ReadSDPOfRequest(TLineInfo* line, const CDovSIPRequest& request);
    void HungUpAndRelease(TLineInfo* line);
    static CKoString FailureText(const CDovSIPRequest& request);
    // Calls a peer asks for (REFER, BYE with Also) go only to the account's domain unless
    // settings:AllowTransferToAnyDomain allows any target.
    bool IsPeerTargetAllowed(int account, const CDovSIPURL& target);
    // Call tick helpers (DovSIPCallTick.cpp): an incoming call that replaces a dialog of
    // ours, and hold and resume re-INVITEs refused with 491 whose delay has passed.
    void AnswerReplacingCall(TLineInfo* line);
    void RetryRefusedReinvites(uint64_t now);
    // The forward-to-voice-mail, stop-ringing and auto-answer delays of a ringing line
    // (DovSIPCallTick.cpp); now [ms] of the 64-bit tick.
    void RunRingingTimers(TLineInfo* line, uint64_t now);

    // ---- call control helpers (DovSIPCallControl.cpp)
    // The per-call codec flags of a number dialled on account (null: the allowed flags).
    void ChooseCodecsForNumber(int account, const CKoString& number, const BYTE* allowed,
                               BYTE** out);

    // ---- call tick (DovSIPCallTick.cpp): ringing timers, auto answer, Replaces, then every
    // call's tick and the deletion of finished calls.
    void RunCallTick();

    // ---- settings (DovSIPProtocol.cpp)
    void InitLines();
    void LoadSettings();
    void DeleteAllRecords();

    // ---- state, for the transaction layer's helpers and tests (component thread)
    DWORD GetSelectedLine() const { return m_dwSelectedLine; }
    DWORD GetVisibleLines() const { return m_dwVisibleLines; }
    DWORD GetAllLines() const { return m_dwAllLines; }
    bool IsClosing() const { return m_bClosing; }
    bool IsApplicationClosing() const { return m_bApplicationClosing; }
    bool IsListening() const { return m_bListening; }
    DWORD GetListenID() const { return m_dwListenID; }
    const CKoIPAddress& GetLocalSIPAddress() const { return m_addrLocalSIP; }
    const BYTE* GetAllowedCodecs() const { return m_pAllowedCodecs; }
    const uint32_t* GetCodecOrder() const { return m_pCodecOrder; }
    uint32_t GetLineCount() const { return m_mapLinesByNumber.GetCount(); }
    uint32_t GetCallCount() const { return m_mapCalls.GetCount(); }
    uint32_t GetRegistrationCount() const { return m_mapRegistrations.GetCount(); }

protected:
    ~CDovSIPProtocol() override;

    // ---- what the component stands on; tests replace these
    // The 64-bit millisecond clock.
    virtual uint64_t Now();
    // Blocks the component's thread [ms] (the pause before re-listening).
    virtual void Pause(DWORD milliseconds);
    // The connection server of the module (null: no sockets).
    virtual CKoConnectionServer* GetServer();
    virtual DWORD AddPeriodicTimer(DWORD periodMs);
    virtual void KillPeriodicTimer(DWORD timerId);
    // The module's listen SIP address and NAT firewall address.
    virtual CKoIPAddress ReadListenSIPAddress();
    virtual CKoIPAddress ReadNATFirewallAddress();
    // The module reads its network configuration again (addresses, DNS servers).
    virtual void ReconfigureNetwork();
    // Starts the address-change watcher with the component's own proxy (false: none).
    virtual bool StartWatcher();
    // Stops and lets go of the watcher (waits for its thread, which ends at once).
    void StopWatcher();
    // ---- line helpers (DovSIPLines.cpp)
    void RunStateActions(TLineInfo* line, uint32_t state);
    void PostCommandToLine(TLineInfo* line, const CDovSIPCommand& command);
    void HangUpReplacedLine(TLineInfo* line);
    DWORD PeerFramesOfCodecInUse(const TLineInfo* line) const;
    void RedirectOrHangUp(TLineInfo* line);
    void EvaluateAutoConference();
    void EvaluateLine(TLineInfo* line);

    // ---- transport helpers (DovSIPTransport.cpp)
    // One diagnostics text to the UI.
    void Diagnostic(const CKoString& text);
    bool MatchesPass(int pass, CDovProxyInfo& account, const CKoIPAddress& source,
                     const CKoString& toUser, const CKoString& toHost, const CKoString& uriUser,
                     const CKoString& uriHost);
    // The source is one of the account's proxy or outbound proxy addresses.
    bool IsAccountServer(CDovProxyInfo& account, const CKoIPAddress& source);
    // Where a response goes for one Via entry (received, rport; maddr ignored), resolved.
    static CKoIPAddress ViaAddress(const CDovSIPURL& via, const CKoIPAddress& peer);

    // ---- registration tick helpers (DovSIPRegistrationTick.cpp)
    bool RegistrationMayRun();
    void RequestAccountDialog();
    uint32_t RunRecordTick(TRegistrationInfo& record, uint64_t now, bool& resolved, bool& allDone);
    void SendKeepAlive(TRegistrationInfo& record, uint64_t now);
    void StartRegistrationCycle(TRegistrationInfo& record);
    void ReportServers(TRegistrationInfo& record);
    void SendRegister(TRegistrationInfo& record, uint64_t now);
    // [ms] from a granted binding (or the re-register interval) to its refresh.
    uint64_t RegistrationInterval(const TRegistrationInfo& record) const;
    // [s] the Expires a REGISTER asks for.
    uint32_t RequestedExpires(const TRegistrationInfo& record) const;
    // The contact the record's next REGISTER carries.
    CDovSIPURL NextRegisterContact(TRegistrationInfo& record);
    // The answer of a REGISTER: what it tells of our binding and of how the registrar sees
    // us; false for the removal of an older binding, which changes nothing else.
    bool TakeBinding(TRegistrationInfo& record, const CDovSIPRequest& request);
    // A failed REGISTER: true when it refused our credentials (counted; once too often
    // ends the attempts).
    bool CountRefusal(TRegistrationInfo& record, const CDovSIPRequest& request);

    // The phase work itself (Init and Done add the acknowledgement).
    void StartPhase1();
    void StartPhase2();
    void ShutdownPhase5();
    void ReleasePeers();

    // ---- fields (component thread only)
    // peers, each holding one reference while set
    IDovAudioManager* m_pAudio = nullptr;
    IDovCodecManager* m_pCodec = nullptr;
    IDovHTTPCalls* m_pHTTPCalls = nullptr;
    IDovSIPUI* m_pUI = nullptr;
    IDovRTPManager* m_pRTP = nullptr;
    IDovBurrow* m_pBurrow = nullptr;
    IDovMurmur* m_pMurmur = nullptr;

    BYTE* m_pAllowedCodecs = nullptr;    // per codec index (KoAlloc); magic number 4 never
    uint32_t* m_pCodecOrder = nullptr;   // per codec index (KoAlloc)
    int32_t m_nCodecCount = 0;           // entries of both arrays
    uint32_t m_dwReregisterInterval = 0; // [ms]
    uint32_t m_dwLastRegisterState = 0;  // overall state last reported; 0 reports again
    bool m_bClosing = false;             // lifetime phase 5 reached (one-way)
    bool m_bApplicationClosing = false;  // NotifyApplicationClose (one-way)
    DWORD m_dwTimerID = 0;
    DWORD m_dwListenID = 0; // 0 before the first listen
    bool m_bListening = false;
    DWORD m_dwListenFailures = 0;
    CDovCheckIPThread* m_pWatcher = nullptr; // owned (one reference)
    CKoIPAddress m_addrLocalSIP;             // the module's listen address (port derived or not)
    CKoIPAddress m_addrNATFirewall;          // the module's public address
    DWORD m_dwSelectedLine = kDovNoLine;     // -1: none
    uint32_t m_dwNextRetiredLine = kDovFirstRetiredLine;
    CDovProxyInfo m_DefaultAccount; // stays in its reset state
    // Line records: the number map owns them and gives the order of every line loop.
    CKoListMap<CKoString, TLineInfo*> m_mapLinesByCallID{17, 10};
    CKoListMap<uint32_t, TLineInfo*> m_mapLinesByNumber{17, 10};
    // Registration records: the index map owns them (insertion order).
    CKoListMap<uint32_t, TRegistrationInfo*> m_mapRegistrations{17, 10};
    CKoListMap<CKoString, TRegistrationInfo*> m_mapRegistrationsByCallID{17, 10};
    CKoListMap<CKoString, CDovSIPCall*> m_mapCalls{17, 10}; // owned
    CDovSIPAnswerCache m_Answers; // requests answered without a call record
    // Looks server names up off this thread from phase 1 to phase 5.
    std::unique_ptr<CDovSIPResolver> m_pResolver;
    bool m_bConferencing = false;
    bool m_bAutoConference = false;
    bool m_bAutoConferenceSecureLines = false;
    bool m_bDND = false;
    uint32_t m_dwForwardToVoiceMailDelay = 0; // [ms]
    uint32_t m_dwStopRingingDelay = 0;        // [ms] without voice mail
    TDovSIPTimerSettings m_Timers;            // request, BYE, resend and provisional [ms]
    bool m_bAutoAnswer = false;
    uint32_t m_dwAutoAnswerDelay = 0; // [ms]
    DWORD m_dwVisibleLines = 6;       // 1-6
    DWORD m_dwAllLines = 6;           // hidden included, >= 1
    bool m_bCompactSIP = false;
    bool m_bBasicSDP = false;
    bool m_bDTMFInBand = false;
    bool m_bRPort = false;
    bool m_bUseRemotePreferredCodec = true;
    bool m_bObeyReverseUDP = true;
    bool m_bSendKeepAlives = false;
    uint32_t m_dwKeepAliveInterval = 0; // [ms]
    bool m_bTuningWizardShown = false;
    bool m_bTuningWizardRequested = false;
    bool m_bCustomLoginServer = false;
    bool m_bCustomLoginDone = true;
    bool m_bCustomLoginRequested = false;
    bool m_bDerivePorts = false;
    uint32_t m_dwNATMode = 0;     // ENATMode; 0 until NotifyNATMode
    CKoIPAddress m_addrBurrow;    // tunnel server and the SIP port it opened
    CDovSTUNBindingClient m_STUN; // learns the SIP socket's public port
    bool m_bNATModeKnown = false;
    bool m_bNATDiscoveryRequested = false;
    bool m_bRegistrationAllowed = true;
    uint32_t m_dwRequestSerial = 0;
};
