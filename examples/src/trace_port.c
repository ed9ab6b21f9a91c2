/* The trace library's port for the demo board: each call writes its record to the debug port. */
#include "board.h"
#include "quillwatchsupport.h"

#define DEBUG_PORT REG32(0x40004000u)

void quillwatch_trace(uint8_t id) { DEBUG_PORT = id; }

void quillwatch_log(uint8_t id, uint32_t value) {
  DEBUG_PORT = 0x100u | id;
  DEBUG_PORT = value;
}
