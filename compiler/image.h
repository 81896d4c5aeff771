#pragma once
// The output image of a compilation is written by TPSPascalCompiler::WriteOutput
// (image.cpp) and read back by qimage::ReadImage (imagereader.h).
#include "compiler/imagereader.h"
