/*
 * Looks for value in argv as a whole argument, or after an argument's first '=', and returns a
 * pointer into argv itself.
 */
#include "util/argument_text.h"

#include <cstring>

const char* ArgumentText(int argc, const char* const* argv, const std::string& value) {
  for (int i = 1; i < argc; ++i) {
    if (value == argv[i]) return argv[i];
    const char* equals = std::strchr(argv[i], '=');
    if (equals != nullptr && value == equals + 1) return equals + 1;
  }
  return nullptr;
}
