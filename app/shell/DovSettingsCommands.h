// The settings-command interpreter: entries of chosen sections read as commands that write,
// delete or unlock settings, or hand a command to the user interface's menus.
#pragma once
#include "DovSettingsStore.h"
#include "KoString.h"

// What receives the commands of mode "menu"; the user interface implements it.
class IDovMenuCommandSink {
public:
    virtual ~IDovMenuCommandSink() = default;
    // command: name + ":" + section. Called on the thread that runs the commands.
    virtual void ApplyMenuCommand(const CKoString& command) = 0;
};

// Runs every entry of source whose section begins with prefix (any case; an empty prefix takes
// every section but "_no_section"), in the map's order. Keys are
// <prefix><section>:<mode>:<kind>:<key name> with mode "memory" or "registry" and kind
// "dword", "string", "password", "delete" or "unlock" (the last only with allowUnlock), or
// <prefix><section>:menu:<name> handed to sink as name + ":" + section when its value is true.
// The writes go to the installed settings store (DovGetSettingsStore); source may be that
// store's own map: the commands are taken from a copy before any of them runs.
void DovExecuteSettingsCommands(const char* prefix, const CDovSettingsMap& source,
                                IDovMenuCommandSink* sink, bool allowUnlock);
// The same with the writes going to target (nothing is written when it is null).
void DovExecuteSettingsCommandsOn(CDovSettingsStore* target, const char* prefix,
                                  const CDovSettingsMap& source, IDovMenuCommandSink* sink,
                                  bool allowUnlock);
// The installed store's own commands under prefix, unlocking not allowed (the audio tuning
// wizard applies "apply_broadband_settings_" and "apply_dialup_settings_" with it).
void DovApplySettingsCommands(const char* prefix, IDovMenuCommandSink* sink);
