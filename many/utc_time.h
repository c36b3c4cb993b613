// The report's times: UTC, to the second, as ISO 8601 writes them.
#ifndef TCPFLASH_MANY_UTC_TIME_H_
#define TCPFLASH_MANY_UTC_TIME_H_

#include <ctime>

// "YYYY-MM-DDTHH:MM:SSZ" and the terminating zero.
constexpr int UTC_TIME_SIZE = 21;

// Writes time as UTC "YYYY-MM-DDTHH:MM:SSZ" to text[0,UTC_TIME_SIZE); a time
// the system cannot convert is written as the start of 1970.
void FormatUtcTime(std::time_t time, char* text);

#endif  // TCPFLASH_MANY_UTC_TIME_H_
