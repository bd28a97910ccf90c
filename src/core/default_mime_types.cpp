#include "core/default_mime_types.h"

#include <iterator>

#include "core/server_config.h"

const MimeTypePair classic_mime_types[] = {
    {"ai", "application/postscript"}, {"aif", "audio/x-aiff"}, {"aifc", "audio/x-aiff"}, {"aiff", "audio/x-aiff"}, {"asd", "application/astound"},
    {"asn", "application/astound"}, {"asp", "application/x-asap"}, {"au", "audio/basic"}, {"avi", "video/msvideo"}, {"avi", "video/x-msvideo"},
    {"bin", "application/octet-stream"}, {"bmp", "image/bmp"}, {"cacert", "application/x-x509-ca-cert"}, {"cdf", "application/x-netcdf"}, {"class", "application/java-vm"},
    {"clp", "application/x-msclip"}, {"cpio", "application/x-cpio"}, {"crd", "application/x-mscardfile"}, {"csh", "application/x-csh"}, {"css", "text/css"},
    {"doc", "application/msword"}, {"dot", "application/x-dot"}, {"dvi", "application/x-dvi"}, {"dwg", "image/vnd"}, {"ecert", "application/x-x509-email-cert"},
    {"eps", "application/postscript"}, {"es", "audio/echospeech"}, {"esl", "audio/echospeech"}, {"etc", "application/x-earthtime"}, {"etx", "text/x-setext"},
    {"evy", "application/x-envoy"}, {"fif", "image/fif"}, {"fm", "application/x-maker"}, {"fvi", "video/isivideo"}, {"gif", "image/gif"},
    {"gtar", "application/x-gtar"}, {"gz", "application/gzip"}, {"hdf", "application/x-hdf"}, {"hlp", "application/winhlp"}, {"hqx", "application/mac-binhex40"},
    {"htm", "text/html"}, {"html", "text/html"}, {"ice", "x-conference/x-cooltalk"}, {"ief", "image/ief"}, {"ifs", "image/ifs"},
    {"ins", "application/x-NET-Install"}, {"jar", "application/java-archive"}, {"jfif", "image/jpeg"}, {"jpe", "image/jpeg"}, {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"}, {"js", "application/x-javascript"}, {"jsc", "application/x-javascript-config"}, {"lam", "audio/x-liveaudio"}, {"latex", "application/x-latex"},
    {"lcc", "application/fastman"}, {"m13", "application/x-msmediaview"}, {"m14", "application/x-msmediaview"}, {"man", "application/x-troff-man"}, {"mbd", "application/mbedlet"},
    {"mdb", "application/x-msaccess"}, {"me", "application/x-troff-me"}, {"mi", "application/x-mif"}, {"mid", "audio/midi"}, {"mid", "audio/x-midi"},
    {"midi", "audio/midi"}, {"midi", "audio/x-midi"}, {"mif", "application/x-mif"}, {"mny", "application/x-msmoney"}, {"moc", "application/x-mocha"},
    {"mocha", "application/x-mocha"}, {"moov", "video/quicktime"}, {"mov", "video/quicktime"}, {"movie", "video/x-sgi-movie"}, {"mp2v", "video/x-mpeg2"},
    {"mpe", "video/mpeg"}, {"mpeg", "video/mpeg"}, {"mpegv", "video/mpeg"}, {"mpg", "video/mpeg"}, {"mpp", "application/vnd.ms-project"},
    {"mpv", "video/mpeg"}, {"mpv2", "video/x-mpeg2"}, {"ms", "application/x-troff-ms"}, {"nc", "application/x-netcdf"}, {"oda", "application/oda"},
    {"pac", "audio/x-pac"}, {"pae", "audio/x-epac"}, {"pbm", "image/x-portable-bitmap"}, {"pcd", "image/x-photo-cd"}, {"pdf", "application/pdf"},
    {"pgm", "image/x-portable-graymap"}, {"pjp", "image/jpeg"}, {"pjpeg", "image/jpeg"}, {"png", "image/png"}, {"pnm", "image/x-portable-anymap"},
    {"pot", "application/vnd.ms-powerpoint"}, {"ppm", "image/x-portable-pixmap"}, {"pps", "application/vnd.ms-powerpoint"}, {"ppt", "application/vnd.ms-powerpoint"}, {"proxy", "application/x-ns-proxy-autoconfig"},
    {"ps", "application/postscript"}, {"pub", "application/x-mspublisher"}, {"qt", "video/quicktime"}, {"ra", "audio/x-pn-realaudio"}, {"ram", "audio/x-pn-realaudio"},
    {"ras", "image/x-cmu-raster"}, {"rgb", "image/x-rgb"}, {"roff", "application/x-troff"}, {"rtf", "application/rtf"}, {"rtx", "text/richtext"},
    {"scd", "application/x-msschedule"}, {"scert", "application/x-x509-server-cert"}, {"ser", "application/java-serialized-object"}, {"sh", "application/x-sh"}, {"shar", "application/x-shar"},
    {"sit", "application/x-stuffit"}, {"slc", "application/x-salsa"}, {"smp", "application/studiom"}, {"snd", "audio/basic"}, {"spr", "application/x-sprite"},
    {"sprite", "application/x-sprite"}, {"src", "application/x-wais-source"}, {"svf", "image/vnd"}, {"svr", "x-world/x-svr"}, {"t", "application/x-troff"},
    {"talk", "text/x-speech"}, {"tar", "application/x-tar"}, {"tbp", "application/x-timbuktu"}, {"tbt", "application/timbuktu"}, {"tcl", "application/x-tcl"},
    {"tex", "application/x-tex"}, {"texi", "application/x-texinfo"}, {"texinfo", "application/x-texinfo"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"},
    {"tki", "application/x-tkined"}, {"tkined", "application/x-tkined"}, {"tr", "application/x-troff"}, {"trm", "application/x-msterminal"}, {"tsv", "text/tab-separated-values"},
    {"txt", "text/plain"}, {"ucert", "application/x-x509-user-cert"}, {"uu", "application/uuencode"}, {"uue", "application/uuencode"}, {"vbs", "video/mpeg"},
    {"viv", "video/vivo"}, {"vivo", "video/vivo"}, {"vrt", "x-world/x-vrt"}, {"wav", "audio/x-wav"}, {"wi", "image/wavelet"},
    {"wmf", "application/x-msmetafile"}, {"wri", "application/x-mswrite"}, {"wrl", "x-world/x-vrml"}, {"wv", "video/wavelet"}, {"xbm", "image/x-xbitmap"},
    {"xla", "application/vnd.ms-excel"}, {"xlc", "application/vnd.ms-excel"}, {"xlc", "application/x-excel"}, {"xll", "application/x-excel"}, {"xlm", "application/vnd.ms-excel"},
    {"xlm", "application/x-excel"}, {"xls", "application/vnd.ms-excel"}, {"xls", "application/x-excel"}, {"xlt", "application/vnd.ms-excel"}, {"xlw", "application/vnd.ms-excel"},
    {"xlw", "application/x-excel"}, {"xpm", "image/x-xpixmap"}, {"xwd", "image/x-xwindowdump"}, {"z", "application/compress"}, {"zip", "application/zip"},
};
const size_t classic_mime_type_count = std::size(classic_mime_types);

// Ours: the extensions of fonts, modern pictures, audio and video, data and documents that websites
// serve today, with their registered types.
const MimeTypePair modern_mime_types[] = {
    {"svg", "image/svg+xml"}, {"svgz", "image/svg+xml"}, {"json", "application/json"}, {"jsonld", "application/ld+json"},
    {"webmanifest", "application/manifest+json"}, {"mjs", "text/javascript"}, {"map", "application/json"}, {"webp", "image/webp"},
    {"avif", "image/avif"}, {"apng", "image/apng"}, {"ico", "image/x-icon"}, {"woff", "font/woff"},
    {"woff2", "font/woff2"}, {"ttf", "font/ttf"}, {"otf", "font/otf"}, {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"}, {"aac", "audio/aac"}, {"oga", "audio/ogg"}, {"ogg", "audio/ogg"},
    {"opus", "audio/ogg"}, {"flac", "audio/flac"}, {"weba", "audio/webm"}, {"mp4", "video/mp4"},
    {"m4v", "video/mp4"}, {"ogv", "video/ogg"}, {"webm", "video/webm"}, {"wasm", "application/wasm"},
    {"md", "text/markdown"}, {"markdown", "text/markdown"}, {"csv", "text/csv"}, {"xml", "application/xml"},
    {"xhtml", "application/xhtml+xml"}, {"rss", "application/rss+xml"}, {"atom", "application/atom+xml"}, {"ics", "text/calendar"},
    {"vtt", "text/vtt"}, {"epub", "application/epub+zip"}, {"7z", "application/x-7z-compressed"}, {"xz", "application/x-xz"},
    {"bz2", "application/x-bzip2"}, {"tgz", "application/gzip"}, {"odt", "application/vnd.oasis.opendocument.text"}, {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odp", "application/vnd.oasis.opendocument.presentation"}, {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}, {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}, {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
};
const size_t modern_mime_type_count = std::size(modern_mime_types);

int add_default_mime_types() {
    for (const MimeTypePair& pair : classic_mime_types)
        if (!pair_list_add(&config_arena, &server_config.MimeTypes, pair.extension, pair.type)) return 0;
    for (const MimeTypePair& pair : modern_mime_types)
        if (!pair_list_add(&config_arena, &server_config.MimeTypes, pair.extension, pair.type)) return 0;
    return 1;
}
