/*
 * Holds a sample layout text and, for each image it names, generated content with the number of
 * bytes expected on the phone.
 */
#include "tests/support/rehearsal_package.h"

#include "tests/support/pattern_bytes.h"

const std::string REHEARSAL_CONFIG =
    "; rehearsal layout\r\n"
    "misc     raw        1m                      ; no data\r\n"
    "boot     raw|boot   1m          boot.img    ; one full block and a 1-byte tail\r\n"
    "system   ya|ro      filesize+1m system.img\r\n"
    "cache    raw|nospr  2m          cache.img   ; two 512 KiB blocks exactly\r\n"
    "recovery raw        300k        recovery.img ; cut to 307200 bytes\r\n"
    "userdata ya|asize   allsize     userdata.img ; nothing is sent\r\n";

std::vector<Image> RehearsalImages() {
  // Boot has 540672 + 1 bytes, cache 2 * 524288, and recovery more than its 300 * 1024 = 307200.
  // Each image has its own seed, so data sent to the wrong partition would not match.
  return {{"boot.img", PatternBytes(540673, 1), 540673, "boot"},
          {"system.img", PatternBytes(700000, 2), 700000, "system"},
          {"cache.img", PatternBytes(1048576, 3), 1048576, "cache"},
          {"recovery.img", PatternBytes(400000, 4), 307200, "recovery"},
          {"userdata.img", PatternBytes(1000, 5), 0, "userdata"}};
}
