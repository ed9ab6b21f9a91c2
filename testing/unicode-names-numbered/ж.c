/* Two statements on one line, the trace with ID 0x64. */
void zh(void) { __TRACE(0x64); __LOG(0, 1); }
