/* The trace library's port for the demo board: each call writes its record to the debug port as
 * 32-bit words, the format `velomark decode` reads. A __TRACE record is the ID; a __LOG record is
 * 0x100 plus the ID, then the value. The first record names the ID map: 0x200, then the map's
 * fingerprint, from the header that `velomark --id-header build/velomark_map.h` writes. */
#include "board.h"
#include "quillwatchsupport.h"
#if __has_include("velomark_map.h")
#include "velomark_map.h"
#endif

#define DEBUG_PORT REG32(0x40004000u)
/* The host build (host/) sends the words to a file. */
#ifndef TRACE_PORT_WRITE
#define TRACE_PORT_WRITE(word) (DEBUG_PORT = (word))
#endif

#ifdef VELOMARK_MAP_FINGERPRINT
/* In .data, not .bss: startup.s traces before it clears .bss. */
static uint8_t map_unnamed = 1;

static void name_map(void) {
  if (!map_unnamed) return;
  map_unnamed = 0;
  TRACE_PORT_WRITE(0x200u);
  TRACE_PORT_WRITE(VELOMARK_MAP_FINGERPRINT);
}
#else
static void name_map(void) {}
#endif

void quillwatch_trace(uint8_t id) {
  name_map();
  TRACE_PORT_WRITE(id);
}

void quillwatch_log(uint8_t id, uint32_t value) {
  name_map();
  TRACE_PORT_WRITE(0x100u | id);
  TRACE_PORT_WRITE(value);
}
