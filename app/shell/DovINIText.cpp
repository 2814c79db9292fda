// INI text reader: sections, keys, quoted and plain values, comments and permanent marks.
#include "DovINIText.h"

#include "KoSecret.h"

#include <cstring>

namespace {
constexpr char kNoRemoveMark[] = "permanent:noremove:";
constexpr size_t kNoRemoveMarkLength = sizeof(kNoRemoveMark) - 1;
constexpr char kNoRemoveWord[] = "noremove:";
constexpr size_t kNoRemoveWordLength = sizeof(kNoRemoveWord) - 1;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsBreak(char c) {
    return c == '\r' || c == '\n';
}

// A position in the text and its end; nothing reads at or past the end.
struct TCursor {
    const char* p = nullptr;
    const char* end = nullptr;

    bool AtEnd() const { return p >= end; }
    bool At(char c) const { return p < end && *p == c; }
    void SkipBlanks() {
        while (p < end && IsBlank(*p))
            ++p;
    }
    void SkipLineBreak() {
        if (p >= end || !IsBreak(*p)) return;
        char first = *p++;
        if (p < end && IsBreak(*p) && *p != first) ++p;
    }
    void SkipToNextLine() {
        while (p < end && !IsBreak(*p))
            ++p;
        SkipLineBreak();
    }
};

CKoString Text(const char* start, const char* stop) {
    return CKoString(start, static_cast<int>(stop - start));
}

// After '[': the name runs to ']', a line break or the end; the rest of the line is skipped.
CKoString ReadSectionName(TCursor& c) {
    const char* start = c.p;
    while (!c.AtEnd() && *c.p != ']' && !IsBreak(*c.p))
        ++c.p;
    CKoString name = Text(start, c.p);
    if (c.At(']')) ++c.p;
    c.SkipToNextLine();
    return name;
}

// At the opening quote: up to the next unescaped quote or the end; a backslash takes the next
// byte literally and is dropped. Line breaks belong to the value.
CKoString ReadQuotedValue(TCursor& c) {
    ++c.p;
    // First the extent, so the value is built in one allocation of its final size.
    const char* scan = c.p;
    size_t bytes = 0;
    while (scan < c.end && *scan != '"') {
        if (*scan == '\\' && ++scan >= c.end) break;
        ++scan;
        ++bytes;
    }
    CKoString value;
    char* out = value.GetBuffer(static_cast<int>(bytes));
    // A value read from secret memory (the configuration file) is written into secret memory.
    if (KoIsSecret(c.p)) {
        value.MakeSecret();
        out = value.GetBuffer(static_cast<int>(bytes));
    }
    // Without a buffer (no memory) the value is read over but stays empty.
    if (value.GetData() == nullptr) bytes = 0;
    size_t written = 0;
    while (!c.AtEnd()) {
        char ch = *c.p++;
        if (ch == '"') break;
        if (ch == '\\') {
            if (c.AtEnd()) break;
            ch = *c.p++;
        }
        if (written < bytes) out[written++] = ch;
    }
    value.ReleaseBuffer(static_cast<int>(written));
    return value;
}

CKoString ReadPlainValue(TCursor& c) {
    const char* start = c.p;
    while (!c.AtEnd() && *c.p != ';' && !IsBlank(*c.p) && !IsBreak(*c.p))
        ++c.p;
    return Text(start, c.p);
}

// The state of reading one text.
struct TReader {
    CDovSettingsMap* target = nullptr;
    bool ignoreMarks = false;
    CKoString section{kDovNoSection};
    // Marks gathered from this text, merged after the whole text is read.
    CDovSettingsMap marks{true, CDovSettingsStore::kSmallBuckets,
                          CDovSettingsStore::kNodesPerBlock};

    void AddEntry(const CKoString& keyName, const CKoString& value) {
        CKoString fullKey = section + ":" + keyName;
        if (!ignoreMarks && target->Contains(CDovSettingsStore::kPermanentPrefix + fullKey)) return;
        if (KoStrICmp(section.GetString(), "permanent") != 0) {
            (*target)[fullKey] = value;
            return;
        }
        bool noRemove = KoStrNICmp(fullKey.GetString(), kNoRemoveMark, kNoRemoveMarkLength) == 0;
        if (DovParseFlagValue(value) != 0) {
            CKoString marked =
                noRemove ? keyName.Mid(static_cast<int>(kNoRemoveWordLength)) : keyName;
            marks[CDovSettingsStore::kPermanentPrefix + marked] = value;
        } else if (!noRemove) {
            // Cancels only a mark of this same text, never one the map already holds.
            marks.Remove(CDovSettingsStore::kPermanentPrefix + keyName);
        }
    }

    void ReadEntry(TCursor& c) {
        const char* start = c.p;
        while (!c.AtEnd() && !IsBlank(*c.p) && *c.p != '=' && !IsBreak(*c.p))
            ++c.p;
        if (c.p == start) {
            c.SkipToNextLine();
            return;
        }
        CKoString keyName = Text(start, c.p);
        c.SkipBlanks();
        if (c.At('=')) ++c.p;
        c.SkipBlanks();
        CKoString value = c.At('"') ? ReadQuotedValue(c) : ReadPlainValue(c);
        c.SkipToNextLine();
        AddEntry(keyName, value);
    }

    void Read(TCursor c) {
        while (!c.AtEnd()) {
            c.SkipBlanks();
            if (c.AtEnd()) break;
            char ch = *c.p;
            if (IsBreak(ch)) {
                c.SkipLineBreak();
            } else if (ch == '[') {
                ++c.p;
                section = ReadSectionName(c);
            } else if (ch == ';') {
                c.SkipToNextLine();
            } else {
                ReadEntry(c);
            }
        }
        // A mark the map already holds moves to the end and keeps its old value text.
        for (const auto& mark : marks)
            target->InsertAt(mark.key, mark.value);
    }
};
} // namespace

void DovParseINIText(const char* text, size_t length, CDovSettingsMap* map, bool clearFirst,
                     bool ignoreMarks) {
    if (map == nullptr) return;
    if (clearFirst) map->RemoveAll();
    if (text == nullptr) return;
    const void* zero = std::memchr(text, 0, length);
    if (zero != nullptr) length = static_cast<size_t>(static_cast<const char*>(zero) - text);
    if (length > kDovINIMaxTextBytes) return;
    TReader reader;
    reader.target = map;
    reader.ignoreMarks = ignoreMarks;
    reader.Read(TCursor{text, text + length});
}

void DovParseINIText(const char* text, CDovSettingsMap* map, bool clearFirst, bool ignoreMarks) {
    DovParseINIText(text, text != nullptr ? std::strlen(text) : 0, map, clearFirst, ignoreMarks);
}

bool DovIsLineBreak(const char* p) {
    return p != nullptr && IsBreak(*p);
}

void DovSkipLineBreak(const char** p) {
    if (p == nullptr || *p == nullptr || !IsBreak(**p)) return;
    char first = *(*p)++;
    if (IsBreak(**p) && **p != first) ++*p;
}

void DovSkipBlanks(const char** p) {
    if (p == nullptr || *p == nullptr) return;
    while (IsBlank(**p))
        ++*p;
}

void DovSkipToNextLine(const char** p) {
    if (p == nullptr || *p == nullptr) return;
    while (**p != '\0' && !IsBreak(**p))
        ++*p;
    DovSkipLineBreak(p);
}
