/* A cooperative scheduler: tasks run from the main loop at fixed periods of the timer tick. */
#include "drivers.h"
#include "quillwatchsupport.h"

#define MAX_TASKS 8u

struct task {
  task_fn run;
  uint32_t period, due;
};

static struct task tasks[MAX_TASKS];
static unsigned count;
static volatile uint32_t now;

int scheduler_add(task_fn task, uint32_t period) {
  if (count == MAX_TASKS) {
    __LOG(0x7d, period);
    return -1;
  }
  tasks[count].run = task;
  tasks[count].period = period;
  tasks[count].due = now + period;
  __LOG(0x72, count);
  return (int)count++;
}

unsigned scheduler_count(void) { return count; }

/* Called from the timer interrupt stub in isr.s. */
void scheduler_tick(void) { ++now; }

void scheduler_run(void) {
  for (unsigned i = 0; i < count; ++i) {
    if ((int32_t)(now - tasks[i].due) < 0) continue;
    uint32_t late = now - tasks[i].due;
    if (late > tasks[i].period) {
      __LOG(0x3c, i); /* a whole period late: the task is starving the others */
    }
    tasks[i].due += tasks[i].period;
    tasks[i].run();
  }
  if (count == 0) __TRACE(0x50);
}
