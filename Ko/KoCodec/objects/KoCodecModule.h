// CKoCodecModule, the codec library's module object: started by the application module after
// the utility and network modules, stopped before them.
#pragma once
#include "KoModule.h"

class CKoCodecModule : public CKoModuleBase {
public:
    CKoCodecModule() = default;

    // KoCodecStart: fixes the voice library's speed hints. True.
    bool OnStart() override;

protected:
    ~CKoCodecModule() override = default;
};
