/* A lone trace statement with ID 0, outside any function. */
__TRACE(0);
