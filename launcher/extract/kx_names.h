// Which names Windows holds as plain names, and which endings make a disc
// image: one rule for the intake, the archive reader and the disc walk.
// Names are UTF-8; nothing here calls the system.
#pragma once

#include <stddef.h>

// The endings that make an image, in the order an archive's image is chosen
// (a cue sheet before the image it names).
enum { KX_IMAGE_ENDING_COUNT = 3 };
extern const char* const KX_IMAGE_ENDINGS[KX_IMAGE_ENDING_COUNT];

// 1 when name is longer than ending and ends with it, ASCII letter case aside.
int kx_ends_with(const char* name, const char* ending);
// 1 when path names a cue sheet (".cue" in any letter case).
int kx_is_cue(const char* path);
// The index in KX_IMAGE_ENDINGS of path's ending, or -1.
int kx_image_ending(const char* path);

// 1 when the len bytes at level are one of Windows' device names, alone or
// with an extension, in any letter case, blanks before the extension aside.
int kx_is_device_name(const char* level, size_t len);
// 1 when the len bytes at level are a name that Windows keeps as it is, inside
// its folder: not empty, not "." or "..", no trailing dot or blank (Windows
// drops them), no control byte, separator, drive or stream colon or wildcard,
// and no device name.
int kx_is_plain_name(const char* level, size_t len);
// 1 when the len bytes at path, a relative path of folders with '/' or '\\'
// between its levels, make on Windows exactly the folders they name: every
// level a plain name, "." or "..", and an empty level (a doubled or final
// separator) none. Else 0, with the offset and length of the first level
// that does not in *bad_at and *bad_len. A level such as "games " would
// otherwise become, written through the \\?\ form, a folder that Explorer
// cannot open, rename or delete.
int kx_is_folder_path(const char* path, size_t len, size_t* bad_at, size_t* bad_len);
