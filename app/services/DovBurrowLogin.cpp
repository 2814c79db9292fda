// CDovBurrow: the login by challenge and response (each side proves it knows the password and
// derives the key of the direction it sends), and the receive loop that takes frames out of
// the receive area and dispatches the server's messages.
#include "DovBurrow.h"

#include "DovBurrowMessages.h"
#include "DovSettings.h"
#include "DovSettingsLoad.h"
#include "KoAlloc.h"
#include "KoMD5.h"
#include "KoMarshal.h"
#include "KoSHA1.h"

#include <cstring>
#include <string.h> // explicit_bzero

namespace {

constexpr DWORD kAlgorithmNone = 0;
constexpr DWORD kAlgorithmMD5 = 1;
constexpr DWORD kAlgorithmSHA1 = 6;
const char kBuildText[] = "1103k";
const char kLineBreaks[] = "\r\n\r\n";

CKoString HexText(const BYTE* bytes, DWORD length) {
    static const char kDigits[] = "0123456789abcdef";
    char text[41] = {};
    for (DWORD i = 0; i < length && i < 20; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    // Tokens and session keys: secret memory (left out of core files, wiped when freed).
    CKoString result(text);
    result.MakeSecret();
    explicit_bzero(text, sizeof text);
    return result;
}

// Compares without an early exit, so the time taken tells nothing of where a guess went wrong.
bool SameBytes(const BYTE* a, const BYTE* b, DWORD length) {
    BYTE difference = 0;
    for (DWORD i = 0; i < length; ++i)
        difference |= BYTE(a[i] ^ b[i]);
    return difference == 0;
}

bool IsDigestAlgorithm(DWORD algorithm) {
    return algorithm == kAlgorithmMD5 || algorithm == kAlgorithmSHA1;
}

} // namespace

// ---- digests, tokens and keys

DWORD CDovBurrow::Digest(DWORD algorithm, const BYTE* first, DWORD firstLength,
                         const CKoString& second, BYTE out[20]) {
    const char colon = ':';
    if (algorithm == kAlgorithmSHA1) {
        KoSHA1Context context;
        KoSHA1Reset(&context);
        KoSHA1Input(&context, first, firstLength);
        KoSHA1Input(&context, &colon, 1);
        KoSHA1Input(&context, second.GetString(), size_t(second.GetLength()));
        KoSHA1Result(&context, out);
        explicit_bzero(&context, sizeof context);
        return 20;
    }
    KoMD5Context context;
    KoMD5Init(&context);
    KoMD5Update(&context, first, firstLength);
    KoMD5Update(&context, &colon, 1);
    KoMD5Update(&context, second.GetString(), size_t(second.GetLength()));
    KoMD5Final(out, &context);
    explicit_bzero(&context, sizeof context);
    return 16;
}

CKoString CDovBurrow::DigestText(DWORD algorithm, const CKoString& first, const CKoString& second) {
    BYTE digest[20] = {};
    DWORD n = Digest(algorithm, reinterpret_cast<const BYTE*>(first.GetString()),
                     DWORD(first.GetLength()), second, digest);
    CKoString text = HexText(digest, n);
    explicit_bzero(digest, sizeof digest);
    return text;
}

// 32 lower-case hexadecimal digits: the MD5 of a new GUID and 48 random bytes.
CKoString CDovBurrow::NewToken() {
    BYTE seed[16 + 48] = {};
    GUID guid{};
    KoCreateGuid(&guid);
    std::memcpy(seed, &guid, 16);
    KoRandomBytes(seed + 16, 48);
    KoMD5Context context;
    KoMD5Init(&context);
    KoMD5Update(&context, seed, sizeof seed);
    BYTE digest[16] = {};
    KoMD5Final(digest, &context);
    CKoString token = HexText(digest, 16);
    explicit_bzero(seed, sizeof seed);
    explicit_bzero(digest, sizeof digest);
    return token;
}

// Overwrites a key's bytes before letting its text go.
static void WipeText(CKoString& text) {
    if (!text.IsEmpty()) {
        int n = text.GetLength();
        explicit_bzero(text.GetBuffer(n), size_t(n));
        text.ReleaseBuffer(0);
    }
    text.Empty();
}

void CDovBurrow::ForgetKeys() {
    WipeText(m_strSendKey);
    WipeText(m_strReceiveKey);
    WipeText(m_strClientChallenge);
}

// ---- login

void CDovBurrow::StartLogin() {
    m_byServerMajor = 0;
    m_byServerMinor = 0;
    m_bServerSupportsSealwire = false;
    m_bRefusePlain = false;
    m_bTCPSentOnce = false;
    m_ullLastTCPData = Now();
    m_dwState = eBurrowConnected;
    m_dwSequence = 1;
    m_wUDPRedirectPort = 0;
    ResetRelayTests();
    m_dwAlgorithmInForce = m_dwEncryptSetting;
    KoCreateGuid(&m_guidRedirectTest);
    KoCreateGuid(&m_guidBindTest);
    m_tracker.Reset();

    CDovMarshal_Burrow_Version version;
    version.m_byProtocolMajor = 1;
    version.m_byProtocolMinor = 0;
    version.m_wVersionID = WORD(DovGetBuildNumberID(kBuildText));
    if (!SendTCP(&version)) return;

    CKoString user = DovGetSetting("burrow:BurrowUsername", "");
    CKoString password = DovGetPasswordSetting("burrow:BurrowPassword", "");
    if (!IsDigestAlgorithm(m_dwChallengeAlgorithm)) m_dwChallengeAlgorithm = kAlgorithmMD5;
    const bool login = !user.IsEmpty() && !password.IsEmpty();
    m_dwHelloAlgorithm = login ? m_dwChallengeAlgorithm : kAlgorithmNone;
    WipeText(password);
    WipeText(m_strClientChallenge);
    m_strClientChallenge = NewToken();

    CDovMarshal_Burrow_ClientToServer_Hello hello;
    hello.m_dwLoginHow = login ? 1 : 0;
    hello.m_cUsername = user;
    hello.m_cHost = m_strBurrowHost;
    hello.m_tExistingSessionID = m_guidSession;
    hello.m_dwAlgorithm = m_dwHelloAlgorithm;
    hello.m_dwDesiredSessionTimeoutInSeconds = 0;
    if (!hello.m_pChallengeBlob.Assign(m_strClientChallenge.GetString(),
                                       DWORD(m_strClientChallenge.GetLength()))) {
        CloseAndReconnect();
        return;
    }
    SendTCP(&hello);
}

// ---- the receive loop

void CDovBurrow::ReceiveLoop() {
    const DWORD generation = m_dwConnectionGeneration;
    while (!m_bShuttingDown && IsPeersPresent() && m_dwConnectionId != 0 &&
           generation == m_dwConnectionGeneration) {
        const auto* data = reinterpret_cast<const BYTE*>(m_buffer.GetRecvData());
        const DWORD length = m_buffer.GetRecvLength();
        DWORD type = 0, header = 0, payload = 0;
        bool encrypted = false;
        const KoFrameStatus status = CKoMarshal::ExamineHeader(data, length, &type, &header,
                                                               &payload, &encrypted, kMaxFrame);
        if (status == KoFrameStatus::Incomplete) return;
        if (status == KoFrameStatus::Invalid) { // over the limit: it could never be taken
            CloseAndReconnect();
            return;
        }
        const DWORD frameLength = header + payload;
        if (encrypted)
            m_bRefusePlain = true;
        else if (m_bRefusePlain) {
            m_buffer.ConsumeRecv(frameLength);
            continue;
        }
        CKoReceivedFrame frame;
        if (frame.Open(data, length, m_strReceiveKey.GetString(), kMaxFrame) !=
            KoFrameStatus::Complete) {
            CloseAndReconnect();
            return;
        }
        const KoOccurrence seen = m_tracker.Record(frame.GetSequence());
        if (seen == KoOccurrence::Refused) { // the capped tracker is full: start afresh
            CloseAndReconnect();
            return;
        }
        if (seen == KoOccurrence::New && !DispatchFrame(frame)) {
            if (generation == m_dwConnectionGeneration) CloseAndReconnect();
            return;
        }
        if (generation != m_dwConnectionGeneration) return;
        m_buffer.ConsumeRecv(frameLength);
    }
}

bool CDovBurrow::DispatchFrame(CKoReceivedFrame& frame) {
    switch (frame.GetType()) {
    case eBurrowPing: {
        CDovMarshal_Burrow_Ping ping;
        return frame.ReadMessage(&ping);
    }
    case eBurrowVersion:
        return OnServerVersion(frame);
    case eBurrowChallengeReply:
        return OnServerChallengeReply(frame);
    case eBurrowDisconnect:
        return OnServerDisconnect(frame);
    case eBurrowServerChallenge:
        return OnServerChallenge(frame);
    case eBurrowServerReady:
        return OnServerReady(frame);
    case eBurrowServerReplyPortRequest:
        return OnReplyPortRequest(frame);
    case eBurrowServerNotifyPacketArrived:
        return OnPacketArrived(frame);
    case eBurrowServerReplyTestUDPRedirectPortCheck:
        return OnReplyTestUDPRedirect(frame);
    case eBurrowServerNotifyServerSupport:
        return OnServerSupport(frame);
    case eBurrowServerReplySealwireSecureConversationKey:
        return OnSealwireKey(frame);
    default: // our own types, 305 (it only comes by UDP) and unknown numbers
        return false;
    }
}

bool CDovBurrow::OnServerVersion(CKoReceivedFrame& frame) {
    CDovMarshal_Burrow_Version version;
    if (m_dwState != eBurrowConnected || !frame.ReadMessage(&version)) return false;
    m_byServerMajor = version.m_byProtocolMajor;
    m_byServerMinor = version.m_byProtocolMinor;
    m_dwState = eBurrowGotVersion;
    return true;
}

bool CDovBurrow::OnServerChallenge(CKoReceivedFrame& frame) {
    CDovMarshal_Burrow_ServerToClient_Challenge challenge;
    if (m_dwState != eBurrowGotVersion || !frame.ReadMessage(&challenge)) return false;
    const DWORD algorithm = challenge.m_dwAlgorithm;
    if (algorithm != kAlgorithmNone && !IsDigestAlgorithm(algorithm)) {
        Diagnostic(CKoString("Burrow login failure: Client does not support an alternative "
                             "algorithm than MD5 or SHA1 authentication") +
                   kLineBreaks);
        return false;
    }
    if (algorithm != kAlgorithmNone && challenge.m_pChallengeBlob.GetLength() == 0) return false;

    CKoString sessionKey = NewToken();
    CDovMarshal_Burrow_ChallengeReply reply;
    m_dwState = eBurrowAnsweredChallenge;
    if (algorithm == kAlgorithmNone) {
        SendTCP(&reply);
        WipeText(m_strSendKey);
        WipeText(sessionKey);
        return true;
    }
    CKoString password = DovGetPasswordSetting("burrow:BurrowPassword", "");
    BYTE proof[20] = {};
    DWORD n = Digest(algorithm, challenge.m_pChallengeBlob.GetData(),
                     challenge.m_pChallengeBlob.GetLength(), password, proof);
    const bool assigned = reply.m_pReplyChallengeBlob.Assign(proof, n);
    explicit_bzero(proof, sizeof proof);
    reply.m_cSessionEncryptionKey = sessionKey;
    // The reply still goes out under the key in force before it (none on a first connection).
    if (assigned && SendTCP(&reply)) m_strSendKey = DigestText(algorithm, sessionKey, password);
    WipeText(sessionKey);
    WipeText(password);
    return assigned;
}

bool CDovBurrow::OnServerChallengeReply(CKoReceivedFrame& frame) {
    CDovMarshal_Burrow_ChallengeReply reply;
    if (m_dwState != eBurrowAnsweredChallenge || !frame.ReadMessage(&reply)) return false;
    if (m_dwHelloAlgorithm != kAlgorithmNone) {
        if (!IsDigestAlgorithm(m_dwHelloAlgorithm)) {
            Diagnostic(CKoString("Burrow login failure: Client did not issue an alternative "
                                 "algorithm than MD5 or SHA1") +
                       kLineBreaks);
            return false;
        }
        CKoString password = DovGetPasswordSetting("burrow:BurrowPassword", "");
        BYTE expected[20] = {};
        const DWORD n = Digest(m_dwHelloAlgorithm,
                               reinterpret_cast<const BYTE*>(m_strClientChallenge.GetString()),
                               DWORD(m_strClientChallenge.GetLength()), password, expected);
        // The server proves the password by the digest of our challenge: exactly its length,
        // compared in constant time.
        const bool trusted = !m_strClientChallenge.IsEmpty() &&
                             reply.m_pReplyChallengeBlob.GetLength() == n &&
                             SameBytes(reply.m_pReplyChallengeBlob.GetData(), expected, n);
        explicit_bzero(expected, sizeof expected);
        if (!trusted) {
            WipeText(password);
            Diagnostic(CKoString("Burrow login failure: Client cannot authenticate server as "
                                 "trusted") +
                       kLineBreaks);
            return false;
        }
        WipeText(m_strReceiveKey);
        if (!reply.m_cSessionEncryptionKey.Get().IsEmpty())
            m_strReceiveKey =
                DigestText(m_dwHelloAlgorithm, reply.m_cSessionEncryptionKey.Get(), password);
        WipeText(password);
    }
    m_dwState = eBurrowSentReady;
    CDovMarshal_Burrow_ClientToServer_Ready ready;
    SendTCP(&ready);
    return true;
}

bool CDovBurrow::OnServerReady(CKoReceivedFrame& frame) {
    CDovMarshal_Burrow_ServerToClient_Ready ready;
    if (m_dwState != eBurrowSentReady || !frame.ReadMessage(&ready)) return false;
    m_wUDPRedirectPort = ready.m_wServerAssignedUDPRedirectPort;
    if (m_pSIP != nullptr)
        m_pSIP->NotifyBurrowReady(ready.m_dwServerExternalIPAddress,
                                  ready.m_bStartNewSession ? 1 : 0);
    m_guidSession = ready.m_tServerAssignedSessionID.Get();
    if (ready.m_bStartNewSession) {
        m_wSIPPort = 0;
        m_mapRTPPorts.RemoveAll();
    }
    if (m_dwAlgorithmInForce != 0 && !m_strSendKey.IsEmpty()) m_bRefusePlain = true;
    m_dwState = eBurrowReady;
    return true;
}

bool CDovBurrow::OnServerDisconnect(CKoReceivedFrame& frame) {
    CDovMarshal_Burrow_Disconnect bye;
    if (!frame.ReadMessage(&bye)) return false;
    const DWORD reason = bye.m_dwReason & 0x7FFFFFFFu;
    if (reason >= 100 && reason <= 199 && reason != 101)
        Diagnostic(CKoString("Burrow login failure: ") + bye.m_cReasonPhrease.Get() + kLineBreaks);
    else if (reason != 200 && reason != 101)
        Diagnostic(CKoString("Burrow disconnect failure: ") + bye.m_cReasonPhrease.Get() +
                   kLineBreaks);
    if ((bye.m_dwReason & 0x80000000u) != 0) Pause(5000);
    return false; // close and reconnect
}
