// The path canonicaliser, root splitting, and splitting and joining path parts.
#include "KoErrorSink.h"
#include "KoFile.h"

#include <string>

namespace {

constexpr char kSep = '/';
constexpr const char* kTrimSet = " \n\t\t";

bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsTrimByte(char c) {
    return c == ' ' || c == '\n' || c == '\t';
}

void TrimRight(std::string* s) {
    while (!s->empty() && IsTrimByte(s->back()))
        s->pop_back();
}

// Root split on a std::string: the root's length (0 for none).
size_t RootLength(const std::string& path) {
    if (path.size() < 2) return 0;
    char c = KoAsciiToLower(path[0]);
    if (path[1] == ':' && c >= 'a' && c <= 'z') return 2;
    if (path[0] != kSep || path[1] != kSep) return 0;
    size_t i = 2;
    // Server names are host names: letters, digits and hyphens.
    while (i < path.size() && (IsAsciiAlnum(path[i]) || path[i] == '-'))
        ++i;
    return (i == path.size() || path[i] == kSep) ? i : 0;
}

// What the scan emitted last.
enum class Last { None, Sep, Dot, Other, Space };

class Normalizer {
public:
    explicit Normalizer(const std::string& rest) : m_in(rest) {}

    std::string Run() {
        for (m_i = 0; m_i < m_in.size(); ++m_i) {
            if (!Step()) break;
        }
        if (m_out.size() > 1 && m_out.back() == kSep) m_out.pop_back();
        return m_out;
    }

private:
    void Emit(char c, Last kind) {
        m_out.push_back(c);
        m_last = kind;
    }
    bool AtSegmentStart() const { return m_out.empty() || m_last == Last::Sep; }

    // Looks past blanks and dots from m_i. true: an ordinary byte follows (emit c); false with
    // m_i moved to the separator that follows, or *end set when the text ends first.
    bool OrdinaryFollows(bool* end) {
        size_t j = m_i;
        while (j < m_in.size() && (m_in[j] == ' ' || m_in[j] == '.'))
            ++j;
        *end = j == m_in.size();
        if (*end) return false;
        if (m_in[j] == kSep) {
            m_i = j - 1; // the loop's increment lands on the separator
            return false;
        }
        return true;
    }

    // Removes the last segment of the output; leading ".." segments pile up.
    void GoUp() {
        if (m_out.empty()) {
            m_out = "../";
        } else {
            m_out.pop_back();
            size_t slash = m_out.rfind(kSep);
            if (m_out.empty()) {
                m_out.assign(1, kSep); // not = "/": g++ 12 -O3 sees a false overlap there
            } else if (m_out == "..") {
                m_out = "../../";
            } else if (slash == std::string::npos) {
                m_out.clear();
            } else if (m_out.compare(slash + 1, std::string::npos, "..") == 0) {
                m_out += "/../";
            } else {
                m_out.resize(slash + 1);
            }
        }
        m_last = Last::Sep;
    }

    bool Dot() {
        size_t n = m_in.size();
        if (AtSegmentStart()) {
            if (m_i + 1 < n && m_in[m_i + 1] == '.' && (m_i + 2 == n || m_in[m_i + 2] == kSep)) {
                GoUp();
                ++m_i;
                return true;
            }
            if (m_i + 1 < n && m_in[m_i + 1] == kSep) {
                ++m_i;
                return true;
            }
            if (m_i + 1 == n) return false;
        }
        bool end = false;
        if (OrdinaryFollows(&end)) Emit('.', Last::Dot);
        return !end;
    }

    bool Step() {
        char c = m_in[m_i];
        if (c == kSep) {
            if (m_last != Last::Sep) {
                if (m_last == Last::Space) TrimRight(&m_out);
                Emit(kSep, Last::Sep);
            }
            return true;
        }
        if (c == ' ') {
            if (m_out.empty()) return true;
            bool end = false;
            if (OrdinaryFollows(&end)) Emit(' ', Last::Space);
            return !end;
        }
        if (c == '.') return Dot();
        if (c != ':') Emit(c, Last::Other);
        return true;
    }

    const std::string& m_in;
    std::string m_out;
    size_t m_i = 0;
    Last m_last = Last::None;
};

std::string LowerAscii(std::string s) {
    for (char& c : s)
        c = KoAsciiToLower(c);
    return s;
}

} // namespace

CKoString KoSplitPathRoot(CKoString* path, bool lowerCase) {
    CKoString root;
    try {
        std::string text = path->GetString();
        size_t n = RootLength(text);
        if (n == 0) return root;
        std::string r = text.substr(0, n);
        root = (lowerCase ? LowerAscii(r) : r).c_str();
        *path = text.substr(n).c_str();
    } catch (...) {
        KO_LOG_FATAL();
    }
    return root;
}

CKoString KoNormalizePath(const char* path, bool lowerCase, bool slashes) {
    CKoString result;
    try {
        CKoString text(path);
        text.TrimLeft(kTrimSet, true);
        text.TrimRight(kTrimSet, true);
        if (text.IsEmpty()) return result;
        if (slashes) text.ReplaceChar('\\', kSep);
        CKoString root = KoSplitPathRoot(&text, false);
        std::string rest = text.GetString();
        std::string out = std::string(root.GetString()) + Normalizer(rest).Run();
        result = (lowerCase ? LowerAscii(out) : out).c_str();
    } catch (...) {
        KO_LOG_FATAL();
    }
    return result;
}

void KoSplitPath(const char* path, CKoString* root, CKoString* folder, CKoString* name,
                 CKoString* suffix) {
    CKoString parts[4];
    try {
        std::string text = path ? path : "";
        size_t n = RootLength(text);
        parts[0] = text.substr(0, n).c_str();
        std::string rest = text.substr(n);
        size_t slash = rest.rfind(kSep);
        std::string file = rest;
        if (slash != std::string::npos) {
            parts[1] = slash == 0 ? "/" : rest.substr(0, slash).c_str();
            file = rest.substr(slash + 1);
        }
        size_t dot = file.rfind('.');
        parts[2] = file.substr(0, dot).c_str();
        if (dot != std::string::npos) parts[3] = file.substr(dot + 1).c_str();
    } catch (...) {
        KO_LOG_FATAL();
    }
    CKoString* outs[4] = {root, folder, name, suffix};
    for (int i = 0; i < 4; ++i) {
        if (outs[i]) *outs[i] = parts[i];
    }
}

CKoString KoMakePath(const char* root, const char* folder, const char* name, const char* suffix) {
    try {
        std::string r = root ? root : "";
        std::string f = folder ? folder : "";
        std::string s = suffix ? suffix : "";
        std::string path;
        if (!r.empty()) {
            path = r + ((r.find(':') == std::string::npos && r.size() < 2) ? ":" : "/");
        }
        path += f;
        if (!f.empty() && f.back() != kSep) path += kSep;
        path += name ? name : "";
        if (!s.empty()) path += (s.front() == '.' ? "" : ".") + s;
        return KoNormalizePath(path.c_str(), false, true);
    } catch (...) {
        KO_LOG_FATAL();
        return CKoString();
    }
}

CKoString KoGetPathDirectory(const char* path) {
    CKoString root;
    CKoString folder;
    KoSplitPath(path, &root, &folder, nullptr, nullptr);
    return KoMakePath(root.GetString(), folder.GetString(), "", "");
}
