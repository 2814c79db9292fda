// Loads the SIP test messages of tests/sip/data, expanding the notation of RFC 4475
// section 2 (line ends, <allOneLine>, <hex>, <repeat>); see data/README.md.
#pragma once
#include "DovSIPMessage.h"
#include "KoAlloc.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sipfixture {

// Found from the build's absolute test-data path, not __FILE__: a compiler cache makes
// __FILE__ relative, and each test runs in its own build folder.
inline std::string DataDir() {
    return SOFTDIAL_TEST_DATA "/../sip/data/";
}

inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The wire bytes of a message written in the notation.
inline std::string Expand(std::string text) {
    for (size_t open = text.find("<allOneLine>\n"); open != std::string::npos;
         open = text.find("<allOneLine>\n")) {
        size_t close = text.find("\n</allOneLine>", open);
        std::string inner = text.substr(open + 13, close - open - 13);
        inner.erase(std::remove(inner.begin(), inner.end(), '\n'), inner.end());
        text.replace(open, close + 14 - open, inner);
    }
    for (size_t open = text.find("<repeat count="); open != std::string::npos;
         open = text.find("<repeat count=")) {
        size_t gt = text.find('>', open);
        size_t close = text.find("</repeat>", gt);
        int count = std::atoi(text.c_str() + open + 14);
        std::string unit = text.substr(gt + 1, close - gt - 1);
        std::string repeated;
        for (int i = 0; i < count; ++i)
            repeated += unit;
        text.replace(open, close + 9 - open, repeated);
    }
    text = ReplaceAll(text, "\n", "\r\n");
    for (size_t open = text.find("<hex>"); open != std::string::npos; open = text.find("<hex>")) {
        size_t close = text.find("</hex>", open);
        std::string bytes;
        for (size_t i = open + 5; i + 1 < close; i += 2)
            bytes += static_cast<char>(std::strtol(text.substr(i, 2).c_str(), nullptr, 16));
        text.replace(open, close + 6 - open, bytes);
    }
    return text;
}

inline std::string Load(const std::string& relative) {
    std::ifstream file(DataDir() + relative, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return Expand(text.str());
}

// File names (without folder) of a data folder with the given extension, sorted.
inline std::vector<std::string> List(const std::string& folder, const std::string& extension) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(DataDir() + folder))
        if (entry.path().extension() == extension)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The values of every header line of the raw message whose name is one of names (compared
// ignoring case), folds and blanks around the colon removed; stops at the empty line.
inline std::vector<std::string> HeaderValues(const std::string& message,
                                             const std::vector<std::string>& names) {
    std::vector<std::string> values;
    size_t line = message.find("\r\n") + 2;
    while (line < message.size()) {
        size_t end = message.find("\r\n", line);
        if (end == std::string::npos || end == line) break;
        std::string text = message.substr(line, end - line);
        line = end + 2;
        size_t colon = text.find(':');
        if (colon == std::string::npos) continue;
        std::string name = text.substr(0, text.find_last_not_of(" \t", colon - 1) + 1);
        bool wanted = false;
        for (const auto& n : names)
            wanted = wanted || (n.size() == name.size() &&
                                std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                                    return std::tolower(static_cast<unsigned char>(a)) ==
                                           std::tolower(static_cast<unsigned char>(b));
                                }));
        if (!wanted) continue;
        size_t start = text.find_first_not_of(" \t", colon + 1);
        values.push_back(start == std::string::npos ? "" : text.substr(start));
    }
    return values;
}

// The bytes the writer sends, NUL bytes of a body included (ToString ends at a NUL).
inline std::string Wire(const CDovSIPMessage& message) {
    char* buffer = nullptr;
    uint32_t length = 0;
    if (!message.Write(&buffer, &length)) return std::string();
    std::string text(buffer, length);
    KoFree(&buffer);
    return text;
}

// True when one of the header lines names the header (full or compact form).
// True when one of the header lines names the header (full or compact form).
inline bool Names(const std::string& headers, const char* full, const char* compact) {
    std::string lower = "\n";
    for (char c : headers)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* name : {full, compact}) {
        if (name == nullptr) continue;
        std::string head = std::string("\n").append(name);
        for (char& c : head)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (size_t at = lower.find(head); at != std::string::npos; at = lower.find(head, at + 1)) {
            size_t after = at + head.size();
            while (after < lower.size() && lower[after] == ' ')
                ++after;
            if (after < lower.size() && lower[after] == ':') return true;
        }
    }
    return false;
}

// The headers every message carries (RFC 3261 section 8.1.1) that the given ones lack, each
// after a "\n".
inline std::string Required(const std::string& headers, const char* method) {
    std::string out;
    if (!Names(headers, "Call-ID", "i")) out += "\nCall-ID: c1@h";
    if (!Names(headers, "From", "f")) out += "\nFrom: <sip:alice@h>;tag=1";
    if (!Names(headers, "To", "t")) out += "\nTo: <sip:bob@h>";
    if (!Names(headers, "CSeq", nullptr)) out += std::string("\nCSeq: 1 ") + method;
    return out;
}

// The header lines ("\n" between them) followed by the required ones they lack.
inline std::string WithRequired(const std::string& headers, const char* method = "INVITE") {
    std::string required = Required(headers, method);
    return headers.empty() && !required.empty() ? required.substr(1) : headers + required;
}

} // namespace sipfixture
