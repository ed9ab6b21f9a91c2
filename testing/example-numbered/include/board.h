/* The demo board: its registers, bring-up and fault handling. */
#ifndef BOARD_H
#define BOARD_H

#include <stdint.h>

#include "quillwatchsupport.h"

#define REG32(addr) (*(volatile uint32_t *)(addr))
#define BOARD_CLOCK_CTRL REG32(0x40000000u)
#define BOARD_RESET_CAUSE REG32(0x40000004u)
#define BOARD_WATCHDOG REG32(0x40000008u)

enum board_fault { FAULT_NONE, FAULT_SENSOR, FAULT_OVERRUN };

void board_init(void);
uint32_t board_ticks(void);

/* Only main.c calls these. A statement that several objects compile puts its one ID into each
 * of them; velomark then cannot reserve the IDs of all but one of those objects and scans their
 * sources again at every run. */

/* Every caller reports under this one statement's ID; the value tells the faults apart. */
static inline void board_fault(enum board_fault fault) {
  __LOG(0x3a, fault);
  BOARD_WATCHDOG = 0; /* a wrong key: the watchdog resets the board */
}

static inline void board_kick_watchdog(void) {
  __TRACE(0x64);
  BOARD_WATCHDOG = 0xA5A5A5A5u;
}

#endif
