/* Runs the example's drivers on the host as the board would run them, and captures every record
 * their statements send through the trace port: "build/host/run CAPTURE", then
 * "velomark decode CAPTURE". */
#include <stdio.h>
#include <sys/mman.h>

#include "board.h"
#include "drivers.h"

#define REGISTERS 0x40000000u
#define REGISTERS_SIZE 0x5000u

static FILE *capture;

void host_port_write(uint32_t word) {
  const unsigned char bytes[4] = {(unsigned char)word, (unsigned char)(word >> 8), (unsigned char)(word >> 16),
                                  (unsigned char)(word >> 24)};
  fwrite(bytes, 1, sizeof bytes, capture);
}

static void sample(int32_t value) {
  REG32(0x40002004u) = (uint32_t)value; /* the sensor's reading, tenths of a degree */
  sensor_poll();
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s CAPTURE\n", argv[0]);
    return 2;
  }
  /* The drivers reach their registers at the board's addresses: here, plain memory. */
  if (mmap((void *)(uintptr_t)REGISTERS, REGISTERS_SIZE, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) != (void *)(uintptr_t)REGISTERS) {
    perror("the board's registers cannot be mapped at 0x40000000");
    return 1;
  }
  capture = fopen(argv[1], "wb");
  if (!capture) {
    perror(argv[1]);
    return 1;
  }
  BOARD_RESET_CAUSE = 0x4u; /* the watchdog reset the board; the PLL never locks here */
  board_init();
  uart_init(115200u);
  REG32(0x40002000u) = 0x1234u; /* a sensor that is not the expected one, then the right one */
  sensor_init();
  REG32(0x40002000u) = 0x5E45u;
  sensor_init();
  sample(900);
  sample(-300);
  for (int i = 0; i < 98; ++i) sample(215);
  scheduler_run(); /* no task yet */
  scheduler_add(sensor_poll, 10u);
  uart_write("a line longer than the transmit ring holds, so that its end is dropped and traced");
  REG32(0x40001004u) = 0x4u; /* an overrun */
  uart_service();
  if (fclose(capture) != 0) {
    perror(argv[1]);
    return 1;
  }
  return 0;
}
