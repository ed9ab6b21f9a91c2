/* The trace library's statements for C: __TRACE(id) and __LOG(id, value).
 *
 * Each compiled statement also leaves a global symbol __TRACE_<id> or __LOG_<id> (the ID in
 * decimal) in its object file, which is how velomark learns which IDs compiled code holds.
 * This header's name keeps velomark from numbering the definitions below. */
#ifndef QUILLWATCHSUPPORT_H
#define QUILLWATCHSUPPORT_H

#include <stdint.h>

void quillwatch_trace(uint8_t id);
void quillwatch_log(uint8_t id, uint32_t value);

/* The symbol is a label in a section of its own COMDAT group, named after the symbol: when several
 * objects compile one statement (a static inline function in a header), the linker keeps one
 * group and drops the others instead of reporting a multiple definition. The .ifndef defines it
 * once where a file holds the statement more than once (inlining, unrolling, a macro expanded
 * twice). The section is not allocated, so the image carries nothing of it. */
#define QUILLWATCH_MARK(kind, id)                                                     \
  __asm__ volatile(".ifndef " kind "_%c0\n\t"                                         \
                   ".pushsection .quillwatch,\"G\",@progbits," kind "_%c0,comdat\n\t" \
                   ".globl " kind "_%c0\n" kind "_%c0:\n\t"                           \
                   ".popsection\n\t"                                                  \
                   ".endif" ::"i"(id))

#define __TRACE(id)                 \
  do {                              \
    QUILLWATCH_MARK("__TRACE", id); \
    quillwatch_trace(id);           \
  } while (0)

#define __LOG(id, value)                     \
  do {                                       \
    QUILLWATCH_MARK("__LOG", id);            \
    quillwatch_log(id, (uint32_t)(value));   \
  } while (0)

#endif
