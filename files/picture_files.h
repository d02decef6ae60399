// The save and load commands: the picture between graphics memory,
// `picture` and a 64,000-byte picture file.
#pragma once

namespace velmoranth {

void save_picture();      // key w
void load_picture();      // key r
void prompt_file_name();  // "Enter filename.ext   ", the name into file_name
void capture_picture();   // graphics memory from the display start into image
void sniff_header();      // the file's first bytes decide load_offset
void redraw_picture();    // all of image into graphics memory

}  // namespace velmoranth
