/*
 * Formats a time as UTC ISO text, writing the epoch's text whenever conversion or formatting
 * fails.
 */
#include "many/utc_time.h"

#include <cstdio>

void FormatUtcTime(std::time_t time, char* text) {
  const std::tm* utc = std::gmtime(&time);
  if (utc == nullptr || std::strftime(text, UTC_TIME_SIZE, "%Y-%m-%dT%H:%M:%SZ", utc) == 0) {
    std::snprintf(text, UTC_TIME_SIZE, "1970-01-01T00:00:00Z");
  }
}
