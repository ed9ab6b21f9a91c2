/* The drivers and the scheduler that main() brings up. */
#ifndef DRIVERS_H
#define DRIVERS_H

#include <stdint.h>

void uart_init(uint32_t baud);
void uart_write(const char *text);
void uart_flush(void);
void uart_service(void);

int sensor_init(void);
void sensor_poll(void);

typedef void (*task_fn)(void);
int scheduler_add(task_fn task, uint32_t period);
unsigned scheduler_count(void);
void scheduler_tick(void);
void scheduler_run(void);

#endif
