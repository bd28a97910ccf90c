// The record of what an installation made: every file it wrote (with its size and last change)
// and every folder it had to create. The uninstaller removes exactly the files that are still as
// recorded, then the folders when they are empty, so nothing the user put beside them, changed
// since, linked in or mounted there is ever lost. The record lives beside the settings file, not
// in the installation folder, so that an edited InstallationFolder cannot point the uninstaller
// at another folder.
#pragma once

#include <string>

#include "installer/manifest_entries.h"

// A text on one line: backslashes, line ends and tabs written as \\, \n, \r and \t, as the record
// and desktop entries both write them.
std::string one_line_text(const std::string& text);

// Where the record is kept: "installation.manifest" in the settings file's folder.
std::string installation_manifest_path();
// Reads the record; false (and an empty record) when there is none or it cannot be read.
bool read_installation_manifest(InstallationManifest* manifest);
// Writes the record, and the settings folder when it is missing; false when it could not be written.
bool write_installation_manifest(const InstallationManifest& manifest);
void delete_installation_manifest();

// Removes the recorded files that are still as recorded (those that cannot be removed are tried
// again together, `tries` times in all, `wait_ms` apart: the installed program may still be
// ending), then the recorded folders that are empty, deepest first. Nothing is
// reached through a link or on a file system other than that of the nearest folder the
// installation did not make.
void remove_recorded_entries(const InstallationManifest& manifest, int tries = 10, int wait_ms = 1000);
