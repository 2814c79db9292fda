// Settings commands: memory and registry writes, deletes, unlocks and menu commands.
#include "DovSettingsCommands.h"

#include "DovINIText.h"
#include "DovSettings.h"
#include "KoList.h"

#include <cstring>

namespace {
struct TCommand {
    CKoString key;
    CKoString value;
};

// Splits text at its first ':'; false when there is none.
bool SplitAtColon(const CKoString& text, CKoString* before, CKoString* after) {
    int colon = text.Find(0, ':');
    if (colon < 0) return false;
    *before = text.Left(colon);
    *after = text.Mid(colon + 1);
    return true;
}

bool Is(const CKoString& text, const char* word) {
    return KoStrICmp(text.GetString(), word) == 0;
}

void RunWrite(CDovSettingsStore* target, const CKoString& kind, const CKoString& key,
              const CKoString& value, bool memoryOnly, bool allowUnlock) {
    if (Is(kind, "dword")) {
        if (!value.IsEmpty())
            target->SetSettingInt(key, static_cast<int32_t>(DovParseFlagValue(value)), memoryOnly);
    } else if (Is(kind, "string")) {
        target->SetSetting(key, value, memoryOnly);
    } else if (Is(kind, "password")) {
        target->SetPasswordSetting(key, value, memoryOnly);
    } else if (Is(kind, "delete")) {
        if (DovParseFlagValue(value) != 0) target->RemoveSettingOverride(key);
    } else if (Is(kind, "unlock")) {
        if (DovParseFlagValue(value) != 0 && allowUnlock) target->UnlockSetting(key);
    }
}

void RunCommand(CDovSettingsStore* target, const char* prefix, const TCommand& command,
                IDovMenuCommandSink* sink, bool allowUnlock) {
    CKoString section;
    CKoString rest;
    if (!SplitAtColon(command.key, &section, &rest)) return;
    if (section.IsEmpty() || Is(section, kDovNoSection)) return;
    size_t prefixLength = std::strlen(prefix);
    if (prefixLength != 0) {
        if (KoStrNICmp(section.GetString(), prefix, prefixLength) != 0) return;
        section = section.Mid(static_cast<int>(prefixLength));
    }
    CKoString mode;
    CKoString afterMode;
    if (rest.IsEmpty() || !SplitAtColon(rest, &mode, &afterMode)) return;
    if (Is(mode, "menu")) {
        if (sink != nullptr && DovParseFlagValue(command.value) != 0)
            sink->ApplyMenuCommand(afterMode + ":" + section);
        return;
    }
    bool memoryOnly = Is(mode, "memory");
    if (!memoryOnly && !Is(mode, "registry")) return;
    CKoString kind;
    CKoString keyName;
    if (!SplitAtColon(afterMode, &kind, &keyName) || kind.IsEmpty() || keyName.IsEmpty()) return;
    if (target != nullptr)
        RunWrite(target, kind, section + ":" + keyName, command.value, memoryOnly, allowUnlock);
}

// Private copies of the entries: running a command may change or remove entries of source.
void Snapshot(const CDovSettingsMap& source, CKoList<TCommand>* commands) {
    for (const auto& entry : source)
        commands->AddTail(TCommand{DovPrivateCopy(entry.key), DovPrivateCopy(entry.value)});
}

void RunAll(CDovSettingsStore* target, const char* prefix, const CKoList<TCommand>& commands,
            IDovMenuCommandSink* sink, bool allowUnlock) {
    for (const TCommand& command : commands)
        RunCommand(target, prefix != nullptr ? prefix : "", command, sink, allowUnlock);
}
} // namespace

void DovExecuteSettingsCommandsOn(CDovSettingsStore* target, const char* prefix,
                                  const CDovSettingsMap& source, IDovMenuCommandSink* sink,
                                  bool allowUnlock) {
    CKoList<TCommand> commands;
    if (target != nullptr) {
        // The source may be the target's own map, guarded by its lock.
        CKoSafeLock lock(target->GetLock());
        Snapshot(source, &commands);
    } else {
        Snapshot(source, &commands);
    }
    RunAll(target, prefix, commands, sink, allowUnlock);
}

void DovExecuteSettingsCommands(const char* prefix, const CDovSettingsMap& source,
                                IDovMenuCommandSink* sink, bool allowUnlock) {
    DovExecuteSettingsCommandsOn(DovGetSettingsStore(), prefix, source, sink, allowUnlock);
}

void DovApplySettingsCommands(const char* prefix, IDovMenuCommandSink* sink) {
    if (CDovSettingsStore* store = DovGetSettingsStore())
        store->ApplySettingsCommands(prefix, sink);
}

void CDovSettingsStore::ApplySettingsCommands(const char* prefix, IDovMenuCommandSink* sink) {
    DovExecuteSettingsCommandsOn(this, prefix, m_mapSettings, sink, false);
}

void CDovSettingsStore::LoadINIText(const char* text, size_t length, bool clearFirst,
                                    bool ignoreMarks) {
    CKoSafeLock lock(m_pLock);
    DovParseINIText(text, length, &m_mapSettings, clearFirst, ignoreMarks);
}
