// The program's built-in resources (configuration texts, menu definition, sounds, bitmaps),
// compiled into the binary and looked up by type and numeric id or by type and name.
#pragma once
#include <cstddef>

struct SoftdialResource {
    const char* type;          // "INI", "WAVE", "BITMAP" ...
    int id;                    // numeric resource id
    const char* name;          // file stem, for lookups by name
    const unsigned char* data; // size bytes followed by two zero bytes
    size_t size;
};

// The table of the linked resource library, ended by an entry with a null type.
extern const SoftdialResource kSoftdialResources[];

// Null when there is no such resource. Types compare case-blind, names exactly.
const SoftdialResource* FindResource(const char* type, int id);
const SoftdialResource* FindResourceByName(const char* type, const char* name);
