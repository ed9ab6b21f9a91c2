static inline void c(void) { __TRACE(0x63); }
