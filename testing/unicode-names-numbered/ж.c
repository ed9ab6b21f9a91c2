void zh(void) { __TRACE(0x54); __LOG(0x53, 1); }
