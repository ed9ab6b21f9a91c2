/* A byte ring for the UART's transmit and receive paths. */
#ifndef RING_H
#define RING_H

#include <stdint.h>

#include "quillwatchsupport.h"

#define RING_SIZE 64u

struct ring {
  volatile uint8_t head, tail;
  uint8_t data[RING_SIZE];
};

static inline int ring_put(struct ring *r, uint8_t byte) {
  uint8_t next = (uint8_t)((r->head + 1u) % RING_SIZE);
  if (next == r->tail) {
    __LOG(0x1f, byte); /* full: the byte is dropped */
    return 0;
  }
  r->data[r->head] = byte;
  r->head = next;
  return 1;
}

static inline int ring_get(struct ring *r, uint8_t *byte) {
  if (r->head == r->tail) return 0;
  *byte = r->data[r->tail];
  r->tail = (uint8_t)((r->tail + 1u) % RING_SIZE);
  return 1;
}

static inline void ring_reset(struct ring *r) {
  __LOG(0x66, (uint32_t)((r->head - r->tail) % RING_SIZE)); /* bytes lost */
  r->head = r->tail = 0;
}

#endif
