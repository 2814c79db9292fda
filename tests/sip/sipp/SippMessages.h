// Reading the SIP messages sipp traced (SippPeer::Received, SippPeer::Sent): headers, start
// lines, branches, SDP lines.
#pragma once
#include <regex>
#include <string>

namespace sipptest {

inline std::string Header(const std::string& message, const std::string& name) {
    std::smatch match;
    std::regex pattern("\\n" + name + ":[ \\t]*([^\\r\\n]*)", std::regex::icase);
    return std::regex_search(message, match, pattern) ? match[1].str() : "";
}

inline std::string StartLine(const std::string& message) {
    return message.substr(0, message.find_first_of("\r\n"));
}

inline std::string Method(const std::string& message) {
    return message.substr(0, message.find(' '));
}

// Whether the message holds the line (a header or a body line) as a whole line.
inline bool HasLine(const std::string& message, const std::string& line) {
    for (size_t at = message.find("\n" + line); at != std::string::npos;
         at = message.find("\n" + line, at + 1)) {
        const size_t end = at + 1 + line.size();
        if (end == message.size() || message[end] == '\n') return true;
    }
    return false;
}

inline std::string Branch(const std::string& message) {
    std::smatch match;
    std::string via = Header(message, "Via");
    return std::regex_search(via, match, std::regex("branch=([^;]+)")) ? match[1].str() : "";
}

// The o= version of an SDP body.
inline unsigned long OriginVersion(const std::string& message) {
    std::smatch match;
    std::regex pattern("\\no=\\S+ \\d+ (\\d+) IN IP4");
    return std::regex_search(message, match, pattern) ? std::stoul(match[1].str()) : 0;
}

} // namespace sipptest
