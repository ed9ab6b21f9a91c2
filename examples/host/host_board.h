/* The example's modules built for the machine you work on ("make host"): run.c maps memory where
 * the board's registers are, and the trace port writes each word to the capture file it opens. */
#ifndef HOST_BOARD_H
#define HOST_BOARD_H

#include <stdint.h>

void host_port_write(uint32_t word);
#define TRACE_PORT_WRITE(word) host_port_write(word)

#endif
