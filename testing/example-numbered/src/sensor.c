/* The temperature sensor: polled every 10 ms, with limits and a simple moving average. */
#include "board.h"
#include "drivers.h"
#include "quillwatchsupport.h"

#define SENSOR_ID REG32(0x40002000u)
#define SENSOR_VALUE REG32(0x40002004u)
#define SENSOR_EXPECTED_ID 0x5E45u
#define LIMIT_HIGH 850 /* tenths of a degree */
#define LIMIT_LOW (-200)

static int32_t average;
static unsigned samples;

int sensor_init(void) {
  uint32_t id = SENSOR_ID;
  if (id != SENSOR_EXPECTED_ID) {
    __LOG(0x62, id);
    return 0;
  }
  __TRACE(0x67);
  return 1;
}

void sensor_poll(void) {
  int32_t value = (int32_t)SENSOR_VALUE;
  if (value > LIMIT_HIGH) {
    __LOG(0x7a, value);
  } else if (value < LIMIT_LOW) {
    __LOG(0x54, value);
  }
  average += (value - average) / 8;
  if (++samples % 100u == 0) {
    __LOG(0x21, average);
  }
}
