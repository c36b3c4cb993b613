// The table printed at the end of a run: one line per board and a line of
// counts.
#ifndef TCPFLASH_MANY_REPORT_TABLE_H_
#define TCPFLASH_MANY_REPORT_TABLE_H_

#include <cstdio>

#include "many/board_state.h"

// Prints the table of boards[0,count) (board, exit status, verdict, time;
// with mode and version too when the boards were only asked) and a line of
// counts to out.
void PrintResultTable(FILE* out, const BoardState* boards, int count);

#endif  // TCPFLASH_MANY_REPORT_TABLE_H_
