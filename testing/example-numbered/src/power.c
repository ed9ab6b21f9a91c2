/* Low-power modes: the main loop sleeps when no task is due. */
#include "board.h"
#include "quillwatchsupport.h"

#define POWER_CTRL REG32(0x40003000u)
#define POWER_SLEEP 0x1u
#define POWER_DEEP 0x2u

void power_sleep(uint32_t idle_ticks) {
  if (idle_ticks > 1000u) {
    __LOG(0x14, idle_ticks);
    POWER_CTRL = POWER_SLEEP | POWER_DEEP;
  } else {
    POWER_CTRL = POWER_SLEEP;
  }
  __asm__ volatile("hlt");
  __TRACE(0x7d); /* woken by an interrupt */
}

void power_off(void) {
  __TRACE(0x5d);
  POWER_CTRL = 0;
  for (;;) __asm__ volatile("hlt");
}
