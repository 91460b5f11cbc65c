#pragma once
// A minimal PNG writer for pictures that need no image library: every row goes into its own
// stored (uncompressed) deflate block, so the file is as large as the raw pixels plus a few
// bytes per row, and any PNG reader decodes it.
#include <cstdio>

// Writes a width x height picture with 8-bit samples: RGBA (colour type 6) when alpha is
// non-zero, else RGB (colour type 2); pixels hold the rows top to bottom, tightly packed.
// Returns false, writing nothing, for an empty size, a null file or pixels, or a row that does
// not fit one stored block (width x channels + 1 above 65535); false also when a write fails.
bool writePng(FILE* file, unsigned width, unsigned height, const unsigned char* pixels, int alpha);
