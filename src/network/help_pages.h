// Where the help page of a window is read: on the directory service's website when one is set up
// (its "serverhelp/" pages), else the copy installed with the program (resources/help/).
#pragma once

#include <string>

// The address of the help page of `topic` ("" for the contents page): "http://<service>/serverhelp/"
// followed by the topic, or a file:// address of the local copy; "" when there is neither.
std::string help_page_address(const char* topic);
// The folder of the local help pages (ending in "/"), or "" when none is found: help/ or
// resources/help/ beside the program or in a folder above it, or share/ambrelle/help/ there.
std::string local_help_folder();
