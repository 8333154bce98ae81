#ifndef VELKA_TEST_SCREENTEXT_H
#define VELKA_TEST_SCREENTEXT_H

#include <string>

namespace velkatest
{

// What tesseract (English) reads on the picture at path, in *text; page
// segmentation psm (6: one block of text). False when tesseract could not
// run or failed; *text then holds what it said.
bool readText(const std::string& path, std::string* text, int psm = 6);

} // namespace velkatest

#endif
