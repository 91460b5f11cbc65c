#pragma once
#include <string>

// Writes the QR code of text (bytes as given; UTF-8 for links) as a 24-bit top-down BMP file,
// each module a 4 x 4 block of black or white pixels, no quiet zone. On an encoding failure or
// a file that cannot be opened the file is left as it was.
void writeQrBitmap(const std::string& text, const std::string& path);
