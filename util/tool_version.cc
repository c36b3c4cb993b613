/*
 * Builds the version text at compile time by concatenating the version and revision macros into
 * one static literal.
 */
#include "util/tool_version.h"

// TCPFLASH_REVISION: written at every build (cmake/revision.cmake).
#include "tcpflash_revision.h"

#ifndef TCPFLASH_VERSION
#define TCPFLASH_VERSION "unknown"
#endif

const char* ToolVersionText() { return TCPFLASH_VERSION " (" TCPFLASH_REVISION ")"; }

void PrintToolVersion(FILE* out) { std::fprintf(out, "tcpflash %s\n", ToolVersionText()); }
