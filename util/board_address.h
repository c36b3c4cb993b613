// A board's address and port as the operator types them: the one rule of
// tcpflash and tcpflash-many, so that a board the tool would not take is no
// board of tcpflash-many either.
#ifndef TCPFLASH_UTIL_BOARD_ADDRESS_H_
#define TCPFLASH_UTIL_BOARD_ADDRESS_H_

constexpr int DEFAULT_PORT = 6666;

// The address text holds 39 characters; what reaches the endpoint must also
// fit its 20-character field, so longer texts are refused before.
constexpr int ADDRESS_TEXT_SIZE = 40;

// Reads the zero-terminated text as a TCP port: decimal digits and nothing
// else (no sign, no spaces), worth 1 to 65535. Returns the port, or -1.
int ParsePort(const char* text);

// Completes an address of at most 3 characters to "192.168.14.<address>" in
// place; longer ones stay as they are. address must hold ADDRESS_TEXT_SIZE
// bytes and at most ADDRESS_TEXT_SIZE-1 characters.
void CompleteAddress(char* address);

#endif  // TCPFLASH_UTIL_BOARD_ADDRESS_H_
