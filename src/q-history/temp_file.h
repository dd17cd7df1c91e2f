// A temporary file beside the one it is to become or replace: its name nobody can guess, made
// exclusively, readable by the user alone, locked while in use, and removed however the run
// ends until it has been put in place. A process has one at a time. The files that runs killed
// outright (SIGKILL) left are recognized by their names and removed by a later run.
#pragma once

#include <cstddef>
#include <string_view>

// The temporary file's name: a stem with at most kTempNameLeafRoom bytes of the name it stands
// beside, then kTempNameRandomLetters random hexadecimal digits, within kTempNameRoom.
constexpr size_t kTempNameLeafRoom = 200;
constexpr size_t kTempNameRoom = kTempNameLeafRoom + 64;
constexpr size_t kTempNameRandomLetters = 16;

/// The stem of import's temporary file.
constexpr char kImportTempStem[] = ".q-import.";
/// Writes to `stem` the stem of the temporary file that replaces the file named `leaf`.
void replacement_temp_stem(const char* leaf, char (&stem)[kTempNameRoom]);
/// True when `name` is `stem` followed by the random part of a temporary file's name.
bool is_temp_file_name(std::string_view name, std::string_view stem);

/// Creates a file named `stem` and random letters from the system's random source in `folder`
/// (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600, and `flags`, which must let it be written) and
/// takes an advisory lock on it that lasts as long as the run; a name that exists is passed
/// over for another. From then on an exit, or a signal whose default ends the run, removes it.
/// -1 with errno on failure.
int create_temp_file(int folder, const char* stem, int flags);
/// The temporary file's name in its folder.
const char* temp_file_name();
/// The temporary file has taken another name: there is nothing left to remove.
void temp_file_renamed();
/// Removes the temporary file, if there is one.
void remove_temp_file();
/// Removes from `folder` the temporary files that runs left beside the file named `leaf` (an
/// import's or a replacement's): regular files of the user's with one link that no live run
/// holds locked. Those it cannot open or list are left.
void remove_left_temp_files(int folder, const char* leaf);
