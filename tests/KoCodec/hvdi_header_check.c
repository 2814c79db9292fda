/* The exported header compiles as C: every function of the table taken by its type. */
#include "hvdi.h"

#include <stddef.h>

/* Collects the library's functions in a table of pointers and returns how many are non-null.
   Building it makes a C compiler see the declarations and the linker find a definition for the
   functions named. The C++ test compares the result with 26, the present number of entries, so
   adding or removing an entry means changing that number too. */
int hvdiHeaderCheck(void);

int hvdiHeaderCheck(void) {
    /* The signatures differ, so they are cast to one common pointer type; the entries are compared
       with NULL and not called through it. */
    void (*functions[])(void) = {
        (void (*)(void))KoSinglePacketDecode,
        (void (*)(void))KoSinglePacketEncode,
        (void (*)(void))KohvdiVOX_ForceLastWasVoice,
        (void (*)(void))hvdiAGC,
        (void (*)(void))hvdiDecStateGetCodec,
        (void (*)(void))hvdiDeleteAGC,
        (void (*)(void))hvdiDeleteDecState,
        (void (*)(void))hvdiDeleteEncState,
        (void (*)(void))hvdiDeleteEncryptionKey,
        (void (*)(void))hvdiDeleteRate,
        (void (*)(void))hvdiDeleteVOX,
        (void (*)(void))hvdiEncStateSetCodec,
        (void (*)(void))hvdiHint,
        (void (*)(void))hvdiMix,
        (void (*)(void))hvdiNewAGC,
        (void (*)(void))hvdiNewDecState,
        (void (*)(void))hvdiNewEncState,
        (void (*)(void))hvdiNewEncryptionKey,
        (void (*)(void))hvdiNewRate,
        (void (*)(void))hvdiNewVOX,
        (void (*)(void))hvdiPacketDecode,
        (void (*)(void))hvdiPacketEncode,
        (void (*)(void))hvdiPacketIsVoice,
        (void (*)(void))hvdiRateFlow,
        (void (*)(void))hvdiVOX,
        (void (*)(void))hvdiVOXSilence,
    };
    int present = 0;
    for (size_t i = 0; i < sizeof functions / sizeof functions[0]; ++i) {
        present += functions[i] != NULL;
    }
    return present;
}
