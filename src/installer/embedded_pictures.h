// Files the program carries inside itself for the installation: the sample website's pictures and
// the program's icon in the sizes of the desktop's icon theme.
#pragma once

#include <cstddef>

struct EmbeddedFile {
    const char* name;  // file name, or a path relative to the icon theme's folder
    const unsigned char* bytes;
    size_t size;
};

// "background.gif" (2000 by 1), "bullet.gif" (12 by 22) and "sunburst.gif" (140 by 111), in this order.
extern const EmbeddedFile sample_pictures[];
extern const size_t sample_picture_count;
// "48x48/apps/ambrelle.png" ... "256x256/apps/ambrelle.png" and "scalable/apps/ambrelle.svg".
extern const EmbeddedFile program_icons[];
extern const size_t program_icon_count;
