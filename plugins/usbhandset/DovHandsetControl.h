// The handset's control socket: lets a test outside the process work the handset of a
// running program, one text command per line.
#pragma once

// Environment variable naming the file to which the control socket's port is written; without
// it there is no control socket.
inline constexpr const char* kDovHandsetControlVariable = "SOFTDIAL_HANDSET_CONTROL";

// Starts the control socket once per process when the variable is set: it listens on
// 127.0.0.1 at a port the system chooses, writes that port in decimal to the named file
// (replaced whole), and serves one connection at a time on a thread of its own until the
// library is unloaded. Commands and their answers:
//   lift, down, offhook-button, hangup, dial, key <0-11>, menu <0-255>, mute <0|1>  -> "ok"
//   ring -> "ring <pattern>" (0 while silent), hook -> "hook on|off", muted -> "muted 0|1"
// Anything else, or a line over 127 bytes, answers "error". What a command makes the handset
// do reaches the driver on the host's USB thread, as the handset's own events do.
void DovStartHandsetControl();

// One command line (without its line end) and its answer (without a line end).
const char* DovRunHandsetCommand(const char* line, char* answer, unsigned size);
