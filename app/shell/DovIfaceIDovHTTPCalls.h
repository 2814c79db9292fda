// IDovHTTPCalls, the web services component's interface, made from its table: the UI and
// the SIP protocol call it through its proxy; answers come back on IDovSIPUI.
#pragma once
#include "KoInterfaceTable.h"

// Texts are UTF-8, copied by the proxy.
#define KO_INTERFACE_TABLE_IDovHTTPCalls(METHOD)                                                   \
    METHOD(6, CheckForMessages)                                                                    \
    METHOD(7, NotifyNATMode, (BYTE, bDiscovering), (DWORD, dwMode))                                \
    METHOD(8, GetProvisioningIniData, (const char*, pszURL))                                       \
    METHOD(9, GetProvisioningSecurityJPG, (const char*, pszURL))                                   \
    METHOD(10, CreateProvisioningAccount, (const char*, pszURL), (const char*, pszSecurityID),     \
           (const char*, pszFullName), (const char*, pszEmail), (const char*, pszCountryID),       \
           (const char*, pszPassword))                                                             \
    METHOD(11, CreateProvisioningAccountFromURL, (const char*, pszURL))                            \
    METHOD(12, LoadCustomLoginSettings, (DWORD, dwServer), (const char*, pszDisplayName),          \
           (const char*, pszUserName), (const char*, pszAuthUserName), (const char*, pszPassword)) \
    METHOD(13, UpdateBalance, (const char*, pszUserName), (const char*, pszPassword))              \
    METHOD(14, OpenURLWithSessionKey, (const char*, pszUserName), (const char*, pszPassword),      \
           (const char*, pszURLTemplate))

KO_DEFINE_INTERFACE(IDovHTTPCalls, "{87D00BBC-8156-4422-943F-11E746426CDA}",
                    "{CD2D6B51-BB8B-4162-9E34-208D6766A8C5}");
