// Program entry of softdial. The first thread runs the user interface's event loop (and later
// the registrar's window thread on it); the application module runs on a thread of its own.
#include "DovAudioManager.h"
#include "DovBurrow.h"
#include "DovCodecManager.h"
#include "DovHTTPCalls.h"
#include "DovMurmur.h"
#include "DovRTPManager.h"
#include "DovSIPProtocol.h"
#include "DovSIPUI.h"
#include "DovSoftdialModule.h"
#include "DovUIHost.h"
#include "DovUSB.h"
#include "PlatformSignals.h"

namespace {

const STDovComponentFactory kComponents = {
    DovNewComponent<CDovSIPProtocol>, DovNewComponent<CDovCodecManager>,
    DovNewComponent<CDovSIPUI>,       DovNewComponent<CDovAudioManager>,
    DovNewComponent<CDovHTTPCalls>,   DovNewComponent<CDovRTPManager>,
    DovNewComponent<CDovUSB>,         DovNewComponent<CDovBurrow>,
    DovNewComponent<CDovMurmur>,
};

} // namespace

int main(int argc, char** argv) {
    // The window system is chosen before the module starts.
    const bool headless = DovParseCommandLine(argc - 1, argv + 1).bHeadless;
    // Before any other thread exists, so every thread inherits the blocked signals. A quit
    // signal takes the user's exit path; a second one ends the program at once.
    platform::WatchQuitSignals([] { DovRequestOrderlyQuit(); });
    const int result = DovRunUserInterfaceHost(argc, argv, headless, [argc, argv] {
        return DovRunModule(argc - 1, argv + 1, &kComponents);
    });
    platform::StopWatchingQuitSignals();
    return result;
}
