// Where a value an option reader handed on as a copy stands in argv, for
// the programs whose options keep pointers into argv (which lives as long
// as the program) while CLI11 reads them.
#ifndef TCPFLASH_UTIL_ARGUMENT_TEXT_H_
#define TCPFLASH_UTIL_ARGUMENT_TEXT_H_

#include <string>

// The text in argv[1,argc) equal to value: a whole argument, or what follows
// the first "=" of one (CLI11 splits "--name=VALUE" there). Any such place
// holds the same bytes. Null when value stands nowhere.
const char* ArgumentText(int argc, const char* const* argv, const std::string& value);

#endif  // TCPFLASH_UTIL_ARGUMENT_TEXT_H_
