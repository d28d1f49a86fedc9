// Replacing a file whole: the settings file and the test records are written so that a
// reader finds either the old file or the new one, never a part. Only a regular file is
// ever replaced: what else lies at a path (a device, a FIFO, a folder, a link) is not ours.
// A file that must never replace anything (a unit's record filed in a folder) is created
// whole under a name nobody else holds.
#pragma once

#include <string>

// Whether a file may be written at path: nothing lies there, or a regular file. A device
// (/dev/null, or NUL and CON on Windows), a FIFO, a socket, a folder or a symbolic link is
// refused with *why naming it ("/dev/null is a device, not a regular file"). A path that
// cannot be looked at (its folder missing) is left to the writing, which says why it fails.
bool fileReplaceable(const std::string& path, std::string* why);

// Writes content to a new file of a name nobody can foresee in path's folder, flushes it
// and renames it over path, once fileReplaceable allows it. ownerOnly makes the file private
// to its owner (mode 0600 on POSIX; Windows leaves access to the folder's rights); else it is
// readable by others (mode 0644 on POSIX). The mode is set exactly, whatever the process's
// umask. Returns true, or false with *error set and no temporary file left behind;
// *replaced (optional) says whether a file lay at path before.
bool fileReplace(const std::string& path, const std::string& content, bool ownerOnly, std::string* error,
                 bool* replaced = nullptr);

// The folder a file at path is made in: what comes before its last separator ("." when
// there is none).
std::string fileFolderOf(const std::string& path);

// Whether files can be made in folder. FILE_FOLDER_OK, or why not, with *cause holding the
// system's words where it gave some ("Permission denied"). On Windows, where the folder's
// access list decides, a file is made there and taken away again.
enum { FILE_FOLDER_OK = 0, FILE_FOLDER_MISSING, FILE_FOLDER_NOT_A_FOLDER, FILE_FOLDER_NOT_WRITABLE };
int fileFolderCheck(const std::string& folder, std::string* cause);

// What fileCreateNew did.
enum FileCreate {
    FILE_CREATED = 0,  // path now holds content, whole
    FILE_EXISTS,       // something lies at path already: left as it was, nothing written
    FILE_FAILED,       // not written (*error says why)
};

// Creates path holding content, readable by others, only when nothing lies there: the
// check and the creation are one step, so two processes filing into one folder never write
// over each other. A reader finds the whole file or none (where the file system allows a
// second name for a file; else the file is written in place once it is ours).
int fileCreateNew(const std::string& path, const std::string& content, std::string* error);
