// The registry functions over the platform's registry store.
#include "KoRegistry.h"
#include "KoAlloc.h"
#include "KoErrorSink.h"
#include "PlatformRegistry.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

bool HiveOf(HKEY root, platform::RegHive* hive) {
    if (root == HKEY_CURRENT_USER) {
        *hive = platform::RegHive::CurrentUser;
    } else if (root == HKEY_LOCAL_MACHINE) {
        *hive = platform::RegHive::LocalMachine;
    } else {
        return false;
    }
    return true;
}

bool Read(HKEY root, const CKoString& key, const CKoString& name, uint32_t* type,
          std::string* data) {
    platform::RegHive hive{};
    return HiveOf(root, &hive) &&
           platform::RegGetValue(hive, key.GetString(), name.GetString(), type, data);
}

bool Write(HKEY root, const CKoString& key, const CKoString& name, DWORD type, const void* data,
           size_t size) {
    platform::RegHive hive{};
    return HiveOf(root, &hive) &&
           platform::RegSetValue(hive, key.GetString(), name.GetString(), type, data, size);
}

bool Replace(HKEY root, const CKoString& key, const CKoString& name, DWORD type, const void* data,
             size_t size) {
    platform::RegHive hive{};
    return HiveOf(root, &hive) &&
           platform::RegReplaceValue(hive, key.GetString(), name.GetString(), type, data, size);
}

} // namespace

bool KoRegReadString(HKEY root, const CKoString& key, const CKoString& name, CKoString* text) {
    try {
        uint32_t type = 0;
        std::string data;
        if (!text || !Read(root, key, name, &type, &data)) return false;
        if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
        *text = data.c_str(); // a text ends at its first zero
        return true;
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}

bool KoRegReadBinary(HKEY root, const CKoString& key, const CKoString& name, BYTE** data,
                     DWORD* size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    try {
        uint32_t type = 0;
        std::string bytes;
        if (!data || !size || !Read(root, key, name, &type, &bytes)) return false;
        if (type != REG_BINARY && type != REG_MULTI_SZ) return false;
        if (bytes.size() > 0xFFFFFFFDu) return false;
        auto* block = static_cast<BYTE*>(KoAlloc(bytes.size() + 2)); // zero-filled
        if (!block) return false;
        if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
        *data = block;
        *size = static_cast<DWORD>(bytes.size());
        return true;
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}

bool KoRegReadDWORD(HKEY root, const CKoString& key, const CKoString& name, DWORD* value) {
    try {
        uint32_t type = 0;
        std::string data;
        if (!value || !Read(root, key, name, &type, &data)) return false;
        if (type != REG_DWORD || data.size() != 4) return false;
        std::memcpy(value, data.data(), 4);
        return true;
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}

bool KoRegWriteString(HKEY root, const CKoString& key, const CKoString& name,
                      const CKoString& text) {
    try {
        return Write(root, key, name, REG_SZ, text.GetString(),
                     static_cast<size_t>(text.GetLength()));
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}

bool KoRegWriteBinary(HKEY root, const CKoString& key, const CKoString& name, const BYTE* data,
                      DWORD size) {
    try {
        if (!data && size != 0) return false;
        return Write(root, key, name, REG_BINARY, data, size);
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}

bool KoRegWriteDWORD(HKEY root, const CKoString& key, const CKoString& name, DWORD value) {
    try {
        return Write(root, key, name, REG_DWORD, &value, sizeof value);
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}

bool KoRegReplaceValue(HKEY root, const CKoString& key, const CKoString& name, DWORD type,
                       const void* data, DWORD size) {
    try {
        if (!data && size != 0) return false;
        return Replace(root, key, name, type, data, size);
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}

bool KoRegDeleteValue(HKEY root, const char* key, const char* name) {
    try {
        platform::RegHive hive{};
        return HiveOf(root, &hive) &&
               platform::RegDeleteValue(hive, key ? key : "", name ? name : "");
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}

bool KoRegEnumSubKeys(HKEY root, const CKoString& key, CKoList<CKoString>* names) {
    std::vector<std::string> found;
    try {
        platform::RegHive hive{};
        if (!names || !HiveOf(root, &hive) ||
            !platform::RegEnumSubKeys(hive, key.GetString(), &found)) {
            return false;
        }
        for (const auto& n : found)
            names->AddTail(CKoString(n.c_str()));
        return true;
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}

bool KoRegEnumValues(HKEY root, const CKoString& key, CKoList<CKoString>* names,
                     CKoList<DWORD>* types) {
    try {
        platform::RegHive hive{};
        std::vector<platform::RegValueInfo> values;
        if (!names || !types || !HiveOf(root, &hive) ||
            !platform::RegEnumValues(hive, key.GetString(), &values) || values.empty()) {
            return false;
        }
        for (const auto& v : values) {
            names->AddTail(CKoString(v.name.c_str()));
            types->AddTail(v.type);
        }
        return true;
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}

bool KoRegEnumValueNamesOfType(HKEY root, const CKoString& key, DWORD type,
                               CKoList<CKoString>* names) {
    try {
        CKoList<CKoString> allNames;
        CKoList<DWORD> allTypes;
        if (!names || !KoRegEnumValues(root, key, &allNames, &allTypes)) return false;
        auto t = allTypes.begin();
        for (const CKoString& n : allNames) {
            if (*t == type) names->AddTail(n);
            ++t;
        }
        return true;
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}
