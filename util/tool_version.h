// The version tcpflash and the programs beside it tell.
#ifndef TCPFLASH_UTIL_TOOL_VERSION_H_
#define TCPFLASH_UTIL_TOOL_VERSION_H_

#include <cstdio>

// The program's version and the source revision it was built from:
// "0.8.0 (1a2b3c4)", "0.8.0 (revision unknown)" when the build had none.
const char* ToolVersionText();

// Prints "tcpflash <ToolVersionText()>" to out.
void PrintToolVersion(FILE* out);

#endif  // TCPFLASH_UTIL_TOOL_VERSION_H_
