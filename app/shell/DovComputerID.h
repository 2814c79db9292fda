// The computer identifier of "$computerid$": a digest of facts about this machine that stay
// the same from run to run, so web services can tell installations apart.
#pragma once
#include "KoString.h"

// The SHA-1 digest of the machine identifier text of the program's folder (PlatformMachine.h)
// as 40 lower-case hexadecimal digits. Computed afresh at every call; any thread.
CKoString DovGetComputerID();
