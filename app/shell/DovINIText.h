// The reader of the INI-like text in which all configuration arrives (built-in resources,
// files beside the program, texts from web services), and its character-level helpers.
#pragma once
#include "DovSettingsStore.h"

#include <cstddef>

// Entries before the first section header land in this section.
inline constexpr const char* kDovNoSection = "_no_section";
// Texts longer than this are not read (a configuration is a few hundred kilobytes at most).
constexpr size_t kDovINIMaxTextBytes = size_t{64} * 1024 * 1024;

// Fills map with section + ":" + key -> value entries. The text ends at length bytes or its
// first zero byte, whichever comes first; it is never read past that end nor changed. A
// "[permanent]" section gives permanent marks, which take effect for the next text read into
// the same map; unless ignoreMarks, an entry whose key an earlier text marked is dropped.
// clearFirst empties the map first. The map should be built case-blind (CDovSettingsMap of
// the store is): keys of one setting written in two cases are otherwise two entries.
void DovParseINIText(const char* text, size_t length, CDovSettingsMap* map, bool clearFirst,
                     bool ignoreMarks);
// The same for a zero-terminated text; null changes nothing but the clearing.
void DovParseINIText(const char* text, CDovSettingsMap* map, bool clearFirst, bool ignoreMarks);

// Helpers over zero-terminated text (the zero byte is neither a blank nor a line break, so
// they never step past it). A line break is CR LF, LF CR, or a lone CR or LF.
bool DovIsLineBreak(const char* p);
void DovSkipLineBreak(const char** p);
void DovSkipBlanks(const char** p);     // spaces and tabs
void DovSkipToNextLine(const char** p); // to the next line break or the end, then over one break
