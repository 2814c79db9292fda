// The handset's control socket: lets a test outside the process work the handset of a
// running program, one text command per line.
#pragma once

// Environment variable that turns the control socket on (any non-empty value); without it
// there is no control socket.
inline constexpr const char* kDovHandsetControlVariable = "SOFTDIAL_HANDSET_CONTROL";
// The control socket's name in the private runtime folder.
inline constexpr const char* kDovHandsetControlSocket = "handset.sock";

// Starts the control socket once per process when the variable is set: a Unix-domain stream
// socket kDovHandsetControlSocket in the user's private runtime folder, mode 0600, that
// serves one connection at a time, and only from a process of the same user, on a thread of
// its own until the library is unloaded (the socket file then goes). Commands and answers:
//   lift, down, offhook-button, hangup, dial, key <0-11>, menu <0-255>, mute <0|1>  -> "ok"
//   ring -> "ring <pattern>" (0 while silent), hook -> "hook on|off", muted -> "muted 0|1"
// Anything else, or a line over 127 bytes, answers "error". What a command makes the handset
// do reaches the driver on the host's USB thread, as the handset's own events do.
void DovStartHandsetControl();

// One command line (without its line end) and its answer (without a line end).
const char* DovRunHandsetCommand(const char* line, char* answer, unsigned size);
