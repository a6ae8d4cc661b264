// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-detect: the pupil and reflection detector on PGM images, one CSV row each.
#include "apps/detect/detect_tool.h"

#include <iostream>

int main(int argc, char** argv)
{
    return ocu::detectMain(argc, argv, std::cout, std::cerr);
}
