// DovOpenURL: the desktop's URL opener started as a child process of its own, reaped by a
// detached waiter so no zombie is left behind.
#include "DovOpenURL.h"

#include "DovWebForms.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

#include <system_error>
#include <thread>

extern char** environ;

void DovOpenURL(const CKoString& url, bool allowMail) {
    const bool mail = allowMail && url.Left(7).Compare("mailto:", true) == 0;
    if (!DovIsWebURL(url) && !mail) return;
    char opener[] = "xdg-open";
    char* argv[] = {opener, const_cast<char*>(url.GetString()), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, opener, nullptr, nullptr, argv, environ) != 0) return;
    try {
        // xdg-open may run the browser itself and last as long as it does.
        std::thread([child] {
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread for the waiter: the child is reaped when the program ends.
    }
}
