// The codec library's module object: its start step is the library's start step.
#include "KoCodecModule.h"

#include "KoCodec.h"

bool CKoCodecModule::OnStart() {
    return KoCodecStart();
}
