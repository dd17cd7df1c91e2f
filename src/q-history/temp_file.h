// A temporary file beside the one it is to become or replace: made exclusively, readable by the
// user alone, and removed at exit and when a signal ends the run, until it has been put in
// place. A process has one at a time.
#pragma once

#include <cstddef>

// The temporary file's name: a stem with at most kTempNameLeafRoom bytes of the name it stands
// beside, then a suffix with the process id and an attempt number, within kTempNameRoom.
constexpr size_t kTempNameLeafRoom = 200;
constexpr size_t kTempNameRoom = kTempNameLeafRoom + 64;

/// Creates `stem`, the process id, `separator` and an attempt number as a name in `folder`
/// (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600, and `flags`), passing over names that runs
/// killed outright left; from then on an exit, or SIGHUP, SIGINT, SIGQUIT, SIGTERM or SIGBUS
/// where the run did not start with it ignored, removes it. -1 with errno on failure.
int create_temp_file(int folder, const char* stem, char separator, int flags);
/// The temporary file's name in its folder.
const char* temp_file_name();
/// Holds back the signals that remove the temporary file, or lets them through again.
void hold_temp_file_signals(bool hold);
/// The temporary file has taken another name: there is nothing left to remove.
void temp_file_renamed();
/// Removes the temporary file, if there is one.
void remove_temp_file();
