/* The UART driver: interrupt-driven transmit and receive through two rings. */
#include "board.h"
#include "drivers.h"
#include "quillwatchsupport.h"
#include "ring.h"

#define UART_DATA REG32(0x40001000u)
#define UART_STATUS REG32(0x40001004u)
#define UART_BAUD REG32(0x40001008u)
#define UART_RX_READY 0x1u
#define UART_TX_EMPTY 0x2u
#define UART_OVERRUN 0x4u
#define UART_CLOCK 48000000u

static struct ring tx, rx;

void uart_init(uint32_t baud) {
  uint32_t divisor = UART_CLOCK / (16u * baud);
  __LOG(0x64, divisor);
  UART_BAUD = divisor;
  ring_reset(&tx);
  ring_reset(&rx);
}

void uart_write(const char *text) {
  while (*text) {
    if (!ring_put(&tx, (uint8_t)*text++)) {
      __TRACE(0x70); /* transmit ring full: the rest of the text is dropped */
      return;
    }
  }
}

void uart_flush(void) {
  uint8_t byte;
  while ((UART_STATUS & UART_TX_EMPTY) && ring_get(&tx, &byte)) UART_DATA = byte;
}

/* Called from the UART interrupt stub in isr.s. */
void uart_service(void) {
  uint32_t status = UART_STATUS;
  if (status & UART_OVERRUN) {
    __LOG(0x17, status);
    UART_STATUS = UART_OVERRUN; /* writing the bit clears it */
  }
  while (UART_STATUS & UART_RX_READY) {
    uint8_t byte = (uint8_t)UART_DATA;
    if (!ring_put(&rx, byte)) __LOG(0x38, byte);
  }
  uart_flush();
}
