/* Two statements share one line, and both have ID 0. */
void zh(void) { __TRACE(0); __LOG(0, 1); }
