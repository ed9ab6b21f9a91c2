/* Clock set-up and the reason for the last reset. */
#include "board.h"
#include "quillwatchsupport.h"

#define CLOCK_PLL_ON 0x1u
#define CLOCK_PLL_LOCKED 0x2u
#define RESET_WATCHDOG 0x4u

static volatile uint32_t ticks;

void board_init(void) {
  uint32_t cause = BOARD_RESET_CAUSE;
  __LOG(0x5, cause);
  if (cause & RESET_WATCHDOG) __TRACE(0x51);

  BOARD_CLOCK_CTRL = CLOCK_PLL_ON;
  for (uint32_t spins = 0; !(BOARD_CLOCK_CTRL & CLOCK_PLL_LOCKED); ++spins) {
    if (spins == 100000u) {
      __LOG(0x10, spins); /* the PLL never locked; run from the slow clock */
      break;
    }
  }
  BOARD_RESET_CAUSE = cause; /* writing the bits back clears them */
}

uint32_t board_ticks(void) { return ticks; }
