void a(void) { __TRACE(0x56); }
