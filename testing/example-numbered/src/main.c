/* Bring-up and the main loop of the example firmware. */
#include "board.h"
#include "drivers.h"
#include "quillwatchsupport.h"

int main(void) {
  __TRACE(0x45);
  board_init();
  uart_init(115200u);
  __LOG(0x2e, 115200u);

  if (!sensor_init()) {
    __TRACE(0x75);
    board_fault(FAULT_SENSOR);
  }
  /* The || stops at the first failure: when sensor_poll gets no slot, uart_flush is not added
     either, and the fault is reported once. */
  if (scheduler_add(sensor_poll, 10u) < 0 || scheduler_add(uart_flush, 1u) < 0) board_fault(FAULT_OVERRUN);
  __LOG(0x4d, scheduler_count());

  for (;;) {
    scheduler_run();
    board_kick_watchdog();
  }
}
