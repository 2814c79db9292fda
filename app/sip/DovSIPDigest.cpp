// Digest authentication: RFC 2617 section 3.2.2 over CKoMD5, and the challenge reader.
#include "DovSIPDigest.h"

#include "KoMD5.h"

namespace {

CKoString MD5Hex(const char* bytes, int length) {
    CKoMD5 md5;
    DWORD done = 0;
    md5.Write(bytes, static_cast<DWORD>(length), &done);
    md5.Flush();
    return md5.GetDigestString();
}

CKoString MD5Hex(const CKoString& text) {
    return MD5Hex(text.GetString(), text.GetLength());
}

bool IsTokenByte(char c) {
    return c != ',' && c != ' ' && c != '\t' && c != '"';
}

} // namespace

// RFC 2617 3.2.2.2: with "MD5-sess" A1 is H(user:realm:password) ":" nonce ":" cnonce, the
// hash written as its 32 hexadecimal digits (the RFC's text and RFC 7616 3.4.2; servers
// check the hexadecimal form, not the raw bytes its sample code hashes).
CKoString DovComputeDigestResponse(const TDovDigestInput& input) {
    // H(A1) serves any challenge of the realm as the password does: it is kept as secret.
    CKoString ha1 = MD5Hex(input.m_cUsername + ":" + input.m_cRealm + ":" + input.m_cPassword);
    ha1.MakeSecret();
    if (input.m_cAlgorithm.Compare("md5-sess", true) == 0) {
        ha1 = MD5Hex(ha1 + ":" + input.m_cNonce + ":" + input.m_cCNonce);
        ha1.MakeSecret();
    }
    CKoString a2 = input.m_cMethod + ":" + input.m_cURI;
    // RFC 2617 3.2.2.3: auth-int adds H(entity-body) over the body's exact bytes (a NUL byte
    // in a multipart or S/MIME body included); an empty body hashes to MD5("").
    if (input.m_cQop.Compare("auth-int", true) == 0)
        a2 = a2 + ":" + MD5Hex(input.m_cBody.GetString(), input.m_cBody.GetLength());
    CKoString ha2 = MD5Hex(a2);
    CKoString text = ha1 + ":" + input.m_cNonce + ":";
    if (!input.m_cQop.IsEmpty())
        text = text + input.m_cNC + ":" + input.m_cCNonce + ":" + input.m_cQop + ":";
    return MD5Hex(text + ha2);
}

CKoString DovChooseDigestQop(const CKoString& offered) {
    bool auth = false;
    bool authInt = false;
    const char* p = offered.GetString();
    while (*p != '\0') {
        while (*p != '\0' && !IsTokenByte(*p))
            ++p;
        const char* start = p;
        while (IsTokenByte(*p) && *p != '\0')
            ++p;
        CKoString token(start, static_cast<int>(p - start));
        auth = auth || token.Compare("auth", true) == 0;
        authInt = authInt || token.Compare("auth-int", true) == 0;
    }
    if (auth) return CKoString("auth");
    if (authInt) return CKoString("auth-int");
    return CKoString();
}

bool DovReadDigestChallenge(const CDovSIPMessage& response, bool& sendAuthorization,
                            bool& sendProxyAuthorization, CKoString& realm, CKoString& nonce,
                            CKoString& algorithm, CKoString& opaque, CKoString& qop) {
    uint32_t status = response.m_dwStatusCode;
    if (status != 401 && status != 407) return false;
    const TDigestChallenge& challenge =
        status == 401 ? response.m_WWWAuthenticate : response.m_ProxyAuthenticate;
    if (!challenge.m_bPresent) return false;
    if (!challenge.m_cScheme.IsEmpty() && challenge.m_cScheme.Compare("Digest", true) != 0)
        return false;
    if (!challenge.m_cAlgorithm.IsEmpty() && challenge.m_cAlgorithm.Compare("MD5", true) != 0 &&
        challenge.m_cAlgorithm.Compare("MD5-sess", true) != 0)
        return false;
    if (challenge.m_cNonce.IsEmpty()) return false;
    sendAuthorization = status == 401;
    sendProxyAuthorization = status == 407;
    realm = challenge.m_cRealm;
    nonce = challenge.m_cNonce;
    algorithm = challenge.m_cAlgorithm;
    opaque = challenge.m_cOpaque;
    qop = DovChooseDigestQop(challenge.m_cQop);
    return true;
}
